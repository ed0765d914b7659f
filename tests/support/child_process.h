#pragma once
// Runs a real program for a test: arguments, standard input, captured
// standard output and standard error, exit status; or starts one that
// outlives the call (a daemon) and is stopped later.
#include <sys/types.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace testsupport {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // raw wait status
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

struct ProcessOptions {
  std::string input;
  // Environment entries "NAME=value"; when empty the test's environment is
  // inherited.
  std::vector<std::string> env;
  bool inheritEnv = true;
  // Runs in the child before exec (for namespaces and mounts); a false
  // result ends the child with status 127.
  std::function<bool()> beforeExec;
};

// Runs `args` (args[0] is the program's path) to its end, feeding `input`
// and reading both outputs at once, so that no pipe can fill up and block
// either side. Throws std::runtime_error when the child cannot be started.
ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A started child whose standard output is a pipe to the test; standard
// input is the test's own; standard error goes to `errorFile` (appended)
// when one is named, else to the test's own. The child is waited for
// exactly once: by stop(), or with SIGKILL on destruction.
class StartedProcess {
 public:
  StartedProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& errorFile = "");
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  // One line of the child's standard output, without its newline; what came
  // before the end of output when no newline does.
  std::string readLine();
  pid_t pid() const { return pid_; }
  // Sends `signal`, then returns the wait status.
  int stop(int signal);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  zx::UniqueFd out_;
};

}  // namespace testsupport

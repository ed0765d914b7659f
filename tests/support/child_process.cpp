/*
 * Starts child programs for tests with fork and exec, wiring their standard streams to pipes.
 * runProcess feeds standard input and drains both outputs in one poll loop, then reaps the child.
 * StartedProcess keeps a child running with only its standard output piped, reads it a line at a
 * time, and reaps it once through stop(). Both paths share makePipe, Argv, execChild and waitFor,
 * while SigpipeBlock covers runProcess's writes to a child that may have closed its input.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

struct Pipe {
  zx::UniqueFd read, write;
};

// Both ends close on exec and neither is 0, 1 or 2, so the child's dup2
// onto its standard streams cannot overwrite an end it still needs.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Pipe p{zx::UniqueFd(fds[0]), zx::UniqueFd(fds[1])};
  for (zx::UniqueFd* end : {&p.read, &p.write}) {
    if (end->get() > STDERR_FILENO) continue;
    // F_DUPFD_CLOEXEC returns the lowest free descriptor of 3 or more, so an end that landed on 0
    // moves to 3 or above. reset then closes the low copy.
    const int high = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) throw std::runtime_error("fcntl");
    end->reset(high);
  }
  return p;
}

struct Argv {
  std::vector<char*> args, env;
  Argv(const std::vector<std::string>& a, const std::vector<std::string>& e) {
    // The pointers stay valid only while `a` and `e` live, so Argv must not outlive them.
    // const_cast is only for exec's char* array, and the trailing nullptr is the terminator exec
    // requires.
    for (const auto& s : a) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    for (const auto& s : e) env.push_back(const_cast<char*>(s.c_str()));
    env.push_back(nullptr);
  }
};

// In the forked child: each of `in`, `out`, `err` that is not -1 becomes
// that standard stream. Never returns.
[[noreturn]] void execChild(const Argv& argv, bool inheritEnv,
                            const std::function<bool()>& beforeExec, int in, int out, int err) {
  // A failed dup2 or beforeExec, or an exec that returns, ends the child through _exit(127). That
  // skips the atexit handlers and stdio buffers copied from the parent by fork.
  if ((in >= 0 && ::dup2(in, STDIN_FILENO) < 0) || (out >= 0 && ::dup2(out, STDOUT_FILENO) < 0) ||
      (err >= 0 && ::dup2(err, STDERR_FILENO) < 0)) {
    ::_exit(127);
  }
  if (beforeExec && !beforeExec()) ::_exit(127);
  if (inheritEnv) {
    ::execv(argv.args[0], argv.args.data());
  } else {
    ::execve(argv.args[0], argv.args.data(), argv.env.data());
  }
  ::_exit(127);
}

int waitFor(pid_t pid) {
  int status = -1;
  // Retries when a signal interrupts the wait. Any other error yields -1 as the status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// SIGPIPE stays blocked in this thread while it writes to a child that may
// have stopped reading, so the write fails with EPIPE instead; a SIGPIPE
// this thread raised is taken off the pending set before the mask returns.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~SigpipeBlock() {
    timespec now{};
    // A zero timeout turns sigtimedwait into a poll: each pass consumes one pending SIGPIPE, and
    // the loop ends once it fails with EAGAIN. EINTR just retries.
    while (sigtimedwait(&pipe_, nullptr, &now) >= 0 || errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_, saved_;
};

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  Pipe in = makePipe(), out = makePipe(), err = makePipe();
  const Argv argv(args, options.env);
  // A non-empty env always replaces the environment. inheritEnv is honoured only when env is
  // empty.
  const bool inheritEnv = options.inheritEnv && options.env.empty();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    execChild(argv, inheritEnv, options.beforeExec, in.read.get(), out.write.get(),
              err.write.get());
  }
  // The parent must drop the child's ends here. While it held a write end, the output pipes would
  // never report end of file and the loop below would never finish.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  ProcessResult result;
  std::size_t written = 0;
  // With no input, the write end closes at once, so the child reads end of file immediately.
  if (options.input.empty()) in.write.reset();
  SigpipeBlock guard;
  // The loop runs until all three ends are closed. A closed UniqueFd puts -1 into its pollfd,
  // which poll ignores.
  while (out.read || err.read || in.write) {
    pollfd fds[3] = {
        {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    zx::UniqueFd* outputs[2] = {&out.read, &err.read};
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so that end of file is read as n == 0 and the end is then
      // closed.
      if (!*outputs[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = ::read(outputs[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        outputs[i]->reset();
      }
    }
    if (in.write && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n =
          ::write(in.write.get(), options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // The write end closes once all input is written, or on a real error such as EPIPE from a
      // child that stopped reading, so the child sees end of file.
      if ((n < 0 && errno != EINTR) || written == options.input.size()) in.write.reset();
    }
  }
  in.write.reset();
  out.read.reset();
  err.read.reset();
  // The child is reaped only after every pipe end is closed, so waiting cannot block on a child
  // stuck writing to a full pipe.
  result.status = waitFor(pid);
  return result;
}

StartedProcess::StartedProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& errorFile) {
  Pipe out = makePipe();
  zx::UniqueFd log;
  if (!errorFile.empty()) {
    log.reset(::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log) throw std::runtime_error("cannot open " + errorFile);
  }
  const Argv argv(args, env);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // The given env always replaces the environment here. -1 for stdin keeps the test's own, and -1
  // for stderr when no log file is named.
  if (pid_ == 0) execChild(argv, false, nullptr, -1, out.write.get(), log ? log.get() : -1);
  // The write end in `out` closes when this constructor returns, so readLine sees end of file once
  // the child closes its output.
  out_ = std::move(out.read);
}

StartedProcess::~StartedProcess() {
  if (pid_ > 0) stop(SIGKILL);
}

std::string StartedProcess::readLine() {
  std::string line;
  char c;
  for (;;) {
    // Reads one byte at a time so that nothing past the newline is consumed and lost to the next
    // readLine.
    const ssize_t n = ::read(out_.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') return line;
    line += c;
  }
}

int StartedProcess::stop(int signal) {
  // pid_ becomes -1 after the first stop, so later stops and the destructor return the saved
  // status without signalling or waiting again.
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  status_ = waitFor(pid_);
  pid_ = -1;
  out_.reset();
  return status_;
}

}  // namespace testsupport

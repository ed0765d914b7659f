// The local agent transport against real child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gost/transport.h"

namespace {

// The status execLocal returned plus the text it collected.
struct Ran {
  int status;
  std::string output;
};

// Builds null-terminated argv and envp from strings that live until execLocal returns. The default
// environment holds only PATH.
Ran run(std::vector<std::string> args, const std::string& input,
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Ran r;
  r.status = cpgostext::execLocal(argv.data(), envp.data(), input, r.output);
  return r;
}

Ran shell(const std::string& script, const std::string& input = "") {
  return run({"/bin/sh", "-c", script}, input);
}

std::string sysText(int err) { return std::strerror(err); }

struct Case {
  const char* name;
  const char* script;
  std::string input;
  int status;
  std::string output;
};

// Status is the raw wait status, not the exit code. Exit 2 gives 2<<8 = 512, exit 3 gives 768, and
// death by SIGKILL gives the signal number 9. Standard output and standard error share one buffer
// in the order they were written.
TEST(ExecLocal, StatusAndOutput) {
  const Case cases[] = {
      {"exit 0", "printf hello", "", 0, "hello"},
      {"exit 2 with its error text", "printf 'bad key'; exit 2", "", 512, "bad key"},
      {"exit 3", "printf x; exit 3", "", 768, "x"},
      {"both streams, in order of arrival", "printf a; printf b >&2; printf c", "", 0, "abc"},
      {"empty input is end of file at once", "cat; printf done", "", 0, "done"},
      {"input reaches the program byte for byte", "cat", std::string("a\0b\n\xff", 5), 0,
       std::string("a\0b\n\xff", 5)},
      {"killed by a signal", "printf partial; kill -9 $$", "", SIGKILL, "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran r = shell(c.script, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
  Ran killed = shell("kill -9 $$");
  EXPECT_TRUE(WIFSIGNALED(killed.status));
  EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);
}

// Arguments reach the program as given, so $(id) stays literal text. A null envp gives the child
// an empty environment.
TEST(ExecLocal, ArgumentsAndEnvironmentPassUnchanged) {
  Ran args =
      run({"/bin/sh", "-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "$(id);`x`"}, "");
  EXPECT_EQ(args.status, 0);
  EXPECT_EQ(args.output, "[zero][a b][][$(id);`x`]");

  std::vector<char*> argv{const_cast<char*>("/usr/bin/env"), nullptr};
  std::string output;
  EXPECT_EQ(cpgostext::execLocal(argv.data(), nullptr, "", output), 0);
  EXPECT_EQ(output, "") << "no environment given means an empty one";

  EXPECT_EQ(run({"/usr/bin/env"}, "", {"A=1", "B=two words"}).output, "A=1\nB=two words\n");
}

TEST(ExecLocal, AgentAnsweringBeforeReadingItsInputDoesNotDeadlock) {
  // Both sides move far more than a pipe holds (the answer staying under
  // the 1 MiB cap on agent output).
  const std::string input(4 << 20, 'i');
  // The agent writes 512 KiB before reading anything, then reports the 4 MiB it read. So execLocal
  // must keep draining output while it feeds input: 524288 bytes plus "4194304\n".
  Ran r = shell("head -c 524288 /dev/zero; wc -c", input);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.output.size(), (512u << 10) + 8);
  EXPECT_EQ(r.output.substr(512 << 10), "4194304\n");
}

// Leaving 4 MiB of input unread makes the write fail with EPIPE. The status is then -1 after exit
// 0, or the wait status after a non-zero exit, and the output becomes the write error text.
// SIGPIPE's default action would kill the test if it got through. The last checks require an
// unchanged signal mask and no pending SIGPIPE.
TEST(ExecLocal, AgentLeavingItsInputUnreadIsAFailureAndNeverKillsTheCaller) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL) << "the test needs SIGPIPE's default action";

  const std::string input(4 << 20, 'i');
  Ran clean = shell("printf 'looks like an answer'; exit 0", input);
  EXPECT_EQ(clean.status, -1) << "exit 0 must not pass for success";
  EXPECT_EQ(clean.output, "writing data. " + sysText(EPIPE));

  Ran failed = shell("exit 3", input);
  EXPECT_EQ(failed.status, 768);
  EXPECT_EQ(failed.output, "writing data. " + sysText(EPIPE));

  sigset_t after, pending;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE)) << "mask restored";
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left to strike later";
}

// Exactly kMaxAnswerBytes is accepted. One byte more, or an endless writer that ignores SIGPIPE,
// gives a non-zero status and kAnswerTooLong in place of the output.
TEST(ExecLocal, OutputIsCappedAtOneMebibyte) {
  Ran atLimit = shell("head -c 1048576 /dev/zero");
  EXPECT_EQ(atLimit.status, 0);
  EXPECT_EQ(atLimit.output.size(), cpgostext::kMaxAnswerBytes);

  // An agent that keeps writing after EPIPE would never end on its own.
  const char* overLimit[] = {"head -c 1048577 /dev/zero",
                             "trap '' PIPE; while :; do echo endless; done 2>/dev/null"};
  for (const char* script : overLimit) {
    Ran r = shell(script);
    EXPECT_NE(r.status, 0) << script;
    EXPECT_EQ(r.output, cpgostext::kAnswerTooLong) << script;
  }
}

TEST(ExecLocal, ProgramThatCannotStartReportsExecFailure) {
  // A large input must not turn the message into a write failure.
  const std::string input(1 << 20, 'i');
  Ran missing = run({"/nonexistent/zandrix-agent", "hash"}, input);
  // An exec failure shows as 256, the wait status of exit 1, with the exec error text.
  EXPECT_EQ(missing.status, 256);
  EXPECT_EQ(missing.output, "exec of the child process. " + sysText(ENOENT));

  char dir[] = "/tmp/zx-exec-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plain = std::string(dir) + "/not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  chmod(plain.c_str(), 0644);
  Ran denied = run({plain}, input);  // even root needs an execute bit
  EXPECT_EQ(denied.status, 256);
  EXPECT_EQ(denied.output, "exec of the child process. " + sysText(EACCES));
  unlink(plain.c_str());
  rmdir(dir);

  // An empty argv returns -1 and replaces the output text instead of appending to it.
  char* const noProgram[] = {nullptr};
  std::string output = "previous";
  EXPECT_EQ(cpgostext::execLocal(noProgram, nullptr, "x", output), -1);
  EXPECT_EQ(output, "bad program name");
}

// Output from a successful run is appended to what the string already held.
TEST(ExecLocal, OutputIsAppended) {
  std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>("printf new"), nullptr};
  std::string output = "old ";
  EXPECT_EQ(cpgostext::execLocal(argv.data(), nullptr, "", output), 0);
  EXPECT_EQ(output, "old new");
}

TEST(ExecLocal, CallerWithClosedStandardStreams) {
  // The pipe ends then land on 0..2; the child must still get the right ones.
  int saved[3];
  // The saved copies land above 2 because 0 to 2 are still open when dup runs; they restore the
  // streams afterwards.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = dup(fd);
  for (int fd = 0; fd < 3; ++fd) close(fd);
  Ran r = shell("cat; printf ' err' >&2", "in");
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "in err");
}

}  // namespace

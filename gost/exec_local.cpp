// Local agent transport: one child process per call, fed and drained over
// pipes.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "gost/transport.h"

namespace cpgostext {
namespace {

using zx::UniqueFd;

constexpr std::size_t kReadChunk = 8192;

std::string systemText(int err) { return std::strerror(err); }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, and neither is 0, 1 or 2: the child's dup2 onto
// its standard streams can then never overwrite a pipe end it still needs,
// even when the caller runs with a standard stream closed.
int makePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  for (UniqueFd* end : {&p.read, &p.write}) {
    if (end->get() > STDERR_FILENO) continue;
    int high = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) return errno;
    end->reset(high);
  }
  return 0;
}

// A started child, waited for exactly once: by wait(), or on destruction
// when a path leaves early.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() { wait(); }

  // For a child that must not go on (it is still waited for).
  void kill() noexcept {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // The raw wait status, or -1 when it cannot be had (e.g. SIGCHLD ignored).
  int wait() noexcept {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    pid_ = -1;
    return r < 0 ? -1 : status;
  }

 private:
  pid_t pid_;
};

// While an instance lives, SIGCHLD has its default action. A caller that
// ignores SIGCHLD (or sets SA_NOCLDWAIT) makes the kernel reap children by
// itself, so waitpid would fail with ECHILD and the agent's status would be
// lost; the agent would also inherit the ignored disposition. The caller's
// setting comes back afterwards; a handler of its own is left in place.
class DefaultSigchld {
 public:
  DefaultSigchld() noexcept {
    if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
    if (saved_.sa_handler != SIG_IGN && (saved_.sa_flags & SA_NOCLDWAIT) == 0) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    changed_ = ::sigaction(SIGCHLD, &dfl, nullptr) == 0;
  }
  DefaultSigchld(const DefaultSigchld&) = delete;
  DefaultSigchld& operator=(const DefaultSigchld&) = delete;
  ~DefaultSigchld() {
    if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
  bool changed_ = false;
};

// posix_spawn's list of what the child does before it runs the program.
class SpawnActions {
 public:
  SpawnActions() noexcept { error_ = ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  int error() const noexcept { return error_; }
  int dup2(int from, int to) noexcept {
    return ::posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

// Starts the agent with the pipes as its standard streams; every other
// pipe end closes on exec. posix_spawn neither copies this process's page
// tables nor leaves a half-started child behind: it returns 0 once the
// program runs, or the reason it could not be started.
int spawnAgent(char* const argv[], char* const envp[], const Pipe& in, const Pipe& out,
               pid_t& pid) {
  SpawnActions actions;
  if (int err = actions.error()) return err;
  int err = actions.dup2(in.read.get(), STDIN_FILENO);
  if (err == 0) err = actions.dup2(out.write.get(), STDOUT_FILENO);
  if (err == 0) err = actions.dup2(out.write.get(), STDERR_FILENO);
  if (err == 0) err = ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv, envp);
  return err;
}

// The wait status of a child that could not run the program: it ended with
// exit code 1, as it always has.
constexpr int kNotStartedStatus = 1 << 8;

// Keeps SIGPIPE blocked in this thread while it writes to a pipe whose
// reader may be gone, so the write fails with EPIPE instead of ending the
// process. A SIGPIPE raised by our own write is taken off the pending set
// before the caller's mask comes back; the process's disposition is never
// touched.
class SigpipeBlock {
 public:
  SigpipeBlock() noexcept {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (raised_ && !pendingBefore_) {
      timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  void noteBrokenPipe() noexcept { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool pendingBefore_ = false;
  bool raised_ = false;
};

// Writes `input` and reads the output at the same time, so an agent that
// answers before it has read all of its input cannot block both sides.
// Returns 0, or the errno of the write that failed; in that case reading
// stops there. Reading also stops, with `tooLong` set, once more than
// kMaxAnswerBytes have come.
int exchange(UniqueFd& toChild, UniqueFd& fromChild, const std::string& input, std::string& output,
             bool& tooLong) {
  std::size_t written = 0, received = 0;
  if (input.empty()) toChild.reset();
  if (toChild) ::fcntl(toChild.get(), F_SETFL, ::fcntl(toChild.get(), F_GETFL) | O_NONBLOCK);

  SigpipeBlock guard;
  char buf[kReadChunk];
  while (toChild || fromChild) {
    pollfd fds[2];
    nfds_t n = 0;
    int writeSlot = -1, readSlot = -1;
    if (toChild) {
      writeSlot = static_cast<int>(n);
      fds[n++] = {toChild.get(), POLLOUT, 0};
    }
    if (fromChild) {
      readSlot = static_cast<int>(n);
      fds[n++] = {fromChild.get(), POLLIN, 0};
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return toChild ? err : 0;
    }
    if (writeSlot >= 0 && fds[writeSlot].revents != 0) {
      ssize_t w = ::write(toChild.get(), input.data() + written, input.size() - written);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        int err = errno;
        if (err == EPIPE) guard.noteBrokenPipe();
        return err;
      }
      if (w > 0) written += static_cast<std::size_t>(w);
      if (written == input.size()) toChild.reset();
    }
    if (readSlot >= 0 && fds[readSlot].revents != 0) {
      ssize_t r = ::read(fromChild.get(), buf, sizeof buf);
      if (r > 0) {
        received += static_cast<std::size_t>(r);
        if (received > kMaxAnswerBytes) {
          tooLong = true;
          return 0;
        }
        output.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fromChild.reset();
      }
    }
  }
  return 0;
}

}  // namespace

int execLocal(char* const argv[], char* const envp[], const std::string& input,
              std::string& output) {
  if (argv == nullptr || argv[0] == nullptr) {
    output = "bad program name";
    return -1;
  }
  Pipe in, out;
  if (int err = makePipe(in)) {
    output = "allocating pipe for child input redirect. " + systemText(err);
    return -1;
  }
  if (int err = makePipe(out)) {
    output = "allocating pipe for child output redirect. " + systemText(err);
    return -1;
  }

  static char* const kNoEnvironment[] = {nullptr};
  // Declared before the child, so it outlasts the wait.
  DefaultSigchld reapable;
  pid_t pid = -1;
  if (int err = spawnAgent(argv, envp ? envp : kNoEnvironment, in, out, pid)) {
    output = "exec of the child process. " + systemText(err);
    return kNotStartedStatus;
  }

  ChildProcess child(pid);
  in.read.reset();
  out.write.reset();

  bool tooLong = false;
  int writeError = exchange(in.write, out.read, input, output, tooLong);
  // Our ends go before the wait, so an agent still writing gets EPIPE
  // instead of waiting for a reader forever.
  in.write.reset();
  out.read.reset();
  // An agent that writes without end may not stop at EPIPE either.
  if (tooLong) child.kill();
  int waitStatus = child.wait();
  if (tooLong) {
    output = kAnswerTooLong;
    return waitStatus == 0 ? -1 : waitStatus;
  }
  if (writeError == 0) return waitStatus;
  output = "writing data. " + systemText(writeError);
  // The agent did not take its whole input: a clean exit must not make this
  // message look like its answer.
  return waitStatus == 0 ? -1 : waitStatus;
}

}  // namespace cpgostext

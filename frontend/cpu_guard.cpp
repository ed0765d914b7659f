/*
 * Arms a one-shot timer on the process CPU clock that raises SIGXCPU, whose handler writes a fixed
 * message and exits. The first successful call installs the handler and creates the timer; each
 * later call only moves the deadline, counted from that call.
 */
#include "frontend/cpu_guard.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

timer_t timer;
bool timerCreated = false;

void onCpuLimit(int) {
  // Only async-signal-safe calls from here on.
  const char* p = kCpuGuardMessage;
  std::size_t left = sizeof kCpuGuardMessage - 1;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(1);
}

bool installHandler() {
  struct sigaction action = {};
  action.sa_handler = onCpuLimit;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGXCPU, &action, nullptr) == 0;
}

}  // namespace

void armCpuGuard(std::size_t inputBytes) {
  if (!timerCreated) {
    if (!installHandler()) return;
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0) return;
    timerCreated = true;
  }
  itimerspec limit = {};
  // For 3 MiB of input the limit is 60 + 3 = 63 seconds; it_interval stays zero, so the timer
  // fires once.
  limit.it_value.tv_sec = static_cast<time_t>(kCpuSecondsBase + inputBytes / kBytesPerCpuSecond);
  timer_settime(timer, 0, &limit, nullptr);
}

#pragma once
// The last line against a request that would run unbounded: a limit on the
// CPU time of this process. Past it, the process writes a fixed message to
// standard error and exits with status 1.
//
// The limit is a timer on the process's own CPU clock, not RLIMIT_CPU: a
// child process (a local agent) neither inherits it nor has its CPU time
// counted. A SIGXCPU from an RLIMIT_CPU that the caller set ends the process
// the same way.
#include <cstddef>

// Allows `kCpuSecondsBase` seconds of CPU time, plus one second for every
// `kBytesPerCpuSecond` bytes of input, from the time of the call on. Called
// at start with 0 and again when the input is known.
void armCpuGuard(std::size_t inputBytes);

inline constexpr unsigned kCpuSecondsBase = 60;
inline constexpr std::size_t kBytesPerCpuSecond = std::size_t{1} << 20;  // 1 MiB

// What the process writes when the limit is reached.
inline constexpr char kCpuGuardMessage[] =
    "Error: the request used more CPU time than allowed and was stopped.\n";

#pragma once
// The two ways of reaching a GOST agent. Neither knows the agent protocol:
// they move bytes and report how the exchange ended.
#include <cstddef>
#include <string>

namespace cpgostext {

// No agent answer comes near this size (a digest or signature in HEX, or an
// error text); a longer one is refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// The error text in place of an answer over kMaxAnswerBytes.
constexpr const char* kAnswerTooLong = "agent answer longer than 1048576 bytes; transfer stopped. ";

// Runs the program argv[0] (no search path, no shell) with the arguments
// argv (null-terminated) and the environment envp (null-terminated; null
// gives an empty environment). `input` is its whole standard input; what it
// writes to standard output and standard error is appended to `output` as
// one text. Returns the wait status from waitpid, or -1 when the pipes or
// the child could not be set up or its input was not taken whole although
// it exited with 0. Output past kMaxAnswerBytes ends the call: the program
// is killed and kAnswerTooLong replaces `output`. Where the transport itself fails, a message
// replaces `output`. Never blocks on a program that writes before reading all its input, and never
// lets SIGPIPE end the caller.
int execLocal(char* const argv[], char* const envp[], const std::string& input,
              std::string& output);

// POSTs `body` as a form to `url` (15 s limit, redirects not followed) and
// appends the response body to `output`. Returns 0 for status 200, the
// status code otherwise, and -1 with libcurl's text in `output` (replacing
// any body received) when no HTTP exchange took place. A body longer than
// kMaxAnswerBytes ends the transfer: -1 with kAnswerTooLong.
int execRemote(const std::string& url, const std::string& body, std::string& output);

// libcurl write callback: appends size*count bytes to the std::string that
// `target` points to and returns count; takes nothing without a target or
// when the string would grow past kMaxAnswerBytes.
std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* target);

}  // namespace cpgostext

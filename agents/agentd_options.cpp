/*
 * Turns zandrix-agentd's command line into AgentdOptions. The shared option table parses the
 * words, then each given option is range-checked and written into its field, so options left out
 * keep the defaults already set in the struct. A bad value throws cmdline::UsageError naming the
 * option. agentdUsage builds its option list from the same kOptions table that parsing uses.
 */
#include "agents/agentd_options.h"

#include <array>
#include <charconv>
#include <string>

#include "cmdline/option_table.h"

namespace agent {
namespace {

constexpr std::array kOptions = {
    cmdline::Option{"listen", "HOST:PORT",
                    "address to listen on (default 127.0.0.1:8701; port 0: any free port)"},
    cmdline::Option{"path", "/PATH", "URL path the agent answers on (default /)"},
    cmdline::Option{"threads", "N", "event-loop workers, 1 to 256 (default 4)"},
    cmdline::Option{"max-body", "BYTES", "largest request body accepted (default 16777216)"},
    cmdline::Option{"max-connections", "N", "open connections at most; more get 503 (default 128)"},
    cmdline::Option{"request-timeout", "SECONDS",
                    "time for a whole request, and idle keep-alive (default 5)"},
    cmdline::Option{"keep-alive-requests", "N", "requests per connection (default 100)"},
    cmdline::Option{"auth-file", "FILE", "require HTTP Basic credentials from FILE (NAME:HASH)"},
    cmdline::Option{"tls-cert", "FILE", "serve HTTPS with this certificate chain (PEM)"},
    cmdline::Option{"tls-key", "FILE", "the private key of --tls-cert (PEM)"},
    cmdline::Option{"hash-password", "", "read a password on standard input, print its hash"},
    cmdline::kHelp,
    cmdline::kVersion,
};

// Succeeds only if from_chars consumes every character and the result lies in [min, max], writing
// `out` only then. For example, "12x" fails because end stops at 'x', "" fails with an error, "0"
// fails a minimum of 1, and a leading '-' or '+' is not accepted for unsigned T.
template <typename T>
bool number(const std::string& text, T& out, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

// Returns the exception rather than throwing it, so callers write `throw unusable(...)`.
cmdline::UsageError unusable(const char* name, const std::string& value) {
  return cmdline::UsageError(std::string("--") + name + ": unusable value \"" + value + "\"");
}

// A non-empty file name.
void fileName(const cmdline::Parsed& parsed, const char* name, std::string& into) {
  // An absent option leaves `into` untouched. A present but empty one, as from "--auth-file=", is
  // refused, because these fields use empty to mean "not given", as the TLS pairing check below
  // relies on.
  if (auto v = parsed.get(name)) {
    if (v->empty()) throw unusable(name, *v);
    into = *v;
  }
}

}  // namespace

std::string agentdUsage() {
  return "usage: zandrix-agentd [--listen HOST:PORT] [--path /PATH] [--threads N] "
         "[--max-body BYTES]\n"
         "                      [--max-connections N] [--request-timeout SECONDS] "
         "[--keep-alive-requests N]\n"
         "                      [--auth-file FILE] [--tls-cert FILE --tls-key FILE]\n"
         "       zandrix-agentd --hash-password < password\n"
         "Options:\n" +
         cmdline::describe(kOptions);
}

void parseAgentdOptions(int argc, char** argv, AgentdOptions& options) {
  const cmdline::Parsed parsed = cmdline::parse(kOptions, argc, argv);
  options.help = parsed.has("help");
  options.version = parsed.has("version");
  // Returning here leaves every other option unchecked, so a bad value next to --help or --version
  // does not fail.
  if (options.help || options.version) return;
  if (!parsed.words.empty())
    throw cmdline::UsageError("unexpected argument \"" + parsed.words[0] + "\"");
  if (auto v = parsed.get("listen"); v && !parseListenAddress(*v, options.listen))
    throw unusable("listen", *v);
  if (auto v = parsed.get("path")) {
    // The path must start with '/': "/sign" passes, while "sign" and "" are refused. The HTTP
    // agent compares it exactly with each request's path.
    if (v->empty() || (*v)[0] != '/') throw unusable("path", *v);
    options.server.http.path = *v;
  }
  if (auto v = parsed.get("threads"); v && !number<unsigned>(*v, options.server.threads, 1, 256))
    throw unusable("threads", *v);
  // The bound is 1 << 40 bytes. Each check writes its field only when the value is accepted.
  if (auto v = parsed.get("max-body");
      v && !number<std::size_t>(*v, options.server.http.maxBody, 1, std::size_t(1) << 40))
    throw unusable("max-body", *v);
  if (auto v = parsed.get("max-connections");
      v && !number<unsigned>(*v, options.server.maxConnections, 1, 65536))
    throw unusable("max-connections", *v);
  // The value is parsed into a local because the field is a chrono duration: 1 to 3600 whole
  // seconds.
  if (auto v = parsed.get("request-timeout")) {
    unsigned seconds = 0;
    if (!number<unsigned>(*v, seconds, 1, 3600)) throw unusable("request-timeout", *v);
    options.server.requestTimeout = std::chrono::seconds(seconds);
  }
  if (auto v = parsed.get("keep-alive-requests");
      v && !number<unsigned>(*v, options.server.keepAliveRequests, 1, 1000000))
    throw unusable("keep-alive-requests", *v);
  fileName(parsed, "auth-file", options.authFile);
  fileName(parsed, "tls-cert", options.tlsCertFile);
  fileName(parsed, "tls-key", options.tlsKeyFile);
  // Giving exactly one of the two TLS files throws; giving both or neither passes.
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty())
    throw cmdline::UsageError("--tls-cert and --tls-key go together");
  options.hashPassword = parsed.has("hash-password");
}

}  // namespace agent

#include "agents/agentd_options.h"

#include <charconv>
#include <functional>
#include <string>

namespace agent {
namespace {

template <typename T>
bool number(const std::string& text, T& out, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

struct Option {
  const char* name;
  // Null for a flag without a value.
  std::function<bool(const std::string& value, AgentdOptions& o)> set;
  std::function<void(AgentdOptions& o)> flag;
};

const Option kOptions[] = {
    {"--listen",
     [](const std::string& v, AgentdOptions& o) { return parseListenAddress(v, o.listen); },
     nullptr},
    {"--path",
     [](const std::string& v, AgentdOptions& o) {
       o.server.http.path = v;
       return !v.empty() && v[0] == '/';
     },
     nullptr},
    {"--threads",
     [](const std::string& v, AgentdOptions& o) {
       return number<unsigned>(v, o.server.threads, 1, 256);
     },
     nullptr},
    {"--max-body",
     [](const std::string& v, AgentdOptions& o) {
       return number<std::size_t>(v, o.server.http.maxBody, 1, std::size_t(1) << 40);
     },
     nullptr},
    {"--max-connections",
     [](const std::string& v, AgentdOptions& o) {
       return number<unsigned>(v, o.server.maxConnections, 1, 65536);
     },
     nullptr},
    {"--request-timeout",
     [](const std::string& v, AgentdOptions& o) {
       unsigned seconds = 0;
       if (!number<unsigned>(v, seconds, 1, 3600)) return false;
       o.server.requestTimeout = std::chrono::seconds(seconds);
       return true;
     },
     nullptr},
    {"--keep-alive-requests",
     [](const std::string& v, AgentdOptions& o) {
       return number<unsigned>(v, o.server.keepAliveRequests, 1, 1000000);
     },
     nullptr},
    {"--auth-file",
     [](const std::string& v, AgentdOptions& o) {
       o.authFile = v;
       return !v.empty();
     },
     nullptr},
    {"--tls-cert",
     [](const std::string& v, AgentdOptions& o) {
       o.tlsCertFile = v;
       return !v.empty();
     },
     nullptr},
    {"--tls-key",
     [](const std::string& v, AgentdOptions& o) {
       o.tlsKeyFile = v;
       return !v.empty();
     },
     nullptr},
    {"--hash-password", nullptr, [](AgentdOptions& o) { o.hashPassword = true; }},
};

}  // namespace

const char* const kAgentdUsage =
    "usage: zandrix-agentd [--listen HOST:PORT] [--path /PATH] [--threads N] "
    "[--max-body BYTES]\n"
    "                      [--max-connections N] [--request-timeout SECONDS] "
    "[--keep-alive-requests N]\n"
    "                      [--auth-file FILE] [--tls-cert FILE --tls-key FILE]\n"
    "       zandrix-agentd --hash-password < password\n";

bool parseAgentdOptions(int argc, char** argv, AgentdOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (name == o.name) option = &o;
    if (option == nullptr) return false;
    if (option->flag) {
      option->flag(options);
      continue;
    }
    if (i + 1 >= argc || !option->set(argv[++i], options)) return false;
  }
  return options.tlsCertFile.empty() == options.tlsKeyFile.empty();
}

}  // namespace agent

// zandrix-agentd: the HTTP GOST agent.
//
//   zandrix-agentd [--listen HOST:PORT] [--path /] [--threads N] [--max-body BYTES]
//
// Serves form POSTs on 127.0.0.1:8701 unless told otherwise; port 0 takes a
// free port. Prints "listening on HOST:PORT" once it accepts connections
// (and tells systemd through sd_notify when run as a Type=notify service)
// and stops cleanly on SIGTERM or SIGINT.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "agents/http_agent.h"
#include "cmdline/option_table.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8701;
  std::size_t threads = 4;
  agent::HttpAgentSettings http;
};

template <typename T>
bool number(const std::string& text, T& out, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

bool parseListen(std::string text, Options& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  options.host = host;
  return number(text.substr(colon + 1), options.port, 0, 65535);
}

constexpr std::array kOptions = {
    cmdline::Option{"listen", "HOST:PORT",
                    "address to listen on (default 127.0.0.1:8701; port 0: any free port)"},
    cmdline::Option{"path", "/PATH", "URL path the agent answers on (default /)"},
    cmdline::Option{"threads", "N", "requests served at once, 1 to 256 (default 4)"},
    cmdline::Option{"max-body", "BYTES", "largest request body accepted (default 16777216)"},
    cmdline::kHelp,
    cmdline::kVersion,
};

std::string usage() {
  return "usage: zandrix-agentd [--listen HOST:PORT] [--path /PATH] [--threads N] "
         "[--max-body BYTES]\nOptions:\n" +
         cmdline::describe(kOptions);
}

// Throws cmdline::UsageError naming the option whose value is unusable.
void readCommandLine(const cmdline::Parsed& parsed, Options& options) {
  if (!parsed.words.empty())
    throw cmdline::UsageError("unexpected argument \"" + parsed.words[0] + "\"");
  auto bad = [](const char* name, const std::string& value) {
    return cmdline::UsageError(std::string("--") + name + ": unusable value \"" + value + "\"");
  };
  if (auto v = parsed.get("listen"); v && !parseListen(*v, options)) throw bad("listen", *v);
  if (auto v = parsed.get("path")) {
    if (v->empty() || (*v)[0] != '/') throw bad("path", *v);
    options.http.path = *v;
  }
  if (auto v = parsed.get("threads"); v && !number<std::size_t>(*v, options.threads, 1, 256))
    throw bad("threads", *v);
  if (auto v = parsed.get("max-body");
      v && !number<std::size_t>(*v, options.http.maxBody, 1, std::size_t(1) << 40))
    throw bad("max-body", *v);
}

// Turns SIGTERM and SIGINT into a server stop. The signals stay blocked in
// every thread, so only this one takes them, with sigwait, outside any
// signal handler.
class StopOnSignal {
 public:
  explicit StopOnSignal(httplib::Server& server) : server_(server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { waitAndStop(); });
  }
  // Call when the server loop has returned, whatever the reason.
  void serverEnded() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    changed_.notify_all();
    if (!signalled_) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  bool signalled() const { return signalled_; }

 private:
  void waitAndStop() {
    int sig = 0;
    sigwait(&signals_, &sig);
    std::unique_lock<std::mutex> hold(lock_);
    if (ended_) return;
    signalled_ = true;
    // stop() is a no-op until the accept loop runs; wait for it.
    while (!ended_ && !server_.is_running()) changed_.wait_for(hold, std::chrono::milliseconds(20));
    if (!ended_) server_.stop();
  }

  httplib::Server& server_;
  sigset_t signals_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::atomic<bool> signalled_{false};
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    const cmdline::Parsed parsed = cmdline::parse(kOptions, argc, argv);
    if (parsed.has("help")) {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
    if (parsed.has("version")) {
      std::fputs(cmdline::versionLine("zandrix-agentd").c_str(), stdout);
      return 0;
    }
    readCommandLine(parsed, options);
  } catch (const cmdline::UsageError& e) {
    std::fprintf(stderr, "zandrix-agentd: %s\n%s", e.what(), usage().c_str());
    return 2;
  }
  httplib::Server server;
  agent::serveAgent(server, options.http);
  const std::size_t threads = options.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };

  const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                   : server.bind_to_port(options.host, options.port) ? options.port
                                                                     : -1;
  if (port < 0) {
    std::fprintf(stderr, "zandrix-agentd: cannot listen on %s:%d: %s\n", options.host.c_str(),
                 options.port, std::strerror(errno));
    return 1;
  }
  StopOnSignal stopper(server);
  std::printf("listening on %s:%d\n", options.host.c_str(), port);
  std::fflush(stdout);
  // The socket already listens, so connections wait in its backlog from
  // here on: tell systemd (Type=notify) we are ready. Without NOTIFY_SOCKET
  // this does nothing.
  sd_notify(0, "READY=1");
  const bool clean = server.listen_after_bind();
  sd_notify(0, "STOPPING=1");
  stopper.serverEnded();
  return stopper.signalled() || clean ? 0 : 1;
}

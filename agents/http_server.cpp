/*
 * Runs the HTTP agent on libmicrohttpd with a pool of epoll threads, adding its own connection
 * limit, request deadlines and graceful stop. Each accepted socket gets a Connection, created when
 * the connection starts and freed when it closes, and kept in State::connections under
 * State::lock. Each request gets a Request, built on the first access call, filled with body
 * chunks on later calls, answered on the final empty call and deleted in completed. The keeper
 * thread ends connections idle past the deadline. stop makes answers close their connections,
 * stops accepting, waits for requests in flight, and then ends the keeper and the daemon.
 */
#include "agents/http_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agents/user_file.h"

namespace agent {
namespace {

using Clock = std::chrono::steady_clock;

// These deleters release the response and stop the daemon on every return path.
struct DestroyResponse {
  void operator()(MHD_Response* r) const noexcept { MHD_destroy_response(r); }
};
using Response = std::unique_ptr<MHD_Response, DestroyResponse>;

struct StopDaemon {
  void operator()(MHD_Daemon* d) const noexcept { MHD_stop_daemon(d); }
};
using Daemon = std::unique_ptr<MHD_Daemon, StopDaemon>;

// One accepted connection, as the deadline keeper sees it.
struct Connection {
  // This is -1 when no descriptor was available or the duplicate failed; the keeper then skips the
  // connection.
  int fd = -1;  // a duplicate of the socket: shutting it down ends the connection
  // Set when the connection arrives over maxConnections. The flag stays set for the connection's
  // life, and its requests get 503 with close.
  bool over = false;
  // Cleared by markProcessing while the back end works. Set again with a fresh `since` in
  // completed, so the keeper measures idle keep-alive time from the last answer.
  bool waiting = true;  // for request bytes from the client
  Clock::time_point since = Clock::now();
  // Marks a connection the keeper has already shut down, so it is not shut down again.
  bool ended = false;
  // Counted in begin and compared with keepAliveRequests in send.
  unsigned requests = 0;
};

// One request, from its head to its answer.
struct Request {
  std::string method, path, contentType, user;
  std::string body;
  // Once a reply is queued, access discards any further body chunks.
  bool answered = false;
};

// Escapes every byte outside 0x21..0x7e, and the backslash itself, as \xHH. For example, a space
// becomes "\x20" and a newline "\x0a", so each log entry stays on one line whatever the path or
// user name holds.
std::string printable(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x21 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Content-Length and Transfer-Encoding as RFC 9112 section 6.3 wants them:
// a message whose length is ambiguous is refused.
struct Framing {
  std::vector<std::string> lengths;
  bool transferEncoding = false;
};

// Called once per header. Each comma-separated Content-Length item is trimmed of spaces and tabs
// and recorded, and any Transfer-Encoding header is noted. Returning MHD_YES keeps the iteration
// going.
MHD_Result collectFraming(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* f = static_cast<Framing*>(cls);
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
    // A list "5, 5" counts as its members.
    std::string v = value != nullptr ? value : "";
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = v.find(',', start);
      std::string item = v.substr(start, comma == std::string::npos ? comma : comma - start);
      item.erase(0, item.find_first_not_of(" \t"));
      // An all-blank item ends up empty after the first erase, and contentLength refuses it later.
      item.erase(item.find_last_not_of(" \t") + 1);
      f->lengths.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
    f->transferEncoding = true;
  }
  return MHD_YES;
}

// -1: no length given; -2: ambiguous or malformed.
long long contentLength(MHD_Connection* connection) {
  Framing f;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectFraming, &f);
  // Returns -1 without looking at Transfer-Encoding: only the two headers together count as
  // ambiguous.
  if (f.lengths.empty()) return -1;
  if (f.transferEncoding) return -2;
  // Every item must equal the first and be 1 to 18 digits. "5, 5" gives 5, while "5, 6", "+5" and
  // "" give -2. At most 18 digits stays below 9.22e18, so stoll cannot overflow.
  for (const std::string& l : f.lengths)
    if (l != f.lengths.front() || l.empty() ||
        l.find_first_not_of("0123456789") != std::string::npos || l.size() > 18)
      return -2;
  return std::stoll(f.lengths.front());
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* v = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return v != nullptr ? v : "";
}

}  // namespace

// Reached by every libmicrohttpd callback through its closure pointer. `lock` covers the
// connection set, the `open` and `inFlight` counters, the two flags, and the keeper's Connection
// fields; `changed` wakes the keeper and stop.
struct HttpServer::State {
  ServerSettings settings;
  Daemon daemon;

  std::mutex lock;
  std::condition_variable changed;
  std::set<Connection*> connections;
  // `open` counts connections, including those over the limit. `inFlight` counts requests from
  // their first access call until completed.
  unsigned open = 0;
  unsigned inFlight = 0;
  bool quiescing = false;  // answers close their connections
  bool stopping = false;
  std::thread keeper;

  // Closes connections that have waited for request bytes past the
  // deadline. Bytes still unread in the socket mean that the server, not the
  // client, is behind; such a connection is left alone.
  void keepDeadlines() {
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
      // Wakes every 100 ms, or sooner when completed or stop notify, and checks `stopping` on each
      // round.
      changed.wait_for(hold, std::chrono::milliseconds(100));
      const auto now = Clock::now();
      for (Connection* c : connections) {
        if (!c->waiting || c->ended || c->fd < 0 || now - c->since <= settings.requestTimeout)
          continue;
        int unread = 0;
        if (::ioctl(c->fd, FIONREAD, &unread) == 0 && unread > 0) continue;
        ::shutdown(c->fd, SHUT_RDWR);
        // Shutting down the duplicate descriptor ends the shared socket for libmicrohttpd too; the
        // duplicate itself is closed when the connection closes.
        c->ended = true;
      }
    }
  }

  void log(const Request& r, int status) {
    std::string line =
        "zandrix-agentd: " + r.method + " " + printable(r.path) + " " + std::to_string(status);
    // The user field appears only when authentication is on, with "-" for a request that sent no
    // credentials.
    if (settings.users != nullptr) line += " " + (r.user.empty() ? "-" : printable(r.user));
    line += "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }

  MHD_Result send(MHD_Connection* connection, Request& r, const Reply& reply, bool close,
                  bool askCredentials = false) {
    // MUST_COPY makes libmicrohttpd copy the body, so `reply` may be a temporary.
    Response res(MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY));
    if (!res) return MHD_NO;
    MHD_add_response_header(res.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    if (!reply.allow.empty())
      MHD_add_response_header(res.get(), MHD_HTTP_HEADER_ALLOW, reply.allow.c_str());
    auto* c = static_cast<Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    // The connection is closed after this answer when the caller asks, once it has served
    // keepAliveRequests requests, or while the server is quiescing. With the default of 100, the
    // 100th answer carries "Connection: close".
    bool last = close || (c != nullptr && c->requests >= settings.keepAliveRequests);
    {
      std::lock_guard<std::mutex> hold(lock);
      last = last || quiescing;
    }
    if (last) MHD_add_response_header(res.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    // Set before queueing, so body bytes that arrive after an early refusal are dropped in access.
    r.answered = true;
    log(r, reply.status);
    // Queues a 401 with a Basic challenge for the realm "zandrix-agentd".
    if (askCredentials)
      return MHD_queue_basic_auth_fail_response(connection, "zandrix-agentd", res.get());
    return MHD_queue_response(connection, static_cast<unsigned>(reply.status), res.get());
  }

  // The first call for a request: everything that needs only the head.
  MHD_Result begin(MHD_Connection* connection, Request& r) {
    auto* c = static_cast<Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    if (c != nullptr) {
      std::lock_guard<std::mutex> hold(lock);
      ++c->requests;
    }
    // A connection over the limit still has its request counted, then gets 503 and is closed. A
    // missing socket context is handled the same way.
    if (c == nullptr || c->over) return send(connection, r, {503, "too many connections"}, true);
    const long long length = contentLength(connection);
    // Refused and closed, because where the next request starts on the stream is unknown.
    if (length == -2)
      return send(connection, r, {400, "malformed request: ambiguous message length"}, true);
    // Credentials are checked before checkHead, so a caller without valid credentials gets 401
    // even for a wrong path or method.
    if (settings.users != nullptr) {
      char* password = nullptr;
      char* user = MHD_basic_auth_get_username_password(connection, &password);
      bool ok = false;
      if (user != nullptr) {
        r.user = user;
        ok = settings.users->check(r.user, password != nullptr ? password : "");
      }
      if (password != nullptr) {
        // The password is wiped in place before being freed.
        explicit_bzero(password, std::strlen(password));
        MHD_free(password);
      }
      if (user != nullptr) MHD_free(user);
      if (!ok) return send(connection, r, {401, "authentication required"}, false, true);
    }
    Reply early = checkHead(settings.http, r.method, r.path, r.contentType, length);
    // A status of 0 means returning MHD_YES, which lets libmicrohttpd deliver the body through
    // later access calls.
    if (early.status != 0) return send(connection, r, early, false);
    return MHD_YES;
  }

  MHD_Result access(MHD_Connection* connection, const char* url, const char* method,
                    const char* upload, std::size_t* uploadSize, void** requestContext) {
    try {
      if (*requestContext == nullptr) {
        auto r = std::make_unique<Request>();
        r->method = method;
        r->path = url;
        r->contentType = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
        {
          std::lock_guard<std::mutex> hold(lock);
          // Counted before begin, so completed's decrement balances even when begin answers at
          // once.
          ++inFlight;
        }
        *requestContext = r.get();
        // The Request now belongs to requestContext until completed deletes it.
        Request& req = *r.release();
        return begin(connection, req);
      }
      Request& r = *static_cast<Request*>(*requestContext);
      if (r.answered) {
        *uploadSize = 0;  // the answer is out; the rest of the body is dropped
        return MHD_YES;
      }
      if (*uploadSize != 0) {
        // Compares the chunk with the room left instead of adding, so nothing overflows;
        // body.size() never exceeds maxBody. For example, with 100 bytes of room, a 200-byte chunk
        // is refused. This also catches bodies whose length was not declared.
        if (*uploadSize > settings.http.maxBody - r.body.size()) return MHD_NO;
        r.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
      }
      // Marked before the back end runs, so a slow signing is not taken for a client that stopped
      // sending.
      markProcessing(connection);
      return send(connection, r, answer(settings.http, r.path, r.contentType, r.body), false);
    } catch (...) {
      return MHD_NO;
    }
  }

  void markProcessing(MHD_Connection* connection) {
    auto* c = static_cast<Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    if (c == nullptr) return;
    std::lock_guard<std::mutex> hold(lock);
    c->waiting = false;
  }

  void completed(MHD_Connection* connection, void** requestContext) {
    // Runs once per request that got a context, however it ended. The notify wakes stop when it is
    // waiting for inFlight to reach zero.
    delete static_cast<Request*>(*requestContext);
    *requestContext = nullptr;
    auto* c = static_cast<Connection*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
    std::lock_guard<std::mutex> hold(lock);
    if (c != nullptr) {
      c->waiting = true;
      c->since = Clock::now();
    }
    --inFlight;
    changed.notify_all();
  }

  void notify(MHD_Connection* connection, void** socketContext,
              MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto c = std::make_unique<Connection>();
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      // The duplicate is close-on-exec; the keeper uses it for shutdown and FIONREAD.
      c->fd = info != nullptr ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
      std::lock_guard<std::mutex> hold(lock);
      // The limit is decided at connect time. With maxConnections 128, the 129th open connection
      // is over and stays so even if others close meanwhile.
      c->over = ++open > settings.maxConnections;
      connections.insert(c.get());
      *socketContext = c.release();
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      // Taking ownership here frees the Connection on every path out.
      std::unique_ptr<Connection> c(static_cast<Connection*>(*socketContext));
      *socketContext = nullptr;
      if (!c) return;
      {
        std::lock_guard<std::mutex> hold(lock);
        connections.erase(c.get());
        --open;
      }
      // The duplicate is closed only after the Connection has left the set, so the keeper never
      // uses a closed descriptor.
      if (c->fd >= 0) ::close(c->fd);
    }
  }
};

namespace {

MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                    const char*, const char* upload, std::size_t* uploadSize,
                    void** requestContext) {
  return static_cast<HttpServer::State*>(cls)->access(connection, url, method, upload, uploadSize,
                                                      requestContext);
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode) {
  static_cast<HttpServer::State*>(cls)->completed(connection, requestContext);
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
  static_cast<HttpServer::State*>(cls)->notify(connection, socketContext, code);
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Stops with no grace period. stop returns at once when the daemon is already gone, so an earlier
// stop is not repeated.
HttpServer::~HttpServer() { stop(std::chrono::milliseconds(0)); }

std::unique_ptr<HttpServer> HttpServer::start(const ServerSettings& settings, int listenFd,
                                              std::string& error) {
  auto state = std::make_unique<State>();
  // The settings are copied into State so that the TLS strings passed by pointer below live as
  // long as the daemon.
  state->settings = settings;
  State* s = state.get();
  const bool tls = !settings.tlsCert.empty();
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
  if (tls) flags |= MHD_USE_TLS;
  // Rounds requestTimeout's count up to whole thousands: 5000 gives 5 and 5001 gives 6.
  const unsigned seconds = static_cast<unsigned>((settings.requestTimeout.count() + 999) / 1000);
  // libmicrohttpd closes what is over its own limit without an answer, and
  // splits that limit evenly between its workers however unevenly they
  // accept. Its limit is therefore well above ours: connections over ours
  // hear 503, and none under ours is dropped by a busy worker.
  const unsigned hardLimit = 2 * settings.maxConnections + 16 * settings.threads;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, settings.threads, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, hardLimit, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, seconds, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), s},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), s},
  };
  if (tls) {
    options.push_back(
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(s->settings.tlsCert.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(s->settings.tlsKey.c_str())});
    // The GnuTLS priority string allows only TLS 1.2 and 1.3.
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                       const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // The option vector is passed through MHD_OPTION_ARRAY and ends with its own MHD_OPTION_END
  // entry.
  s->daemon.reset(MHD_start_daemon(flags, 0, nullptr, nullptr, &onAccess, s, MHD_OPTION_ARRAY,
                                   options.data(), MHD_OPTION_END));
  if (!s->daemon) {
    ::close(listenFd);
    error = tls ? "the HTTP server did not start (check the TLS certificate and key)"
                : "the HTTP server did not start";
    return nullptr;
  }
  // The keeper starts only once the daemon runs; stop joins it.
  s->keeper = std::thread([s] { s->keepDeadlines(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

void HttpServer::stop(std::chrono::milliseconds grace) {
  State& s = *state_;
  if (!s.daemon) return;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.quiescing = true;
  }
  // Stops accepting new connections while existing ones carry on; the returned listening socket is
  // closed here.
  const MHD_socket listening = MHD_quiesce_daemon(s.daemon.get());
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
  {
    std::unique_lock<std::mutex> hold(s.lock);
    // Waits until no request is in flight or the grace period ends; main passes 30 s. After that,
    // resetting the daemon ends whatever is still open.
    s.changed.wait_for(hold, grace, [&] { return s.inFlight == 0; });
    s.stopping = true;
  }
  // `stopping` is set under the lock; this notify wakes the keeper so the join does not wait out
  // its 100 ms sleep.
  s.changed.notify_all();
  s.keeper.join();
  s.daemon.reset();
}

}  // namespace agent

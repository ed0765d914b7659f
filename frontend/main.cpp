// zandrix-crypt: signs or verifies one XML document per run.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/param_map.h"
#include "engine/xml.h"
#include "frontend/cpu_guard.h"
#include "frontend/params.h"
#include "frontend/request_input.h"
#include "frontend/request_log.h"

namespace {

// Writes all of `text` and a newline; the caller is about to exit, so a
// failed write has nowhere else to be reported.
void writeLine(int fd, std::string text) {
  text.push_back('\n');
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Starts the engine for the run and stops it on every way out.
class Engine {
 public:
  Engine() : started_(xml::init()) {}
  ~Engine() { xml::done(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  bool started() const { return started_; }

 private:
  bool started_;
};

}  // namespace

int main(int argc, char** argv) {
  armCpuGuard(0);
  // Destroyed in reverse: the engine stops, then the log closes, then the
  // map that holds the log's identity goes.
  ParamMap params;
  RequestLog log;
  Engine engine;

  bool ok = false;
  commands command = commands::sign;
  std::string message;
  if (!engine.started()) {
    params["out"] = xml::getErrors();
  } else if (!read_params(argc, argv, params, command, message)) {
    params["out"] = message;
  } else {
    log.open(params["ident"], params["facility"]);
    RequestInput input = readRequestInput(STDIN_FILENO, command == commands::sign);
    armCpuGuard(input.document.size());
    if (command == commands::sign) params["pwd"] = std::move(input.password);
    params["in"] = std::move(input.document);
    log.request(params);

    ok = command == commands::verify ? xml::verify(params) : xml::sign(params);
    if (ok) log.success(params["out"].size());
  }

  const std::string& out = params["out"];
  if (ok) {
    writeLine(STDOUT_FILENO, out);
  } else {
    log.failure(out);
    writeLine(STDERR_FILENO, out);
  }
  return ok ? 0 : 1;
}

// zandrix-crypt: signs or verifies one XML document per run.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/io.h"
#include "engine/param_map.h"
#include "engine/xml.h"
#include "frontend/cpu_guard.h"
#include "frontend/heap_reserve.h"
#include "frontend/params.h"
#include "frontend/request_input.h"
#include "frontend/request_log.h"

namespace {

// Writes `text` and a newline, without copying a big document to add the
// newline; the caller is about to exit, so a failed write has nowhere else
// to be reported.
void writeLine(int fd, const std::string& text) {
  if (zx::writeAll(fd, text)) zx::writeAll(fd, "\n");
}

// Builds with a leak checker tear everything down, so that a leak shows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif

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
  // The process ends after this one request: the document's tree, and the
  // libraries' state, are left for the system to take back at exit.
  if (!kLeakChecked) xml::leaveDocumentsToExit();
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
    reserveHeapFor(input.document.size());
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
  // Everything is written (straight to the descriptors). Stopping OpenSSL,
  // xmlsec and libxml2 and freeing what they hold would only delay the end.
  if (!kLeakChecked) ::_exit(ok ? 0 : 1);
  return ok ? 0 : 1;
}

// Library start and stop, and the process's error collector.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <unistd.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/xmlsec.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/xml.h"

namespace xml {
namespace {

std::string xmlErrors;

void appendFormatted(const char* msg, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, msg, measure);
  va_end(measure);
  if (n <= 0) {
    xmlErrors += "Error in error format string. ";
    xmlErrors += msg;
    return;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(n) + 1]);
  if (!buffer) return;
  std::vsnprintf(buffer.get(), static_cast<std::size_t>(n) + 1, msg, args);
  xmlErrors.append(buffer.get(), static_cast<std::size_t>(n));
}

// The functional reference to OpenSSL's GOST engine, held from init to done.
struct EngineRelease {
  void operator()(ENGINE* e) const noexcept {
    ENGINE_finish(e);
    ENGINE_free(e);
  }
};
std::unique_ptr<ENGINE, EngineRelease> gostEngine;

// OpenSSL reports success as 1; anything else also leaves its reasons queued.
bool opensslOk(int rc) {
  if (rc == 1) return true;
  drainOpenSSLErrors();
  return false;
}

// GOST keys and digests come from OpenSSL's "gost" engine, loaded here
// rather than through an OpenSSL configuration file, and only once held.
bool loadGostEngine() {
  ENGINE* e = ENGINE_by_id("gost");
  if (e == nullptr) {
    drainOpenSSLErrors();
    return fail("Error: OpenSSL GOST engine \"gost\" not found.\n");
  }
  if (!opensslOk(ENGINE_init(e))) {
    ENGINE_free(e);
    return fail("Error: OpenSSL GOST engine could not be initialised.\n");
  }
  std::unique_ptr<ENGINE, EngineRelease> held(e);
  if (!opensslOk(ENGINE_set_default(e, ENGINE_METHOD_ALL)))
    return fail("Error: OpenSSL GOST engine could not be made the default.\n");
  gostEngine = std::move(held);
  return true;
}

// Whether the engine's module lies where ENGINE_by_id looks for it
// ($OPENSSL_ENGINES, else the engines folder OpenSSL was built with). A run
// without it fails at the start, with the loader's own messages, as it
// always did; with it the engine is loaded when first needed.
bool gostEngineInstalled() {
  std::string dir;
  if (const char* env = secure_getenv("OPENSSL_ENGINES")) {
    dir = env;
  } else {
    // "ENGINESDIR: \"/usr/lib/.../engines-3\""
    const std::string text = OpenSSL_version(OPENSSL_ENGINES_DIR);
    const std::size_t open = text.find('"');
    const std::size_t close = text.rfind('"');
    if (open == std::string::npos || close <= open) return false;
    dir = text.substr(open + 1, close - open - 1);
  }
  return ::access((dir + "/gost.so").c_str(), R_OK) == 0;
}

enum class GostState { untried, loaded, failed };
GostState gostState = GostState::untried;

}  // namespace

void errorFunc(void* /*ctx*/, const char* msg, ...) {
  va_list args;
  va_start(args, msg);
  appendFormatted(msg, args);
  va_end(args);
}

bool fail(const char* msg, ...) {
  va_list args;
  va_start(args, msg);
  appendFormatted(msg, args);
  va_end(args);
  return false;
}

std::string getErrors() { return xmlErrors; }

void clearErrors() { xmlErrors.clear(); }

void drainOpenSSLErrors() {
  char text[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, text, sizeof text);
    errorFunc(nullptr, "OpenSSL: %s\n", text);
  }
}

bool useGostEngine() {
  if (gostState == GostState::untried)
    gostState = loadGostEngine() ? GostState::loaded : GostState::failed;
  return gostState == GostState::loaded;
}

bool init() {
  xmlCheckVersion(20800);
  xmlSetGenericErrorFunc(nullptr, errorFunc);
  xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
  xmlSubstituteEntitiesDefault(1);
  xmlIndentTreeOutput = 1;
  // The defaults above can make libxml2 load a document's external DTD
  // subset even under parser options 0; the loader stops that and every
  // other external load.
  refuseExternalLoads();

  if (xmlSecInit() < 0) return fail("Error: xmlsec initialization failed.\n");
  // xmlSecInit puts its own loader in place, which lets a parser's first
  // input through; ours goes back on top.
  refuseExternalLoads();
  if (xmlSecCheckVersionExt(1, 2, 20, xmlSecCheckVersionABICompatible) != 1)
    return fail("Error: loaded xmlsec library version is not compatible.\n");
  if (!gostEngineInstalled() && !useGostEngine()) return false;
  if (xmlSecOpenSSLAppInit(nullptr) < 0) return fail("Error: crypto initialization failed.\n");
  if (xmlSecOpenSSLInit() < 0) return fail("Error: xmlsec-crypto initialization failed.\n");
  return true;
}

void done() {
  xmlSecOpenSSLShutdown();
  xmlSecOpenSSLAppShutdown();
  xmlSecShutdown();
  gostEngine.reset();
  gostState = GostState::untried;
  xmlCleanupParser();
  xmlMemoryDump();
}

}  // namespace xml

/*
 * Gives each fuzz target a process-wide engine and per-input request parameters. The engine starts
 * once and stops at exit, and the error collector is emptied before each input. A fixture key pair
 * is chosen by searching the raw document text, and then the PEM request parameters are built.
 */
#include "fuzz/harness.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/xml.h"

namespace fuzz {
namespace {

std::string keyFile(const char* name) {
  return std::string(ZANDRIX_SOURCE_DIR) + "/tests/data/keys/" + name;
}

// Returns the file's bytes exactly as stored, with no trailing newline trimmed.
std::string readPassword(const char* name) {
  std::ifstream in(keyFile(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void stopEngine() { xml::done(); }

}  // namespace

void startEngine() {
  // The function-local static runs the lambda once, even under concurrent calls, so every later
  // call returns at once.
  static const bool started = [] {
    // Verification loads OpenSSL's default trust store on every call; the
    // system bundle plays no part with the self-signed fixture keys and
    // would take most of each run's time.
    setenv("SSL_CERT_FILE", "/nonexistent", 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    if (!xml::init()) {
      std::fprintf(stderr, "engine start failed: %s\n", xml::getErrors().c_str());
      std::abort();
    }
    // Registered only after a successful start, so the stop never runs for an engine that did not
    // start.
    std::atexit(stopEngine);
    return true;
  }();
  (void)started;
}

void freshRequest() { xml::clearErrors(); }

KeyPair keyPairFor(const std::string& document) {
  static const KeyPair rsa{keyFile("rsa-other.key"), keyFile("rsa-other.crt"), ""};
  static const KeyPair ec{keyFile("ec.key"), keyFile("ec.crt"), ""};
  static const KeyPair gost{keyFile("gost.key"), keyFile("gost.crt"), readPassword("gost.pwd")};
  // ECDSA is tested first, so a document naming both algorithms gets the EC pair, and one naming
  // neither gets RSA.
  if (document.find("#ecdsa-") != std::string::npos) return ec;
  if (document.find("#gostr3410") != std::string::npos) return gost;
  return rsa;
}

ParamMap pemRequest(const std::string& document, const KeyPair& pair) {
  ParamMap p;
  p["in"] = document;
  p["key"] = pair.key;
  p["cert"] = pair.cert;
  p["pwd"] = pair.pwd;
  p["provider"] = "pem";
  p["sigpath"] = "//ds:Signature";
  p["xmlns_no"] = "1";
  p["xmlns_0"] = "ds|http://www.w3.org/2000/09/xmldsig#";
  p["store"] = "My";
  return p;
}

}  // namespace fuzz

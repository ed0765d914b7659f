// Parsing of the request's document, which is untrusted: it may name files
// and URLs (DOCTYPE, external entities), and libxml2 must open none of them.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>

#include "engine/xml.h"

namespace xml {
namespace {

xmlExternalEntityLoader libraryLoader = nullptr;
int trustedDepth = 0;

xmlParserInputPtr refuseOrLoad(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (trustedDepth > 0 && libraryLoader != nullptr) return libraryLoader(url, id, ctxt);
  errorFunc(nullptr, "Warning: external resource \"%s\" was not loaded. ",
            url != nullptr ? url : (id != nullptr ? id : ""));
  return nullptr;
}

}  // namespace

void refuseExternalLoads() {
  if (libraryLoader == nullptr) libraryLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(refuseOrLoad);
}

TrustedLoads::TrustedLoads() { ++trustedDepth; }
TrustedLoads::~TrustedLoads() { --trustedDepth; }

Doc parseDocument(const std::string& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    errorFunc(nullptr,
              "Error: document of %zu bytes is larger than the parser's limit of %d bytes. ",
              bytes.size(), INT_MAX);
    return nullptr;
  }
  return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0));
}

}  // namespace xml

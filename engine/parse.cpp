// Parsing of the request's document, which is untrusted: it may name files
// and URLs (DOCTYPE, external entities), and libxml2 must open none of them.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>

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

struct MemoryReader {
  const char* next;
  std::size_t left;
};

int readMemory(void* context, char* buffer, int len) {
  auto* reader = static_cast<MemoryReader*>(context);
  const std::size_t n = std::min(reader->left, static_cast<std::size_t>(len < 0 ? 0 : len));
  std::memcpy(buffer, reader->next, n);
  reader->next += n;
  reader->left -= n;
  return static_cast<int>(n);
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
  // Like xmlReadMemory, which refuses an empty buffer before any parsing
  // (and so without a message).
  if (bytes.empty()) return nullptr;
  // The parser reads the bytes where they are, a piece at a time, instead
  // of taking a copy of the whole document first as xmlReadMemory does.
  MemoryReader reader{bytes.data(), bytes.size()};
  return Doc(xmlReadIO(readMemory, nullptr, &reader, nullptr, nullptr, 0));
}

}  // namespace xml

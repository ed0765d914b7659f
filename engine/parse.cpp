// Parsing of the request's document, which is untrusted: it may name files
// and URLs (DOCTYPE, external entities), and libxml2 must open none of them.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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

// Hands the parser the document's bytes a piece at a time. With `release`
// set, the whole pages of the bytes that the parser has read are given back
// to the system on the way, so that a big document and its tree are not
// both held in full at the end of parsing; those pages then read as zeros.
struct MemoryReader {
  const char* next;
  std::size_t left;
  bool release = false;
  std::uintptr_t released = 0;  // page-aligned end of what was given back
};

constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

void releaseRead(MemoryReader& reader) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto end = reinterpret_cast<std::uintptr_t>(reader.next) & ~(page - 1);
  if (end < reader.released + kReleaseStep) return;
  ::madvise(reinterpret_cast<void*>(reader.released), end - reader.released, MADV_DONTNEED);
  reader.released = end;
}

int readMemory(void* context, char* buffer, int len) {
  auto* reader = static_cast<MemoryReader*>(context);
  const std::size_t n = std::min(reader->left, static_cast<std::size_t>(len < 0 ? 0 : len));
  std::memcpy(buffer, reader->next, n);
  reader->next += n;
  reader->left -= n;
  if (reader->release) releaseRead(*reader);
  return static_cast<int>(n);
}

Doc parse(const std::string& bytes, bool release) {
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
  if (release) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    reader.release = true;
    // The first whole page inside the bytes: nothing before it is touched.
    reader.released = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) & ~(page - 1);
  }
  return Doc(xmlReadIO(readMemory, nullptr, &reader, nullptr, nullptr, 0));
}

}  // namespace

void refuseExternalLoads() {
  if (libraryLoader == nullptr) libraryLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(refuseOrLoad);
}

TrustedLoads::TrustedLoads() { ++trustedDepth; }
TrustedLoads::~TrustedLoads() { --trustedDepth; }

Doc parseDocument(const std::string& bytes) { return parse(bytes, false); }

Doc parseConsuming(std::string& bytes) {
  const bool attempted = !bytes.empty() && bytes.size() <= static_cast<std::size_t>(INT_MAX);
  Doc doc = parse(bytes, true);
  // Parts of the bytes may be gone now; the string must not keep them.
  if (attempted) std::string().swap(bytes);
  return doc;
}

}  // namespace xml

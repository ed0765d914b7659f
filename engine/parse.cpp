// Parsing of the request's document, which is untrusted: it may name files
// and URLs (DOCTYPE, external entities), and libxml2 must open none of them;
// and what an internal DTD subset declares (default attributes, entities)
// would change the document for a DTD-aware reader outside the signature.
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

// What the internal subset of the document being parsed declared first, or
// null. The parser stops at the first declaration, before any entity could
// be expanded.
const char* declared = nullptr;

void refuse(void* ctx, const char* what) {
  if (declared == nullptr) declared = what;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}
void onEntity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuse(ctx, "an entity");
}
void onUnparsedEntity(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
  refuse(ctx, "an entity");
}
void onAttributeList(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                     xmlEnumerationPtr tree) {
  xmlFreeEnumeration(tree);  // the callback owns the enumeration
  refuse(ctx, "an attribute list");
}
void onElement(void* ctx, const xmlChar*, int, xmlElementContentPtr) { refuse(ctx, "an element"); }
void onNotation(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  refuse(ctx, "a notation");
}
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

// `started` tells whether the parser began reading the bytes.
Doc parse(const std::string& bytes, bool release, bool& started) {
  started = false;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    errorFunc(nullptr,
              "Error: document of %zu bytes is larger than the parser's limit of %d bytes. ",
              bytes.size(), INT_MAX);
    return nullptr;
  }
  // xmlReadMemory builds no parser for empty input and says nothing; the
  // context below would add "Document is empty".
  if (bytes.empty()) return nullptr;
  if (!checkMarkup(bytes)) return nullptr;

  ParserCtxt ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    errorFunc(nullptr, "Error: no parser context. ");
    return nullptr;
  }
  ctxt->sax->entityDecl = onEntity;
  ctxt->sax->unparsedEntityDecl = onUnparsedEntity;
  ctxt->sax->attributeDecl = onAttributeList;
  ctxt->sax->elementDecl = onElement;
  ctxt->sax->notationDecl = onNotation;
  declared = nullptr;
  // The parser reads the bytes where they are, a piece at a time, instead
  // of taking a copy of the whole document first as xmlCtxtReadMemory does.
  MemoryReader reader{bytes.data(), bytes.size()};
  if (release) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    reader.release = true;
    // The first whole page inside the bytes: nothing before it is touched.
    reader.released = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) & ~(page - 1);
  }
  started = true;
  Doc doc(xmlCtxtReadIO(ctxt.get(), readMemory, nullptr, &reader, nullptr, nullptr, 0));
  if (declared != nullptr) {
    errorFunc(nullptr,
              "Error: the document type declaration declares %s; documents with declarations "
              "in their DOCTYPE are not accepted. ",
              declared);
    return nullptr;
  }
  return doc;
}

}  // namespace

void refuseExternalLoads() {
  if (libraryLoader == nullptr) libraryLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(refuseOrLoad);
}

TrustedLoads::TrustedLoads() { ++trustedDepth; }
TrustedLoads::~TrustedLoads() { --trustedDepth; }

Doc parseDocument(const std::string& bytes) {
  bool started = false;
  return parse(bytes, false, started);
}

Doc parseConsuming(std::string& bytes) {
  bool started = false;
  Doc doc = parse(bytes, true, started);
  // Parts of the bytes may be gone now; the string must not keep them.
  if (started) std::string().swap(bytes);
  return doc;
}

}  // namespace xml

// Parsing of the request's document, which is untrusted: it may name files
// and URLs (DOCTYPE, external entities), and libxml2 must open none of them;
// and what an internal DTD subset declares (default attributes, entities)
// would change the document for a DTD-aware reader outside the signature.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>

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
  Doc doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                            nullptr, 0));
  if (declared != nullptr) {
    errorFunc(nullptr,
              "Error: the document type declaration declares %s; documents with declarations "
              "in their DOCTYPE are not accepted. ",
              declared);
    return nullptr;
  }
  return doc;
}

}  // namespace xml

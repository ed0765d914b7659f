#pragma once
// One owner per library handle the engine creates. Each alias frees its
// handle with the library's own release function; release() is called only
// where a library takes the handle over, and the call site says so.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>

#include <memory>

namespace xml {

template <auto Fn>
struct Free {
  void operator()(auto* p) const noexcept { Fn(p); }
};

// xmlFree is a function pointer variable, not a function.
inline void freeXmlText(xmlChar* text) noexcept { xmlFree(text); }

using Doc = std::unique_ptr<xmlDoc, Free<xmlFreeDoc>>;
using ParserCtxt = std::unique_ptr<xmlParserCtxt, Free<xmlFreeParserCtxt>>;
using XmlText = std::unique_ptr<xmlChar, Free<freeXmlText>>;
using XPathContext = std::unique_ptr<xmlXPathContext, Free<xmlXPathFreeContext>>;
using XPathObject = std::unique_ptr<xmlXPathObject, Free<xmlXPathFreeObject>>;
using SchemaParserCtxt = std::unique_ptr<xmlSchemaParserCtxt, Free<xmlSchemaFreeParserCtxt>>;
using Schema = std::unique_ptr<xmlSchema, Free<xmlSchemaFree>>;
using SchemaValidCtxt = std::unique_ptr<xmlSchemaValidCtxt, Free<xmlSchemaFreeValidCtxt>>;
using DSigCtx = std::unique_ptr<xmlSecDSigCtx, Free<xmlSecDSigCtxDestroy>>;
using KeysMngr = std::unique_ptr<xmlSecKeysMngr, Free<xmlSecKeysMngrDestroy>>;
using Key = std::unique_ptr<xmlSecKey, Free<xmlSecKeyDestroy>>;

}  // namespace xml

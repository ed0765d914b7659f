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

#include "base/free.h"

namespace xml {

// xmlFree is a function pointer variable, not a function.
inline void freeXmlText(xmlChar* text) noexcept { xmlFree(text); }

using Doc = std::unique_ptr<xmlDoc, zx::Free<xmlFreeDoc>>;
using ParserCtxt = std::unique_ptr<xmlParserCtxt, zx::Free<xmlFreeParserCtxt>>;
using XmlText = std::unique_ptr<xmlChar, zx::Free<freeXmlText>>;
using XPathContext = std::unique_ptr<xmlXPathContext, zx::Free<xmlXPathFreeContext>>;
using XPathObject = std::unique_ptr<xmlXPathObject, zx::Free<xmlXPathFreeObject>>;
using SchemaParserCtxt = std::unique_ptr<xmlSchemaParserCtxt, zx::Free<xmlSchemaFreeParserCtxt>>;
using Schema = std::unique_ptr<xmlSchema, zx::Free<xmlSchemaFree>>;
using SchemaValidCtxt = std::unique_ptr<xmlSchemaValidCtxt, zx::Free<xmlSchemaFreeValidCtxt>>;
using DSigCtx = std::unique_ptr<xmlSecDSigCtx, zx::Free<xmlSecDSigCtxDestroy>>;
using KeysMngr = std::unique_ptr<xmlSecKeysMngr, zx::Free<xmlSecKeysMngrDestroy>>;
using Key = std::unique_ptr<xmlSecKey, zx::Free<xmlSecKeyDestroy>>;

}  // namespace xml

// XML Schema validation of a parsed document.
#include <libxml/xmlschemas.h>

#include "engine/xml.h"

namespace xml {

int checkSchema(xmlDoc* doc, const char* xsd) {
  Schema schema;
  {
    SchemaParserCtxt parser(xmlSchemaNewParserCtxt(xsd));
    if (!parser) return -1;
    xmlSchemaSetParserErrors(parser.get(), errorFunc, errorFunc, nullptr);
    // The schema and what it includes are named by the caller, not by the
    // document, so only this step may open files.
    TrustedLoads trusted;
    schema.reset(xmlSchemaParse(parser.get()));
  }
  if (!schema) return -1;

  SchemaValidCtxt validator(xmlSchemaNewValidCtxt(schema.get()));
  if (!validator) return -1;
  xmlSchemaSetValidErrors(validator.get(), errorFunc, errorFunc, nullptr);
  return xmlSchemaValidateDoc(validator.get(), doc);
}

}  // namespace xml

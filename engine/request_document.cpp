// The steps that signing and verification share, from the request's bytes
// to the selected signature element.
#include <xmlsec/xmltree.h>

#include "engine/xml.h"

namespace xml {
namespace {

bool documentsLeftToExit = false;

}  // namespace

void leaveDocumentsToExit() { documentsLeftToExit = true; }

RequestDocument::~RequestDocument() {
  if (documentsLeftToExit) static_cast<void>(doc.release());
}

bool loadRequestDocument(ParamMap& params, const char* parseError, RequestDocument& out) {
  // Once the tree is built the bytes are not needed again: with a big
  // document they would only add to the peak of memory.
  out.doc = parseConsuming(params["in"]);
  xmlNode* root = out.doc ? xmlDocGetRootElement(out.doc.get()) : nullptr;
  if (root == nullptr) return fail("%s", parseError);
  if (!checkUniqueIds(root)) return false;
  xmlSecAddIDs(out.doc.get(), root, ids);

  const std::string& xsd = params["xsd"];
  if (!xsd.empty() && checkSchema(out.doc.get(), xsd.c_str()) != 0)
    return fail("error validating schema. ");

  out.found.reset(getSingleXPathNode(out.doc.get(), params));
  if (!out.found) return fail("Error: failed to find signature tag. ");
  out.signature = out.found->nodesetval->nodeTab[0];
  return true;
}

bool manifestsProcessed(ParamMap& params) {
  const std::string& manifest = params["manifest"];
  return !manifest.empty() && manifest != "0";
}

}  // namespace xml

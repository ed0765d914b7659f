// Namespace prefixes from the request and the lookup of the one signature
// element that sigpath selects.
#include <libxml/xpathInternals.h>

#include <cstdlib>

#include "engine/xml.h"

namespace xml {

// A null-terminated list holding the one attribute name Id.
const xmlChar* ids[] = {BAD_CAST "Id", nullptr};

// The count comes from xmlns_no through strtol, so a missing or non-numeric count gives 0 and
// nothing is registered. Each xmlns_N is split at its first '|', so "ds|urn:a|b" gives the prefix
// "ds" and the URI "urn:a|b". A bad entry is reported and the loop goes on, so every fault is
// collected before -1 is returned.
int registerNS(xmlXPathContext* context, ParamMap& params) {
  const int count = static_cast<int>(std::strtol(params["xmlns_no"].c_str(), nullptr, 10));
  int result = 0;
  for (int n = 0; n < count; ++n) {
    const std::string value = params["xmlns_" + std::to_string(n)];
    const auto bar = value.find('|');
    if (bar == std::string::npos) {
      errorFunc(nullptr, "xmlns parameter value '%s' has missing separator. ", value.c_str());
      result = -1;
      continue;
    }
    const std::string prefix = value.substr(0, bar);
    const std::string uri = value.substr(bar + 1);
    if (xmlXPathRegisterNs(context, BAD_CAST prefix.c_str(), BAD_CAST uri.c_str()) != 0) {
      errorFunc(nullptr, "can't register namespace '%s' ", value.c_str());
      result = -1;
    }
  }
  return result;
}

// Evaluates sigpath using the registered prefixes. It gives null, with the reason added to the
// error text, when the context, a namespace or the expression fails, and when no node or several
// nodes match. The context is freed on every return.
xmlXPathObject* getSingleXPathNode(xmlDoc* document, ParamMap& params) {
  XPathContext context(xmlXPathNewContext(document));
  if (!context) {
    errorFunc(nullptr, "Error in xmlXPathNewContext. ");
    return nullptr;
  }
  if (registerNS(context.get(), params) != 0) return nullptr;

  XPathObject result(xmlXPathEvalExpression(BAD_CAST params["sigpath"].c_str(), context.get()));
  if (!result) {
    errorFunc(nullptr, "Error in xmlXPathEvalExpression. ");
    return nullptr;
  }
  const xmlNodeSet* nodes = result->nodesetval;
  if (nodes == nullptr || nodes->nodeNr == 0 || nodes->nodeTab == nullptr) {
    errorFunc(nullptr, "No result. ");
    return nullptr;
  }
  // A path that matches several nodes is refused rather than narrowed to the first one.
  if (nodes->nodeNr > 1) {
    errorFunc(nullptr, "More than one node selected. ");
    return nullptr;
  }
  return result.release();  // the caller owns the result
}

}  // namespace xml

// An ID value names one element. When a document carries it twice, which
// element a reference means depends on the reader: the signed one for
// xmlsec, perhaps the other for the application that uses the document.
#include <libxml/tree.h>

#include <string>
#include <unordered_set>

#include "engine/xml.h"

namespace xml {
namespace {

// The attributes that become IDs: "Id" in any namespace (xmlSecAddIDs with
// `ids`) and xml:id (the parser itself).
bool isIdAttribute(const xmlAttr* attr) {
  for (const xmlChar** name = ids; *name != nullptr; ++name)
    if (xmlStrEqual(attr->name, *name)) return true;
  return attr->ns != nullptr && xmlStrEqual(attr->ns->href, XML_XML_NAMESPACE) &&
         xmlStrEqual(attr->name, BAD_CAST "id");
}

}  // namespace

bool checkUniqueIds(xmlNode* root) {
  std::unordered_set<std::string> seen;
  // Depth-first over the elements without recursion.
  for (xmlNode* node = root; node != nullptr;) {
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (!isIdAttribute(attr)) continue;
        XmlText value(xmlNodeListGetString(node->doc, attr->children, 1));
        const std::string text = value ? reinterpret_cast<const char*>(value.get()) : "";
        if (!seen.insert(text).second)
          return fail(
              "Error: the ID \"%s\" is carried by more than one element; the document is not "
              "verifiable. ",
              text.c_str());
      }
    }
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != root && node->next == nullptr) node = node->parent;
    if (node == nullptr || node == root) break;
    node = node->next;
  }
  return true;
}

}  // namespace xml

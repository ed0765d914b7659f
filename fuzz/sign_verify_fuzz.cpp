// Whatever the program signs, it must verify: a document signed without
// complaint that then fails verification with the same key pair is a fault.
// The one exception is a template whose Reference digests the Signature
// element itself with nothing to take it out: signing changes those bytes,
// so no signer can make such a template verify.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/xml.h"
#include "fuzz/harness.h"

namespace {

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

bool isDsig(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         xmlStrEqual(node->ns->href, BAD_CAST kDsig) && xmlStrEqual(node->name, BAD_CAST name);
}

const xmlNode* firstDsig(const xmlNode* node, const char* name) {
  for (; node != nullptr; node = node->next) {
    if (isDsig(node, name)) return node;
    if (const xmlNode* inner = firstDsig(node->children, name)) return inner;
  }
  return nullptr;
}

const xmlNode* child(const xmlNode* parent, const char* name) {
  for (const xmlNode* c = parent ? parent->children : nullptr; c != nullptr; c = c->next)
    if (isDsig(c, name)) return c;
  return nullptr;
}

std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

bool hasIdValue(const xmlNode* node, const std::string& id) {
  for (; node != nullptr; node = node->parent)
    if (node->type == XML_ELEMENT_NODE && attribute(node, "Id") == id) return true;
  return false;
}

// Whether a SignedInfo Reference selects an ancestor-or-self of the
// Signature element (no URI at all means the whole document too) without
// an enveloped-signature transform. An XPath transform may or may not take
// the signature out; such templates are given the benefit of the doubt.
bool coversOwnSignature(const std::string& document) {
  xmlDoc* doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  bool covers = false;
  const xmlNode* signature = firstDsig(xmlDocGetRootElement(doc), "Signature");
  const xmlNode* signedInfo = child(signature, "SignedInfo");
  for (const xmlNode* ref = signedInfo ? signedInfo->children : nullptr; ref && !covers;
       ref = ref->next) {
    if (!isDsig(ref, "Reference")) continue;
    const std::string uri = attribute(ref, "URI");
    bool selects = uri.empty() || uri == "#xpointer(/)";
    if (!selects && uri.rfind("#xpointer(id('", 0) == 0 && uri.size() > 17) {
      selects = hasIdValue(signature, uri.substr(14, uri.size() - 17));
    } else if (!selects && uri[0] == '#') {
      selects = hasIdValue(signature, uri.substr(1));
    }
    bool enveloped = false;
    for (const xmlNode* t = child(child(ref, "Transforms"), "Transform"); t; t = t->next)
      if (attribute(t, "Algorithm") == std::string(kDsig) + "enveloped-signature") enveloped = true;
    covers = selects && !enveloped;
  }
  xmlFreeDoc(doc);
  return covers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::freshRequest();
  const std::string document(reinterpret_cast<const char*>(data), size);
  const fuzz::KeyPair pair = fuzz::keyPairFor(document);
  ParamMap signing = fuzz::pemRequest(document, pair);
  if (!xml::sign(signing)) return 0;

  fuzz::freshRequest();
  // The front end hands verify the signed document with a final newline.
  ParamMap verifying = fuzz::pemRequest(signing["out"] + "\n", pair);
  verifying.erase("key");
  verifying.erase("pwd");
  if (xml::verify(verifying) || coversOwnSignature(document)) return 0;
  std::fprintf(stderr, "signed output does not verify:\n%s\n--- signed document:\n%s\n",
               verifying["out"].c_str(), signing["out"].c_str());
  std::abort();
}

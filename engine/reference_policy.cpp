// The document decides what xmlsec reads and runs, so what it may ask for is
// limited here: references stay inside the document and name an element by
// its ID or the whole document, only the canonicalisation, enveloped
// signature and Base64 transforms run (XSLT, which this xmlsec is built
// without, is refused by name), and MD5 is not accepted as a digest or
// signature method.
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include <string>

#include "engine/xml.h"

namespace xml {
namespace {

bool isDSig(xmlNode* node, const xmlChar* name) {
  return xmlSecCheckNodeName(node, name, xmlSecDSigNs) != 0;
}

xmlNode* firstElement(xmlNode* node) { return xmlSecGetNextElementNode(node); }
xmlNode* nextElement(xmlNode* node) { return xmlSecGetNextElementNode(node->next); }

// MD5 collisions are cheap to make; SHA-1 stays accepted for older peers.
bool isMd5(const xmlChar* algorithm) {
  for (const xmlChar* md5 : {xmlSecHrefMd5, xmlSecHrefRsaMd5, xmlSecHrefHmacMd5})
    if (xmlStrEqual(algorithm, md5)) return true;
  return false;
}

// Checks the Algorithm of the first child of `parent` named `method`.
bool checkMethod(xmlNode* parent, const xmlChar* method) {
  xmlNode* node = xmlSecFindChild(parent, method, xmlSecDSigNs);
  if (node == nullptr) return true;
  XmlText algorithm(xmlGetProp(node, xmlSecAttrAlgorithm));
  if (algorithm && isMd5(algorithm.get()))
    return fail("Error: the MD5 algorithm \"%s\" is not accepted. ",
                reinterpret_cast<const char*>(algorithm.get()));
  return true;
}

// The transforms that signed documents use in practice. XPath, XPath
// Filter 2.0 and XPointer expressions run whatever a document asks for, at
// any cost, before a single signature is checked.
bool transformAccepted(const xmlChar* algorithm) {
  for (const xmlChar* accepted : {xmlSecHrefEnveloped, xmlSecHrefC14N, xmlSecHrefC14NWithComments,
                                  xmlSecHrefC14N11, xmlSecHrefC14N11WithComments, xmlSecHrefExcC14N,
                                  xmlSecHrefExcC14NWithComments, xmlSecHrefBase64})
    if (xmlStrEqual(algorithm, accepted)) return true;
  return false;
}

bool checkTransforms(xmlNode* reference) {
  bool ok = true;
  for (xmlNode* t = firstElement(reference->children); t != nullptr; t = nextElement(t)) {
    if (!isDSig(t, xmlSecNodeTransforms)) continue;
    for (xmlNode* tr = firstElement(t->children); tr != nullptr; tr = nextElement(tr)) {
      XmlText algorithm(xmlGetProp(tr, xmlSecAttrAlgorithm));
      const char* name = algorithm ? reinterpret_cast<const char*>(algorithm.get()) : "";
      if (algorithm && xmlStrEqual(algorithm.get(), xmlSecHrefXslt))
        ok = fail("Error: the XSLT transform is not supported. ");
      else if (!algorithm || !transformAccepted(algorithm.get()))
        ok = fail("Error: the transform \"%s\" is not accepted. ", name);
    }
  }
  return ok;
}

// A same-document URI as xmlsec reads it: "#xpointer(/)",
// "#xpointer(id('ID'))" or a bare "#ID". xmlsec pastes a bare name into an
// XPointer expression of its own, so the name must be one that cannot end it.
bool sameDocumentFormAccepted(const std::string& fragment) {
  if (fragment == "xpointer(/)") return true;
  std::string name = fragment;
  const std::string open = "xpointer(id(";
  if (fragment.rfind(open, 0) == 0) {
    const std::size_t end = fragment.size();
    if (end < open.size() + 4 || fragment.compare(end - 2, 2, "))") != 0) return false;
    const char quote = fragment[open.size()];
    if ((quote != '\'' && quote != '"') || fragment[end - 3] != quote) return false;
    name = fragment.substr(open.size() + 1, end - open.size() - 4);
  }
  // Quotes end the literal, parentheses and "^" the XPointer part.
  return !name.empty() && name.find_first_of("'\"()^ \t\r\n") == std::string::npos;
}

bool checkReference(xmlNode* reference) {
  bool ok = true;
  XmlText uri(xmlGetProp(reference, xmlSecAttrURI));
  const char* text = uri ? reinterpret_cast<const char*>(uri.get()) : "";
  if (text[0] != '\0' && text[0] != '#')
    ok = fail("Error: reference URI \"%s\" is not a same-document reference. ", text);
  else if (text[0] == '#' && !sameDocumentFormAccepted(text + 1))
    ok = fail(
        "Error: reference URI \"%s\" is not accepted; only \"#ID\", \"#xpointer(/)\" and "
        "\"#xpointer(id('ID'))\" are. ",
        text);
  ok = checkMethod(reference, xmlSecNodeDigestMethod) && ok;
  return checkTransforms(reference) && ok;
}

bool checkReferenceList(xmlNode* parent) {
  bool ok = true;
  for (xmlNode* r = firstElement(parent->children); r != nullptr; r = nextElement(r))
    if (isDSig(r, xmlSecNodeReference)) ok = checkReference(r) && ok;
  return ok;
}

}  // namespace

void allowOnlySameDocument(xmlSecDSigCtx* ctx) {
  ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
}

bool checkReferences(xmlNode* signature, bool manifests) {
  // sigpath may select any node; a namespace node in an XPath result is an
  // xmlNs, not an xmlNode, and xmlsec would read past its end.
  if (signature->type != XML_ELEMENT_NODE)
    return fail("Error: the selected node is not an element. ");
  bool ok = true;
  for (xmlNode* child = firstElement(signature->children); child != nullptr;
       child = nextElement(child)) {
    if (isDSig(child, xmlSecNodeSignedInfo)) {
      ok = checkMethod(child, xmlSecNodeSignatureMethod) && ok;
      ok = checkReferenceList(child) && ok;
    } else if (manifests && isDSig(child, xmlSecNodeObject)) {
      for (xmlNode* m = firstElement(child->children); m != nullptr; m = nextElement(m))
        if (isDSig(m, xmlSecNodeManifest)) ok = checkReferenceList(m) && ok;
    }
  }
  return ok;
}

}  // namespace xml

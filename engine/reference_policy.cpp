// The document decides what xmlsec reads and runs, so what it may ask for is
// limited here: references stay inside the document, XSLT (which this xmlsec
// is built without) is refused by name instead of by a lookup failure, and
// MD5 is not accepted as a digest or signature method.
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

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

bool checkTransforms(xmlNode* reference) {
  bool ok = true;
  for (xmlNode* t = firstElement(reference->children); t != nullptr; t = nextElement(t)) {
    if (!isDSig(t, xmlSecNodeTransforms)) continue;
    for (xmlNode* tr = firstElement(t->children); tr != nullptr; tr = nextElement(tr)) {
      XmlText algorithm(xmlGetProp(tr, xmlSecAttrAlgorithm));
      if (algorithm && xmlStrEqual(algorithm.get(), xmlSecHrefXslt))
        ok = fail("Error: the XSLT transform is not supported. ");
    }
  }
  return ok;
}

bool checkReference(xmlNode* reference) {
  bool ok = true;
  XmlText uri(xmlGetProp(reference, xmlSecAttrURI));
  if (uri && uri.get()[0] != '\0' && uri.get()[0] != '#')
    ok = fail("Error: reference URI \"%s\" is not a same-document reference. ",
              reinterpret_cast<const char*>(uri.get()));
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

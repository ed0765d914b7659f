// xml::sign: fills the document's signature template through xmlsec, with a
// PEM key pair or, for "cryptopro", with the placeholder pair whose values
// signWithCPro then replaces.
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include "engine/xml.h"

namespace xml {
namespace {

bool loadPemKey(xmlSecDSigCtx* ctx, const std::string& keyFile, const std::string& pwd,
                const std::string& certFile) {
  Key key = loadKeyFile(keyFile, xmlSecKeyDataFormatPem, pwd.c_str());
  if (!key) return fail("Error: failed to load private pem key from \"%s\". ", keyFile.c_str());
  if (!attachCertFile(key.get(), certFile))
    return fail("Error: failed to load pem certificate \"%s\". ", certFile.c_str());
  if (!certificatesMatchKey(key.get()))
    return fail("Error: the private key \"%s\" does not match the certificate \"%s\". ",
                keyFile.c_str(), certFile.c_str());
  ctx->signKey = key.release();  // the context owns the key from here
  return true;
}

bool loadPlaceholderKey(xmlSecDSigCtx* ctx) {
  Key key = loadDumbKey();
  if (!key) return fail("Error: failed to load private pem key from dumb key.");
  if (!attachDumbCert(key.get())) return fail("Error: failed to load dumb certificate. ");
  ctx->signKey = key.release();  // the context owns the key from here
  return true;
}

// The signed document keeps its declared encoding when that is
// ASCII-compatible. A UTF-16 document is written in UTF-8 with its
// declaration saying so: the caller reads the answer as lines of an
// ASCII-compatible text, and the signature, made over canonical UTF-8, stays
// valid.
bool serialise(xmlDoc* doc, std::string& out) {
  const char* declared = reinterpret_cast<const char*>(doc->encoding);
  const char* encoding =
      declared != nullptr && !asciiCompatibleEncoding(declared) ? "UTF-8" : nullptr;
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &text, &size, encoding, 0);
  XmlText owned(text);
  if (!owned || size <= 0) return false;
  out.assign(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(size));
  return true;
}

bool signDocument(ParamMap& params, const std::string& cert, const std::string& pwd) {
  RequestDocument request;
  if (!loadRequestDocument(params, "Error: unable to parse file. ", request)) return false;
  xmlNode* signature = request.signature;

  DSigCtx ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) return fail("Error: failed to create signature context. ");
  const bool manifests = manifestsProcessed(params);
  if (!manifests) ctx->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
  allowOnlySameDocument(ctx.get());

  const bool cryptopro = params["provider"] == "cryptopro";
  if (cryptopro) {
    ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES |
                  XMLSEC_DSIG_FLAGS_STORE_MANIFEST_REFERENCES | XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
    if (!loadPlaceholderKey(ctx.get())) return false;
  } else if (!loadPemKey(ctx.get(), params["key"], pwd, cert)) {
    return false;
  }

  if (!checkReferences(signature, manifests) || xmlSecDSigCtxSign(ctx.get(), signature) < 0)
    return fail("Error: signature failed. ");

  if (cryptopro) {
    const std::string& agent = params["cpagent"];
    const std::string& store = params["store"];
    if (signWithCPro(ctx.get(), request.found->nodesetval, cert, pwd, store, agent) != 0)
      return false;
  }
  return serialise(request.doc.get(), params["out"]);
}

}  // namespace

bool sign(ParamMap& params) {
  const std::string cert = params["cert"];
  const std::string pwd = params["pwd"];
  const bool signedOk = signDocument(params, cert, pwd);
  if (params["out"].empty()) params["out"] = getErrors();
  return signedOk;
}

}  // namespace xml

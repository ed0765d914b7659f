// xml::sign: fills the document's signature template through xmlsec, with a
// PEM key pair or, for "cryptopro", with the placeholder pair whose values
// signWithCPro then replaces.
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include "engine/xml.h"

namespace xml {
namespace {

// What signing adds to a template at most, as a rule: digests, the
// signature value and a certificate.
constexpr std::size_t kSignatureRoom = 16384;

bool loadPemKey(xmlSecDSigCtx* ctx, const std::string& keyFile, const std::string& pwd,
                const std::string& certFile) {
  Key key = loadKeyFile(keyFile, xmlSecKeyDataFormatPem, pwd.c_str());
  if (!key) return fail("Error: failed to load private pem key from \"%s\". ", keyFile.c_str());
  if (certificateUsesGost(certFile) && !useGostEngine()) return false;
  if (!attachCertFile(key.get(), certFile))
    return fail("Error: failed to load pem certificate \"%s\". ", certFile.c_str());
  if (!certificatesMatchKey(key.get()))
    return fail("Error: the private key \"%s\" does not match the certificate \"%s\". ",
                keyFile.c_str(), certFile.c_str());
  ctx->signKey = key.release();  // the context owns the key from here
  return true;
}

bool loadPlaceholderKey(xmlSecDSigCtx* ctx, Placeholder which) {
  Key key = loadDumbKey(which);
  if (!key) return fail("Error: failed to load private pem key from dumb key.");
  if (!attachDumbCert(key.get(), which)) return fail("Error: failed to load dumb certificate. ");
  ctx->signKey = key.release();  // the context owns the key from here
  return true;
}

bool signDocument(ParamMap& params, const std::string& cert, const std::string& pwd) {
  // The signed document is about as long as the template it fills.
  const std::size_t sizeHint = params["in"].size() + kSignatureRoom;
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
    if (!loadPlaceholderKey(ctx.get(), placeholderFor(signature))) return false;
  } else if (!loadPemKey(ctx.get(), params["key"], pwd, cert)) {
    return false;
  }

  if (signatureUsesGost(signature) && !useGostEngine()) return false;
  if (!checkReferences(signature, manifests) || xmlSecDSigCtxSign(ctx.get(), signature) < 0)
    return fail("Error: signature failed. ");

  if (cryptopro) {
    const std::string& agent = params["cpagent"];
    const std::string& store = params["store"];
    if (signWithCPro(ctx.get(), request.found->nodesetval, cert, pwd, store, agent) != 0)
      return false;
  }
  return serialiseDocument(request.doc.get(), params["out"], sizeHint);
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

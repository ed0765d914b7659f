// xml::verify: checks the document's signature with the certificate the
// caller names (PEM provider), or lets xmlsec check the references with the
// placeholder certificate and the GOST back end check the signature value
// ("cryptopro").
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include "engine/xml.h"

namespace xml {
namespace {

// What xmlsec said about a signature: a negative return means it could not
// be processed at all, which is not the same as processed and not valid.
enum class Verdict { valid, invalid, unverifiable };

// A keys manager with a simple key store and nothing else. The one
// verification key is handed to the signature context, which then never asks
// the manager for a key or a certificate chain; the default manager's X.509
// store would load the system's whole CA bundle only to go unused.
int initKeysManager(xmlSecKeysMngr* mngr) {
  xmlSecKeyStore* store = xmlSecKeyStoreCreate(xmlSecSimpleKeysStoreId);
  if (store == nullptr) return -1;
  if (xmlSecKeysMngrAdoptKeysStore(mngr, store) < 0) {
    xmlSecKeyStoreDestroy(store);
    return -1;
  }
  mngr->getKey = xmlSecKeysMngrGetKey;
  return 0;
}

Verdict runXmlsec(xmlSecDSigCtx* ctx, xmlNode* signature) {
  if (xmlSecDSigCtxVerify(ctx, signature) < 0) return Verdict::unverifiable;
  return ctx->status == xmlSecDSigStatusSucceeded ? Verdict::valid : Verdict::invalid;
}

bool verifyDocument(ParamMap& params) {
  RequestDocument request;
  if (!loadRequestDocument(params, "Could not parse input message. ", request)) return false;
  xmlNode* signature = request.signature;

  KeysMngr mngr(xmlSecKeysMngrCreate());
  if (!mngr) return fail("Error: failed to create keys manager. ");
  if (initKeysManager(mngr.get()) < 0) return fail("Error: failed to initialize keys manager. ");

  const bool cryptopro = params["provider"] == "cryptopro";
  const std::string& cert = params["cert"];
  Key key;
  if (cryptopro) {
    key = loadDumbCert(placeholderFor(signature));
    if (!key) return fail("Error: can not load dumb certificate. ");
  } else {
    if (certificateUsesGost(cert) && !useGostEngine()) return false;
    key = loadKeyFile(cert, xmlSecKeyDataFormatCertPem, nullptr);
    if (!key) return fail("Error: can not load certificate. ");
  }
  // The signature is checked with this key only: handed to the context as
  // its key, it keeps xmlsec from reading any key material out of KeyInfo.
  Key verificationKey(xmlSecKeyDuplicate(key.get()));
  if (!verificationKey || xmlSecOpenSSLAppDefaultKeysMngrAdoptKey(mngr.get(), key.get()) < 0)
    return fail("Error: failed to add the verification key to the keys manager. ");
  key.release();  // the keys manager owns the key from here

  DSigCtx ctx(xmlSecDSigCtxCreate(mngr.get()));
  if (!ctx) return fail("Error: failed to create signature context. ");
  // The GOST back end checks the signature over the canonical SignedInfo,
  // which xmlsec then keeps; nothing else is kept (the references' canonical
  // bytes would be a second copy of a big document).
  if (cryptopro) ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
  const bool manifests = manifestsProcessed(params);
  if (!manifests) ctx->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
  allowOnlySameDocument(ctx.get());
  ctx->signKey = verificationKey.release();  // the context owns its copy from here

  if (signatureUsesGost(signature) && !useGostEngine()) return false;
  const Verdict verdict = checkReferences(signature, manifests) ? runXmlsec(ctx.get(), signature)
                                                                : Verdict::unverifiable;
  if (verdict == Verdict::unverifiable) return fail("Error: signature verify. ");
  if (!cryptopro) return verdict == Verdict::valid || fail("Error: signature is INVALID. ");

  // xmlsec's own status cannot succeed with the placeholder key; what it
  // reported on the way is not part of the answer.
  clearErrors();
  return verifyWithCPro(ctx.get(), cert, params["store"], params["cpagent"]) == 0;
}

}  // namespace

bool verify(ParamMap& params) {
  const bool valid = verifyDocument(params);
  if (!valid) params["out"] = getErrors();
  return valid;
}

}  // namespace xml

// GOST check on verifying: xmlsec has checked the references and kept the
// canonical SignedInfo; the signature value is checked by cpgostext.
#include <xmlsec/buffer.h>

#include "base/byte_order.h"
#include "codec/base64.h"
#include "engine/xml.h"
#include "gost/cpgostext.h"

namespace xml {

int verifyWithCPro(xmlSecDSigCtx* ctx, const std::string& cert, const std::string& store,
                   const std::string& cpagent) {
  XmlText content(xmlNodeGetContent(ctx->signValueNode));
  const std::string encoded = content ? reinterpret_cast<const char*>(content.get()) : "";
  const std::string signature = zx::reverseBytes(base64decode(encoded));

  // xmlsec stops before canonicalising SignedInfo at the first reference
  // whose digest does not match, so no data here means altered content.
  xmlSecBuffer* signedInfo = xmlSecDSigCtxGetPreSignBuffer(ctx);
  if (signedInfo == nullptr || xmlSecBufferGetData(signedInfo) == nullptr) {
    errorFunc(nullptr, "Can't get presigned text.");
    return -1;
  }
  const std::string data(reinterpret_cast<const char*>(xmlSecBufferGetData(signedInfo)),
                         xmlSecBufferGetSize(signedInfo));

  std::string error;
  if (cpgostext::Verify(cpagent, store, cert, data, signature, error) != 0) {
    errorFunc(nullptr, "%s", error.c_str());
    return -1;
  }
  return 0;
}

}  // namespace xml

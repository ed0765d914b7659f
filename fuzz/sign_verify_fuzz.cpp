// Whatever the program signs, it must verify: a document signed without
// complaint that then fails verification with the same key pair is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/xml.h"
#include "fuzz/harness.h"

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
  if (xml::verify(verifying)) return 0;
  std::fprintf(stderr, "signed output does not verify:\n%s\n--- signed document:\n%s\n",
               verifying["out"].c_str(), signing["out"].c_str());
  std::abort();
}

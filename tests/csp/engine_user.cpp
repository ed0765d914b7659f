// A program that uses the provider the way zandrix-crypt does: with OpenSSL's
// GOST engine loaded and made the default by the caller first ("preloaded"),
// or not at all. Prints the digest of "abc"; anything else on standard
// output is a fault.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>

#include <cstdio>
#include <cstring>

#include "zandrix/cryptoapi.h"

int main(int argc, char** argv) {
  const bool preload = argc > 1 && std::strcmp(argv[1], "preloaded") == 0;
  if (preload) {
    ENGINE* e = ENGINE_by_id("gost");
    if (e == nullptr || !ENGINE_init(e) || !ENGINE_set_default(e, ENGINE_METHOD_ALL)) return 2;
    ENGINE_finish(e);
    ENGINE_free(e);
  }
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  BYTE value[32];
  DWORD length = sizeof value;
  if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT) ||
      !CryptCreateHash(prov, CALG_GR3411, 0, 0, &hash) ||
      !CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0) ||
      !CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0)) {
    std::fprintf(stderr, "error %x\n", GetLastError());
    return 1;
  }
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  if (!preload) {
    // And the engine as a caller loads it after the provider did.
    ENGINE* e = ENGINE_by_id("gost");
    if (e == nullptr || !ENGINE_init(e) || !ENGINE_set_default(e, ENGINE_METHOD_ALL)) return 3;
    ENGINE_finish(e);
    ENGINE_free(e);
  }
  for (DWORD i = 0; i < length; ++i) std::printf("%02x", value[i]);
  std::printf("\n");
  return 0;
}

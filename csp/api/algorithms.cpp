/*
 * Maps between CryptoAPI algorithm identifiers, GOST digests, key kinds and provider types. Each
 * provider type and digest gets a level, and a type serves a digest whose level is not above its
 * own. So a 2012-512 provider also computes 2012-256 and 94 digests.
 */
#include "api/algorithms.h"

#include "core/error.h"

namespace zxcsp {

namespace {
// 0 for GOST R 34.11-94 and 2001 keys, 1 for the 256-bit 2012 ones, 2 for
// the 512-bit ones; a provider type serves every level up to its own.
int level(gost::Digest digest) {
  // Any digest other than the two named ones counts as level 2.
  return digest == gost::Digest::r3411_94 ? 0 : digest == gost::Digest::r3411_2012_256 ? 1 : 2;
}
int level(DWORD type) {
  // Unlisted types fall to level 0, the same as PROV_GOST_2001_DH.
  return type == PROV_GOST_2012_512 ? 2 : type == PROV_GOST_2012_256 ? 1 : 0;
}
}  // namespace

bool knownProviderType(DWORD type) {
  return type == PROV_GOST_2001_DH || type == PROV_GOST_2012_256 || type == PROV_GOST_2012_512;
}

gost::Digest digestOfAlgId(ALG_ID algid) {
  switch (algid) {
    case CALG_GR3411:
      return gost::Digest::r3411_94;
    case CALG_GR3411_2012_256:
      return gost::Digest::r3411_2012_256;
    case CALG_GR3411_2012_512:
      return gost::Digest::r3411_2012_512;
    default:
      // Any other identifier, a non-GOST hash included, raises NTE_BAD_ALGID for the caller's
      // guard to report.
      throwCspError(NTE_BAD_ALGID);
  }
}

ALG_ID algIdOf(gost::Digest digest) {
  switch (digest) {
    case gost::Digest::r3411_2012_256:
      return CALG_GR3411_2012_256;
    case gost::Digest::r3411_2012_512:
      return CALG_GR3411_2012_512;
    case gost::Digest::r3411_94:
      break;
  }
  return CALG_GR3411;
}

bool serves(DWORD type, gost::Digest digest) { return level(digest) <= level(type); }

// Support for a key kind is decided by the digest that kind uses.
bool serves(DWORD type, gost::KeyKind kind) { return serves(type, gost::digestOf(kind)); }

DWORD providerTypeOf(gost::KeyKind kind) {
  switch (kind) {
    case gost::KeyKind::r3410_2012_256:
      return PROV_GOST_2012_256;
    case gost::KeyKind::r3410_2012_512:
      return PROV_GOST_2012_512;
    case gost::KeyKind::r3410_2001:
      break;
  }
  return PROV_GOST_2001_DH;
}

}  // namespace zxcsp

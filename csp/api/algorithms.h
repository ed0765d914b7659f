#pragma once
// Which algorithm identifiers and key kinds each provider type serves.
#include "core/gost.h"
#include "zandrix/cryptoapi.h"

namespace zxcsp {

// True for the three GOST provider types.
bool knownProviderType(DWORD type);
// The hash of a CALG_GR3411* identifier; throws CspError{NTE_BAD_ALGID} for
// any other.
gost::Digest digestOfAlgId(ALG_ID algid);
ALG_ID algIdOf(gost::Digest digest);
// Whether a provider of `type` computes `digest` / holds keys of `kind`.
bool serves(DWORD type, gost::Digest digest);
bool serves(DWORD type, gost::KeyKind kind);
// The provider type of a key container holding a key of `kind`.
DWORD providerTypeOf(gost::KeyKind kind);

}  // namespace zxcsp

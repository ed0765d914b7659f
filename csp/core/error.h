#pragma once
// Failures inside the provider travel as CspError up to the C interface,
// which turns the code into the thread's last error and FALSE (or null);
// no exception crosses the C interface. The store tool's administration
// layer (store_admin.h) throws AdminError with its message instead.
#include <string>

#include "zandrix/cryptoapi.h"

namespace zxcsp {

struct CspError {
  DWORD code;
};

// Throws CspError{code} after discarding OpenSSL's pending errors, so that
// they never reach a later, unrelated caller.
[[noreturn]] void throwCspError(DWORD code);

// Our text for a CryptoAPI error code, or nullptr when there is none.
const char* errorText(DWORD code);

}  // namespace zxcsp

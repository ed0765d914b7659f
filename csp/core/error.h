#pragma once
// Failures inside the provider travel as CspError up to the C interface,
// which turns the code into the thread's last error.
#include <string>

#include "zandrix/cryptoapi.h"

namespace zxcsp {

struct CspError {
  DWORD code;
};

// Throws CspError{code} after discarding OpenSSL's pending errors, so that
// they never reach a later, unrelated caller.
[[noreturn]] void fail(DWORD code);

// Our text for a CryptoAPI error code, or nullptr when there is none.
const char* errorText(DWORD code);

}  // namespace zxcsp

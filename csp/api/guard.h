#pragma once
// Runs the body of a C interface function: exceptions become the thread's
// last error and the failure value, and OpenSSL's error queue is drained
// either way.
#include <openssl/err.h>

#include <new>
#include <system_error>

#include "core/error.h"

namespace zxcsp {

void setLastError(DWORD code);
DWORD errorForErrno(int err);

template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  DWORD code = NTE_FAIL;
  try {
    R result = body();
    ERR_clear_error();
    return result;
  } catch (const CspError& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    code = NTE_NO_MEMORY;
  } catch (const std::system_error& e) {
    code = errorForErrno(e.code().value());
  } catch (...) {
  }
  ERR_clear_error();
  setLastError(code);
  return failure;
}

// For BOOL functions whose body returns nothing.
template <class F>
BOOL guardedBool(F&& body) noexcept {
  return guarded(FALSE, [&] {
    body();
    return TRUE;
  });
}

}  // namespace zxcsp

// GetLastError, SetLastError, FormatMessageA, LocalFree.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "api/guard.h"

namespace zxcsp {

namespace {
// Each thread keeps its own error code; it starts at ERROR_SUCCESS and changes only through the
// set calls.
thread_local DWORD lastError = ERROR_SUCCESS;
}

void setLastError(DWORD code) { lastError = code; }

// Maps errno values from failed system calls to Win32 codes; anything not listed becomes NTE_FAIL.
DWORD errorForErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return NTE_FAIL;
  }
}

}  // namespace zxcsp

extern "C" {

DWORD GetLastError(void) { return zxcsp::lastError; }

void SetLastError(DWORD dwErrCode) { zxcsp::lastError = dwErrCode; }

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  (void)dwLanguageId;
  (void)Arguments;
  // Only system message lookup is supported; the source, language and inserts are ignored.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || lpBuffer == nullptr) {
    zxcsp::setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = zxcsp::errorText(dwMessageId);
  if (text == nullptr) {
    zxcsp::setLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(text);
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // lpBuffer is really an LPSTR*; LocalFree releases the text.
    auto* copy = static_cast<char*>(std::malloc(length + 1 > nSize ? length + 1 : nSize));
    if (copy == nullptr) {
      zxcsp::setLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(copy, text, length + 1);
    *reinterpret_cast<LPSTR*>(lpBuffer) = copy;
  } else {
    // The buffer must hold the text plus its terminating NUL.
    if (nSize < length + 1) {
      zxcsp::setLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(lpBuffer, text, length + 1);
  }
  // The count excludes the NUL; a return of 0 with the last error set means failure.
  return static_cast<DWORD>(length);
}

// Pairs with the allocating branch of FormatMessageA, which uses malloc, and always returns null.
HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

}  // extern "C"

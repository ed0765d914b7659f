/*
 * Raises provider failures as CspError after emptying OpenSSL's error queue, and gives a fixed
 * English text for CryptoAPI error codes. The texts sit in one table of code and text pairs
 * searched in order; the pair count is part of the array's type, so an added entry means raising
 * it too. Codes without an entry give nullptr rather than a generic text.
 */
#include "core/error.h"

#include <openssl/err.h>

#include <array>
#include <utility>

namespace zxcsp {

// Runs for every CspError thrown this way, so the queue is empty even for failures OpenSSL took no
// part in.
void throwCspError(DWORD code) {
  ERR_clear_error();
  throw CspError{code};
}

namespace {

// The first entry with a matching code wins, so a code listed twice shows only its first text.
constexpr std::array<std::pair<DWORD, const char*>, 34> kTexts{{
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The store or file does not exist."},
    {ERROR_ACCESS_DENIED, "Access to the store or key container is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the text."},
    {ERROR_INVALID_NAME, "The store name is not valid."},
    {ERROR_MORE_DATA, "The buffer is too small for the data; the needed length was returned."},
    {ERROR_MR_MID_NOT_FOUND, "There is no text for this message number."},
    {E_INVALIDARG, "One or more arguments are not valid."},
    {NTE_BAD_UID, "The provider handle is not valid."},
    {NTE_BAD_HASH, "The hash object is not valid."},
    {NTE_BAD_KEY, "The key is not valid for this operation."},
    {NTE_BAD_LEN, "The length is not valid."},
    {NTE_BAD_DATA, "The data are not valid."},
    {NTE_BAD_SIGNATURE, "The signature is not valid."},
    {NTE_BAD_ALGID, "The algorithm is not supported."},
    {NTE_BAD_FLAGS, "The flags are not valid."},
    {NTE_BAD_TYPE, "The parameter type is not supported."},
    {NTE_BAD_HASH_STATE, "The hash object is already finished."},
    {NTE_NO_KEY, "The provider holds no key for this operation."},
    {NTE_NO_MEMORY, "The provider ran out of memory."},
    {NTE_BAD_PROV_TYPE, "The provider type is not supported."},
    {NTE_BAD_KEYSET, "The key container does not exist."},
    {NTE_PROV_TYPE_NOT_DEF, "The provider type is not defined."},
    {NTE_KEYSET_ENTRY_BAD, "The key container is damaged."},
    {NTE_PROVIDER_DLL_FAIL, "The GOST cryptography module could not be loaded."},
    {NTE_FAIL, "The cryptographic operation failed."},
    {CRYPT_E_BAD_ENCODE, "The certificate is not correctly encoded."},
    {CRYPT_E_NOT_FOUND, "Cannot find object or property."},
    {CRYPT_E_NO_KEY_PROPERTY, "The certificate has no private key."},
    {CRYPT_E_INVALID_X500_STRING, "The X.500 name string is not valid."},
    {SCARD_W_WRONG_CHV, "The PIN is wrong."},
}};

}  // namespace

// A linear search over the table; unknown codes give nullptr, which callers must handle.
const char* errorText(DWORD code) {
  for (const auto& [c, text] : kTexts) {
    if (c == code) return text;
  }
  return nullptr;
}

}  // namespace zxcsp

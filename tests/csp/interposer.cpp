/*
 * Replaces the provider's API functions with same-named `extern "C"` wrappers, so the back end's
 * calls reach these first. Each wrapper logs one entry into `calls()` with its telling arguments,
 * then asks `failing` whether to refuse. If not, it forwards to the next definition found through
 * `dlsym(RTLD_NEXT)`. On success, acquire calls add one to `alive()` and release calls subtract
 * one. `failCall` arms a single fault and `reset` clears the fault, the log and the counts, so
 * tests reset before each run.
 */
#include "interposer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace interposer {

namespace {

// `nth` counts from 1 among calls of `function` only. `seen` counts those calls. `code` becomes
// the last error of the failing call.
struct Fault {
  std::string function;
  int nth = 0;
  DWORD code = 0;
  int seen = 0;
};
std::optional<Fault> fault;

template <class F>
F next(const char* name) {
  // `RTLD_NEXT` finds the definition after this object in lookup order, which is the real
  // provider's. Without it the wrapper would call itself.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "interposer: %s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

std::string hexOf(unsigned long value) {
  char buf[32];
  // Lowercase hex with no prefix, so 0x10001 logs as "10001".
  std::snprintf(buf, sizeof buf, "%lx", value);
  return buf;
}

// True when this call is the one to fail; the last error is then set.
bool failing(const char* function) {
  // `seen` keeps rising after the match, so exactly one call fails and later calls of the same
  // function pass. Because logging comes first, the refused call still appears in `calls()`.
  if (!fault || fault->function != function || ++fault->seen != fault->nth) return false;
  SetLastError(fault->code);
  return true;
}

void log(std::string entry) { calls().push_back(std::move(entry)); }

// The first use of a kind creates its entry at zero.
void count(const char* kind, int delta) { alive()[kind] += delta; }

const char* findName(DWORD type) {
  switch (type) {
    case CERT_FIND_SHA1_HASH:
      return "SHA1";
    case CERT_FIND_CERT_ID:
      return "CERT_ID";
    case CERT_FIND_SUBJECT_STR_A:
      return "SUBJECT";
    default:
      return "OTHER";
  }
}

}  // namespace

// A function-local static is built on first use, so the log exists whenever a wrapper first runs.
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

std::map<std::string, int>& alive() {
  static std::map<std::string, int> counts;
  return counts;
}

// Zero means every kind balances only if no kind is negative. For example, {hash: 1, key: -1} also
// sums to 0.
int totalAlive() {
  int total = 0;
  for (const auto& [kind, n] : alive()) total += n;
  return total;
}

void failCall(const std::string& function, int nth, DWORD code) {
  // Replaces any earlier fault and restarts its count.
  fault = Fault{function, nth, code, 0};
}

void reset() {
  fault.reset();
  calls().clear();
  alive().clear();
}

}  // namespace interposer

using namespace interposer;

// The static makes each wrapper look up its real function once, on its first call.
#define NEXT(fn) static const auto next_##fn = next<decltype(&fn)>(#fn)

extern "C" {

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags) {
  NEXT(CryptAcquireContextA);
  log("CryptAcquireContextA " + std::string(szContainer ? szContainer : "null") + " " +
      std::string(szProvider ? szProvider : "null") + " " + std::to_string(dwProvType) + " " +
      hexOf(dwFlags));
  // A refused call returns before the real one, so no handle exists and none is counted.
  if (failing("CryptAcquireContextA")) return FALSE;
  const BOOL ok = next_CryptAcquireContextA(phProv, szContainer, szProvider, dwProvType, dwFlags);
  if (ok) count("provider", 1);
  return ok;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  NEXT(CryptReleaseContext);
  // The release wrappers do not call `failing`, so `failCall` on them never triggers. The count
  // drops only when the real release succeeds.
  log("CryptReleaseContext " + hexOf(dwFlags));
  const BOOL ok = next_CryptReleaseContext(hProv, dwFlags);
  if (ok) count("provider", -1);
  return ok;
}

BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  NEXT(CryptSetProvParam);
  log("CryptSetProvParam " + std::to_string(dwParam) + " " + hexOf(dwFlags));
  if (failing("CryptSetProvParam")) return FALSE;
  return next_CryptSetProvParam(hProv, dwParam, pbData, dwFlags);
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash) {
  NEXT(CryptCreateHash);
  log("CryptCreateHash " + hexOf(Algid) + " " + hexOf(hKey) + " " + hexOf(dwFlags));
  if (failing("CryptCreateHash")) return FALSE;
  const BOOL ok = next_CryptCreateHash(hProv, Algid, hKey, dwFlags, phHash);
  if (ok) count("hash", 1);
  return ok;
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  NEXT(CryptSetHashParam);
  log("CryptSetHashParam " + std::to_string(dwParam) + " " + reinterpret_cast<const char*>(pbData) +
      " " + hexOf(dwFlags));
  if (failing("CryptSetHashParam")) return FALSE;
  return next_CryptSetHashParam(hHash, dwParam, pbData, dwFlags);
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  NEXT(CryptHashData);
  log("CryptHashData " + std::to_string(dwDataLen) + " " + hexOf(dwFlags));
  if (failing("CryptHashData")) return FALSE;
  return next_CryptHashData(hHash, pbData, dwDataLen, dwFlags);
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
  NEXT(CryptGetHashParam);
  // The logged length is the caller's buffer size before the call, not the length returned.
  log("CryptGetHashParam " + std::to_string(dwParam) + " " + std::to_string(*pdwDataLen) + " " +
      hexOf(dwFlags));
  if (failing("CryptGetHashParam")) return FALSE;
  return next_CryptGetHashParam(hHash, dwParam, pbData, pdwDataLen, dwFlags);
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
  NEXT(CryptDestroyHash);
  log("CryptDestroyHash");
  const BOOL ok = next_CryptDestroyHash(hHash);
  if (ok) count("hash", -1);
  return ok;
}

BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen) {
  NEXT(CryptSignHashA);
  // "buffer" or "null" tells a signing call from a size query, which passes no signature buffer.
  // The length logged is the incoming one.
  log("CryptSignHashA " + std::to_string(dwKeySpec) + " " + (szDescription ? "desc" : "null") +
      " " + hexOf(dwFlags) + " " + (pbSignature ? "buffer" : "null") + " " +
      std::to_string(*pdwSigLen));
  if (failing("CryptSignHashA")) return FALSE;
  return next_CryptSignHashA(hHash, dwKeySpec, szDescription, dwFlags, pbSignature, pdwSigLen);
}

BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                           HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags) {
  NEXT(CryptVerifySignatureA);
  log("CryptVerifySignatureA " + std::to_string(dwSigLen) + " " +
      (szDescription ? "desc" : "null") + " " + hexOf(dwFlags));
  if (failing("CryptVerifySignatureA")) return FALSE;
  return next_CryptVerifySignatureA(hHash, pbSignature, dwSigLen, hPubKey, szDescription, dwFlags);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey) {
  NEXT(CryptImportPublicKeyInfo);
  // The algorithm OID shows which public key type the back end imported.
  log("CryptImportPublicKeyInfo " + hexOf(dwCertEncodingType) + " " + pInfo->Algorithm.pszObjId);
  if (failing("CryptImportPublicKeyInfo")) return FALSE;
  const BOOL ok = next_CryptImportPublicKeyInfo(hCryptProv, dwCertEncodingType, pInfo, phKey);
  if (ok) count("key", 1);
  return ok;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  NEXT(CryptDestroyKey);
  log("CryptDestroyKey");
  const BOOL ok = next_CryptDestroyKey(hKey);
  if (ok) count("key", -1);
  return ok;
}

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara) {
  NEXT(CertOpenStore);
  std::string name;
  // The store name is read as a wide string. Characters at or above 0x80 become '?', so L"My" logs
  // as "My".
  for (const wchar_t* w = static_cast<const wchar_t*>(pvPara); *w != L'\0'; ++w) {
    name.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
  }
  // The store provider is logged by its pointer value, because it is usually a predefined constant
  // rather than a text name.
  log("CertOpenStore " + hexOf(reinterpret_cast<ULONG_PTR>(lpszStoreProvider)) + " " +
      hexOf(dwEncodingType) + " " + hexOf(hCryptProv) + " " + hexOf(dwFlags) + " " + name);
  if (failing("CertOpenStore")) return nullptr;
  HCERTSTORE store =
      next_CertOpenStore(lpszStoreProvider, dwEncodingType, hCryptProv, dwFlags, pvPara);
  if (store != nullptr) count("store", 1);
  return store;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  NEXT(CertCloseStore);
  log("CertCloseStore " + hexOf(dwFlags));
  const BOOL ok = next_CertCloseStore(hCertStore, dwFlags);
  // Closing a null store changes no count.
  if (ok && hCertStore != nullptr) count("store", -1);
  return ok;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  NEXT(CertFindCertificateInStore);
  std::string detail;
  // The detail depends on the find type. It is the subject text, the hash blob length (20 for a
  // SHA-1 thumbprint), or the CERT_ID choice with the serial length. Other types log "OTHER" with
  // no detail.
  if (dwFindType == CERT_FIND_SUBJECT_STR_A) {
    detail = static_cast<const char*>(pvFindPara);
  } else if (dwFindType == CERT_FIND_SHA1_HASH) {
    detail = std::to_string(static_cast<const CRYPT_HASH_BLOB*>(pvFindPara)->cbData);
  } else if (dwFindType == CERT_FIND_CERT_ID) {
    const auto* id = static_cast<const CERT_ID*>(pvFindPara);
    detail = std::to_string(id->dwIdChoice) + " " +
             std::to_string(id->IssuerSerialNumber.SerialNumber.cbData);
  }
  log("CertFindCertificateInStore " + hexOf(dwCertEncodingType) + " " + hexOf(dwFindFlags) + " " +
      findName(dwFindType) + " " + detail + (pPrevCertContext ? " prev" : ""));
  // This wrapper never consults `failing`. Each certificate it returns counts as alive.
  PCCERT_CONTEXT found = next_CertFindCertificateInStore(
      hCertStore, dwCertEncodingType, dwFindFlags, dwFindType, pvFindPara, pPrevCertContext);
  if (found != nullptr) count("certificate", 1);
  return found;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  NEXT(CertFreeCertificateContext);
  log("CertFreeCertificateContext");
  const BOOL ok = next_CertFreeCertificateContext(pCertContext);
  if (ok && pCertContext != nullptr) count("certificate", -1);
  return ok;
}

BOOL CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void* pvReserved,
                    BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError) {
  NEXT(CertStrToNameA);
  // "buffer" or "null" tells encoding from a size query. " error" appears when the caller asks for
  // the error position.
  log("CertStrToNameA " + hexOf(dwCertEncodingType) + " " + pszX500 + " " + hexOf(dwStrType) + " " +
      (pbEncoded ? "buffer" : "null") + (ppszError ? " error" : ""));
  if (failing("CertStrToNameA")) return FALSE;
  return next_CertStrToNameA(dwCertEncodingType, pszX500, dwStrType, pvReserved, pbEncoded,
                             pcbEncoded, ppszError);
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  NEXT(CryptAcquireCertificatePrivateKey);
  log("CryptAcquireCertificatePrivateKey " + hexOf(dwFlags) +
      (pfCallerFreeProvOrNCryptKey ? " callerfree" : ""));
  if (failing("CryptAcquireCertificatePrivateKey")) return FALSE;
  const BOOL ok =
      next_CryptAcquireCertificatePrivateKey(pCert, dwFlags, pvParameters, phCryptProvOrNCryptKey,
                                             pdwKeySpec, pfCallerFreeProvOrNCryptKey);
  // A successful call counts as a provider whether or not the caller is told to free it.
  if (ok) count("provider", 1);
  return ok;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  NEXT(FormatMessageA);
  log("FormatMessageA " + hexOf(dwFlags) + " " + hexOf(dwMessageId) + " " +
      std::to_string(dwLanguageId) + " " + std::to_string(nSize));
  const DWORD n =
      next_FormatMessageA(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
  // Only a non-empty message counts. It is paired with `LocalFree` below.
  if (n > 0) count("text", 1);
  return n;
}

HLOCAL LocalFree(HLOCAL hMem) {
  NEXT(LocalFree);
  log(std::string("LocalFree") + (hMem ? "" : " null"));
  // Any non-null handle lowers the text count, whatever allocated it.
  if (hMem != nullptr) count("text", -1);
  return next_LocalFree(hMem);
}

}  // extern "C"

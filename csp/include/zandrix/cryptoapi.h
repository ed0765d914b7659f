/*
 * CryptoAPI-style C interface of the GOST crypto provider: the subset of the
 * Win32 CryptoAPI that the in-process GOST back end calls, with the types,
 * structures and constants those calls take (names and values as in the
 * public CryptoAPI documentation).
 *
 * The bundled implementation (libzx_csp) keeps the current user's certificate
 * stores and key containers in files under the home directory; any library
 * with the same interface can be linked instead.
 *
 * Conventions, as in CryptoAPI:
 *  - BOOL functions return nonzero on success; on failure they return FALSE
 *    and set the thread's last error (GetLastError).
 *  - Integer handles (HCRYPTPROV, HCRYPTHASH, HCRYPTKEY) and HCERTSTORE are
 *    owned by the caller once returned and are released with the matching
 *    CryptReleaseContext, CryptDestroyHash, CryptDestroyKey or CertCloseStore
 *    call; a PCCERT_CONTEXT with CertFreeCertificateContext. A certificate context stays valid
 * after its store is closed.
 *  - Length in/out parameters: with a null buffer the call stores the needed
 *    length; with a too small buffer it fails with ERROR_MORE_DATA and stores
 *    the needed length.
 *  - Byte order: a GOST R 34.11-94 or R 34.11-2012 hash value is delivered
 *    as the digest function computes it; GOST R 34.10-2001 and R 34.10-2012
 *    signatures (64 bytes, 128 for 512-bit keys) are produced and taken in
 *    the reverse of the RFC 4491 order (r then s, each least significant
 *    byte first).
 *  - Provider types: PROV_GOST_2001_DH serves GOST R 34.11-94 and 2001 keys;
 *    PROV_GOST_2012_256 adds GOST R 34.11-2012-256 and 2012 256-bit keys;
 *    PROV_GOST_2012_512 serves all of them. A key's hash must be the one its
 *    kind signs: R 34.11-94 for 2001 keys, R 34.11-2012 of the key's size for
 *    2012 keys.
 */
#ifndef ZANDRIX_CRYPTOAPI_H
#define ZANDRIX_CRYPTOAPI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Basic types */
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint32_t DWORD;
typedef uintptr_t ULONG_PTR;
typedef unsigned int ALG_ID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HLOCAL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Handles */
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void* HCERTSTORE;

/* Blobs */
typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB,
    *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB,
    *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB,
    CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB,
    *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

/* Certificates */
typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;              /* dotted OID text */
  CRYPT_OBJID_BLOB Parameters; /* DER of the parameters, may be empty */
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey; /* contents of the subjectPublicKey BIT STRING */
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber; /* least significant byte first */
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer; /* DER of the Name */
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CERT_ISSUER_SERIAL_NUMBER {
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber; /* least significant byte first */
} CERT_ISSUER_SERIAL_NUMBER, *PCERT_ISSUER_SERIAL_NUMBER;

typedef struct _CERT_ID {
  DWORD dwIdChoice;
  union {
    CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
    CRYPT_HASH_BLOB KeyId;
    CRYPT_HASH_BLOB HashId;
  };
} CERT_ID, *PCERT_ID;

/* Provider types and flags */
#define PROV_GOST_2001_DH 75
#define PROV_GOST_2012_256 80
#define PROV_GOST_2012_512 81
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_SILENT 0x00000040u

/* Algorithms */
#define CALG_GR3411 0x801Eu
#define CALG_GR3411_2012_256 0x8021u
#define CALG_GR3411_2012_512 0x8022u

/* Hash parameters */
#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u
#define HP_OID 0x000Au

/* Provider parameters */
#define PP_KEYEXCHANGE_PIN 32u
#define PP_SIGNATURE_PIN 33u

/* Key specs */
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

/* Encodings */
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

/* Stores */
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002u

/* Certificate search */
#define CERT_FIND_ANY 0x00000000u
#define CERT_FIND_SHA1_HASH 0x00010000u
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_SUBJECT_STR_A 0x00070007u
#define CERT_FIND_CERT_ID 0x00100000u
#define CERT_ID_ISSUER_SERIAL_NUMBER 1u
#define CERT_ID_KEY_IDENTIFIER 2u
#define CERT_ID_SHA1_HASH 3u

/* Name strings */
#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

/* Private keys of certificates */
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u

/* Messages */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

/* Error codes */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MORE_DATA 234u
#define ERROR_MR_MID_NOT_FOUND 317u
#define E_INVALIDARG 0x80070057u
#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_HASH_STATE 0x8009000Cu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_BAD_PROV_TYPE 0x80090014u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_ENTRY_BAD 0x8009001Au
#define NTE_PROVIDER_DLL_FAIL 0x8009001Du
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_FAIL 0x80090020u
#define CRYPT_E_BAD_ENCODE 0x80092002u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_EXISTS 0x80092005u
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define CRYPT_E_INVALID_X500_STRING 0x80092023u
#define SCARD_W_WRONG_CHV 0x8010006Bu

/* Contexts, hashes, signatures */
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
/* PP_KEYEXCHANGE_PIN / PP_SIGNATURE_PIN: pbData is the PIN as a terminated
 * string; a PIN that does not open the key container fails with
 * SCARD_W_WRONG_CHV. */
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash);
/* HP_OID: pbData is the terminated OID text of the hash parameter set; only
 * "1.2.643.2.2.30.1" (CryptoPro) for CALG_GR3411, before any data is hashed.
 * GOST R 34.11-2012 has no parameter sets. */
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen);
/* Fails with NTE_BAD_SIGNATURE when the signature does not verify. */
BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                           HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);

/* Stores and certificates */
/* CERT_STORE_PROV_SYSTEM with CERT_SYSTEM_STORE_CURRENT_USER: pvPara is the
 * store name as a wide-character string. A store that does not exist opens
 * empty unless CERT_STORE_OPEN_EXISTING_FLAG is given. */
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
/* CERT_FIND_SUBJECT_STR_A matches pvFindPara as a case-insensitive substring
 * of the subject's simple name string: the attribute values joined by ", ".
 * A non-null pPrevCertContext is freed and the search continues after it. */
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType, void* pvReserved,
                    BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError);
/* The returned provider is bound to the certificate's key container; the
 * container is opened with the PIN given through CryptSetProvParam (an empty
 * PIN when none was given). */
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);

/* Errors */
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
/* Only FORMAT_MESSAGE_FROM_SYSTEM texts of the codes above. With
 * FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is an LPSTR* that receives a text
 * to be released with LocalFree. Returns the text's length, 0 when there is
 * no text for the code. */
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
#define FormatMessage FormatMessageA
HLOCAL LocalFree(HLOCAL hMem);

#ifdef __cplusplus
}
#endif

#endif /* ZANDRIX_CRYPTOAPI_H */

#pragma once
// In-process GOST back end over the CryptoAPI-style provider interface
// (csp/). Results: 0 on success, -1 on failure with the reason in `error`.
// Exceptions stay inside each operation: its steps raise them and the
// operation turns them into `error` and -1. Byte strings may hold any byte. Signatures are in CryptoAPI byte order
// (the reverse of XML SignatureValue); digests are as the provider gives them.
#include <string>

#include "gost/digest_algorithm.h"

namespace cpgost {

// GOST R 34.11-94 (CryptoPro parameters) digest of `data`, or the
// GOST R 34.11-2012 digest that `algorithm` names.
int Hash(const std::string& data, std::string& digest, std::string& error,
         DigestAlgorithm algorithm = DigestAlgorithm::gostr3411_94);
// GOST R 34.10-2001 or R 34.10-2012 signature of `data` with the key of the
// certificate that `cert` selects in the current user's store `store`,
// container PIN `password`. The key's algorithm decides the digest: GOST
// R 34.11-94 for a 2001 key, R 34.11-2012 of the key's size for a 2012 key.
int Sign(const std::string& store, const std::string& cert, const std::string& password,
         const std::string& data, std::string& signature, std::string& error);
// 0 when `signature` is valid for `data` under the selected certificate's key
// (digest chosen as for Sign). `error` is written only on failure.
int Verify(const std::string& store, const std::string& cert, const std::string& data,
           const std::string& signature, std::string& error);

}  // namespace cpgost

#pragma once
// Sits between the in-process back end (compiled into the test) and the
// provider library: records every call with its telling arguments, counts
// the handles alive, and makes a chosen call fail on request, for the
// failures the real provider cannot be driven into.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zandrix/cryptoapi.h"

namespace interposer {

// Calls since the last reset, for example "CertFindCertificateInStore 10001 SHA1".
std::vector<std::string>& calls();
// Handles acquired and not released, by kind (provider, hash, key, store,
// certificate, text).
std::map<std::string, int>& alive();
int totalAlive();

// The `nth` (from 1) call of `function` fails with `code`.
void failCall(const std::string& function, int nth, DWORD code);
void reset();

}  // namespace interposer

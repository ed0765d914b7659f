#pragma once
// Shared by the provider's tests: a temporary home directory holding the
// stores, the zandrix-csp tool, the fixture keys and small byte helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/io.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace csptest {

inline const std::string kKeys = std::string(ZANDRIX_TEST_DATA) + "/keys";
inline const std::string kTool = std::string(ZANDRIX_BIN_DIR) + "/zandrix-csp";
// The GOST fixture certificate (tests/data/keys/gost.crt).
inline const std::string kGostThumbprint = "5A7EBBA2C2CD49604DAF1AFC7BEED6C25318D53F";
inline const std::string kGostSerial = "20ABB155E605A9DEAC3922187D3DA0751E9D5EB0";
inline const std::string kGostIssuer = "CN=Zandrix Test GOST, O=Example, C=RU";

// The file's contents; empty when it cannot be read.
inline std::string readText(const std::string& path) { return zx::readFile(path).value_or(""); }

inline std::string gostPin() { return readText(kKeys + "/gost.pwd"); }

inline std::string hex(const std::string& bytes) {
  return zx::encodeHex(bytes, zx::kLowerHexDigits);
}
inline std::string unhex(const std::string& text) { return zx::decodeHexDroppingOddLast(text); }

// The shared temporary home ($HOME for its lifetime) with the provider's
// own helpers.
class TempHome : public testsupport::TempHome {
 public:
  std::string storeDir(const std::string& fileName) const {
    return path() + "/.zandrix-csp/stores/" + fileName;
  }

  // Runs zandrix-csp with this home and nothing else in its environment.
  testsupport::ProcessResult tool(std::vector<std::string> args,
                                  const std::string& input = "") const {
    args.insert(args.begin(), kTool);
    testsupport::ProcessOptions options;
    options.input = input;
    options.env = {"HOME=" + path()};
    options.inheritEnv = false;
    return testsupport::runProcess(args, options);
  }

  // Every file under the home with its contents, to show that a refused
  // command changed nothing.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path())) {
      files[e.path().string()] = e.is_regular_file() ? readText(e.path().string()) : "<dir>";
    }
    return files;
  }
};

// Imports the GOST fixture (certificate and key, its PIN) into `store`.
inline void importGostFixture(const TempHome& home, const std::string& store = "My") {
  const auto r = home.tool(
      {"import", "--store", store, "--cert", kKeys + "/gost.crt", "--key", kKeys + "/gost.key"},
      gostPin() + "\n");
  ASSERT_EQ(r.exitCode(), 0) << r.err;
}

// A new key pair with a self-signed certificate; returns its thumbprint.
inline std::string genkey(const TempHome& home, const std::string& store,
                          const std::string& subject, const std::string& pin) {
  const auto r = home.tool({"genkey", "--store", store, "--subject", subject}, pin + "\n");
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  return r.out.substr(0, 40);
}

}  // namespace csptest

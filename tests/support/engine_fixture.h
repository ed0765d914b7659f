#pragma once
// Shared by the engine and end-to-end tests: the engine started once per test
// program, fixture paths, temporary folders and small file helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/io.h"
#include "engine/param_map.h"

namespace enginetest {

inline std::string dataPath(const std::string& relative) {
  return std::string(ZANDRIX_TEST_DATA) + "/" + relative;
}
inline std::string keyPath(const std::string& name) { return dataPath("keys/" + name); }
inline std::string xmlPath(const std::string& name) { return dataPath("xml/" + name); }

inline std::string readFile(const std::string& path) {
  auto text = zx::readFile(path);
  if (!text) throw std::runtime_error("cannot read " + path);
  return std::move(*text);
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Password files hold the bare password, no newline.
inline std::string password(const std::string& name) { return readFile(keyPath(name)); }

inline void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture lacks: " + from);
  text.replace(at, from.size(), to);
}

// A fresh folder under the system's temporary folder, removed with its
// content at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zx-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The parameters a front end would pass for the PEM provider.
inline ParamMap pemParams(const std::string& in, const std::string& keyName,
                          const std::string& certName, const std::string& pwd) {
  ParamMap p;
  p["in"] = in;
  p["key"] = keyName.empty() ? "" : keyPath(keyName);
  p["cert"] = keyPath(certName);
  p["pwd"] = pwd;
  p["provider"] = "pem";
  p["sigpath"] = "//ds:Signature";
  p["xmlns_no"] = "1";
  p["xmlns_0"] = "ds|http://www.w3.org/2000/09/xmldsig#";
  p["store"] = "My";
  return p;
}

}  // namespace enginetest

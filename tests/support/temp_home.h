#pragma once
// A temporary home directory for a test's CSP stores, removed afterwards.
// The test process itself uses it as HOME, so that the builtin back end and
// the agents it starts look at the same stores.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

class TempHome {
 public:
  TempHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "zx-home-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = templ;
    const char* old = std::getenv("HOME");
    if (old != nullptr) saved_ = old, hadHome_ = true;
    ::setenv("HOME", path_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (hadHome_)
      ::setenv("HOME", saved_.c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, saved_;
  bool hadHome_ = false;
};

}  // namespace testsupport

/*
 * Maps store names to per-user directories and reads and writes the certificate and key files in
 * them. storeFileName and storeDirectory turn a wide store name into a path under the home
 * directory. readStore lists a store through readFile, which turns every refusal into a
 * std::system_error. makeDirectories, writeFileAtomic and removeFile change the disk.
 */
#include "core/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <system_error>

#include "base/free.h"
#include "base/hex.h"
#include "base/io.h"
#include "base/unique_fd.h"
#include "core/error.h"

namespace zxcsp {

namespace {

// The usual file-name length limit. At three characters per escaped UTF-8 byte, 86 escaped bytes
// already give 258 characters and are refused.
constexpr std::size_t kMaxFileName = 255;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Why readFile refused a file that the system would have let it read.
enum class Refused { kNotRegular = 1, kTooLarge };

// Codes start at 1 because a std::error_code of 0 means no error.
class RefusedCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zandrix-csp file"; }
  std::string message(int code) const override {
    return code == static_cast<int>(Refused::kNotRegular)
               ? "not a regular file"
               : "larger than " + std::to_string(kMaxFileBytes) + " bytes";
  }
};

[[noreturn]] void throwRefused(Refused why, const std::string& path) {
  // A std::error_category is compared by address, so one static object serves every thrown error
  // and outlives them.
  static const RefusedCategory category;
  throw std::system_error(static_cast<int>(why), category, path);
}

using Dir = std::unique_ptr<DIR, zx::Free<closedir>>;

// Only names of 40 upper-case hexadecimal digits plus the extension count. Temporary files such as
// ".T.cer.123.456.tmp" and lower-case names are skipped.
bool isThumbprintFile(const std::string& name, const char* extension) {
  return name.size() == 44 && name.compare(40, 4, extension) == 0 &&
         std::all_of(name.begin(), name.begin() + 40,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string passwdHome() {
  // sysconf may return -1 when it has no limit, and 16384 bytes are used then. Each ERANGE from
  // getpwuid_r doubles the buffer until the entry fits.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

}  // namespace

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return passwdHome();
}

std::string storeFileName(const std::wstring& store) {
  std::string utf8;
  for (wchar_t w : store) {
    const auto c = static_cast<std::uint32_t>(w);
    // NUL, surrogates and values past U+10FFFF have no UTF-8 form. A negative wchar_t also lands
    // above 0x10FFFF after the cast and is refused.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throwCspError(ERROR_INVALID_NAME);
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else if (c < 0x800) {
      utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  // Example: "My Store" becomes "my_20store", "é" (UTF-8 C3 A9) becomes "_c3_a9", and "_" itself
  // becomes "_5f". Distinct names, after case folding, therefore give distinct file names.
  std::string name;
  for (unsigned char b : utf8) {
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      name.push_back(static_cast<char>(b));
    } else {
      name += {'_', zx::kLowerHexDigits[b >> 4], zx::kLowerHexDigits[b & 0x0F]};
    }
  }
  if (name.empty() || name.size() > kMaxFileName) throwCspError(ERROR_INVALID_NAME);
  return name;
}

std::string storeDirectory(const std::wstring& store) {
  const std::string name = storeFileName(store);
  const std::string home = homeDirectory();
  if (home.empty()) throwCspError(ERROR_FILE_NOT_FOUND);
  return home + "/.zandrix-csp/stores/" + name;
}

bool directoryExists(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<StoredCertificate> readStore(const std::string& dir,
                                         std::vector<std::string>* unreadable) {
  std::vector<StoredCertificate> certificates;
  Dir d{opendir(dir.c_str())};
  if (!d) {
    if (errno == ENOENT) return certificates;
    throwErrno(dir);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(d.get())) names.emplace_back(entry->d_name);
  // Sorting gives thumbprint order, because in ASCII '0'-'9' sort before 'A'-'F'.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (!isThumbprintFile(name, ".cer")) continue;
    const std::string thumbprint = name.substr(0, 40);
    const std::string path = certificatePath(dir, thumbprint);
    std::optional<std::string> der;
    try {
      der = readFile(path);
    } catch (const std::system_error& e) {
      if (unreadable != nullptr) unreadable->push_back(path + ": " + e.code().message());
      continue;
    }
    if (!der) continue;  // removed meanwhile
    struct stat st {};
    const bool hasKey = ::stat(keyPath(dir, thumbprint).c_str(), &st) == 0;
    certificates.push_back({thumbprint, std::move(*der), hasKey});
  }
  return certificates;
}

std::string certificatePath(const std::string& dir, const std::string& thumbprintHex) {
  return dir + "/" + thumbprintHex + ".cer";
}

std::string keyPath(const std::string& dir, const std::string& thumbprintHex) {
  return dir + "/" + thumbprintHex + ".key";
}

std::optional<std::string> readFile(const std::string& path) {
  zx::RegularFile file = zx::readRegularFile(path, kMaxFileBytes);
  switch (file.refusal) {
    case zx::FileRefusal::none:
      return std::move(file.data);
    case zx::FileRefusal::cannotOpen:
      if (file.error == ENOENT) return std::nullopt;
      errno = file.error;
      throwErrno(path);
    case zx::FileRefusal::notRegular:
      throwRefused(Refused::kNotRegular, path);
    case zx::FileRefusal::tooLarge:
      throwRefused(Refused::kTooLarge, path);
    case zx::FileRefusal::readError:
      break;
  }
  errno = file.error;
  throwErrno(path);
}

void makeDirectories(const std::string& dir) {
  // Each prefix up to a slash is made in turn, starting after the leading slash: for "/h/u/s" the
  // calls are "/h", "/h/u", then "/h/u/s". A prefix that already exists gives EEXIST, which is
  // accepted.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string prefix = dir.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throwErrno(prefix);
    }
    if (slash == std::string::npos) break;
  }
  // mkdir also reports EEXIST for an existing non-directory, so this check throws ENOTDIR in that
  // case.
  if (!directoryExists(dir)) {
    errno = ENOTDIR;
    throwErrno(dir);
  }
}

void writeFileAtomic(const std::string& path, const std::string& data) {
  const auto slash = path.rfind('/');
  std::random_device random;
  // The temporary file sits in the target's directory so that rename replaces the target on one
  // file system. The pid and a random number keep concurrent writers apart, and O_EXCL refuses a
  // name already taken.
  const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." +
                           std::to_string(getpid()) + "." + std::to_string(random()) + ".tmp";
  zx::UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (!fd) throwErrno(temp);
  if (!zx::writeAll(fd.get(), data)) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throwErrno(temp);
  }
  // fsync before rename makes the data durable before it replaces the old file. errno is saved
  // around unlink so that the thrown error reports the first failure.
  if (::fsync(fd.get()) != 0 || !fd.close() || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throwErrno(path);
  }
}

bool removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throwErrno(path);
}

}  // namespace zxcsp

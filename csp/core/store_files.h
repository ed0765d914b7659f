#pragma once
// The current user's certificate stores on disk:
//   <home>/.zandrix-csp/stores/<store file name>/<THUMBPRINT>.cer  (DER)
//   <home>/.zandrix-csp/stores/<store file name>/<THUMBPRINT>.key  (key container)
// Directories are made 0700 and files 0600. File errors throw
// std::system_error.
#include <optional>
#include <string>
#include <vector>

namespace zxcsp {

// $HOME when set and not empty, else the home of the user's passwd entry;
// empty when there is neither.
std::string homeDirectory();

// The file name of a store: ASCII letters in lower case (store names are
// case-insensitive), letters and digits kept, every other byte of the
// name's UTF-8 form written as "_" and two hexadecimal digits. Nothing a
// name holds can leave the stores folder. Throws CspError{ERROR_INVALID_NAME}
// for an empty or overlong name or one that is not Unicode text.
std::string storeFileName(const std::wstring& store);
// The store's directory; throws CspError{ERROR_FILE_NOT_FOUND} when the user
// has no home directory.
std::string storeDirectory(const std::wstring& store);

struct StoredCertificate {
  std::string thumbprintHex;  // upper case, 40 digits
  std::string der;
  bool hasKey = false;
};

bool directoryExists(const std::string& dir);
// The certificates of a store in thumbprint order; an absent store has none.
// A certificate file that cannot be read (a directory of that name, a file
// over the size limit, no permission) hides only itself: it is left out,
// and with `unreadable` given, "<path>: <reason>" is added there.
std::vector<StoredCertificate> readStore(const std::string& dir,
                                         std::vector<std::string>* unreadable = nullptr);
std::string certificatePath(const std::string& dir, const std::string& thumbprintHex);
std::string keyPath(const std::string& dir, const std::string& thumbprintHex);

// Everything the provider and its tool read (certificates, keys, key
// containers) is small; nothing larger is ever read into memory.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// The whole file at `path`; nullopt when there is none. Only a regular file
// of at most kMaxFileBytes is read: anything else (a directory, a device, a
// FIFO, a larger file) throws std::system_error with the reason as its
// code's message ("not a regular file", "larger than 1048576 bytes").
std::optional<std::string> readFile(const std::string& path);
// Makes `dir` and its missing parents, each 0700.
void makeDirectories(const std::string& dir);
// Replaces `path` with `data` (mode 0600) through a temporary file and a
// rename, so that on failure the old contents stay.
void writeFileAtomic(const std::string& path, const std::string& data);
// Removes `path`; true when it existed.
bool removeFile(const std::string& path);

}  // namespace zxcsp

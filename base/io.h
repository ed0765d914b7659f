#pragma once
// Whole-stream reads and writes over POSIX descriptors. Interrupted calls
// are repeated; every other failure leaves errno as the failing call set it.
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// Appends everything up to end of input to `data`. False on a read error,
// with what came before it kept in `data`.
bool readAll(int fd, std::string& data);
// Writes all of `data`. False when a write fails or writes nothing.
bool writeAll(int fd, std::string_view data);
// The whole contents of the file at `path`; nullopt when it cannot be
// opened or read.
std::optional<std::string> readFile(const std::string& path);

// What readRegularFile found instead of a file it could read.
enum class FileRefusal { none, cannotOpen, notRegular, tooLarge, readError };

struct RegularFile {
  std::string data;
  FileRefusal refusal = FileRefusal::none;
  int error = 0;  // errno, for cannotOpen and readError
};

// The contents of the file at `path` when it is a regular file of at most
// `maxBytes` (also when it grows while being read). Nothing else is read: a
// FIFO or a pipe named by /dev/fd/N is left whole for whoever reads it next,
// and opening a FIFO does not wait for a writer. The data is read into one
// buffer sized from the file's length, so that a caller who wipes it wipes
// the only copy (unless the file grew meanwhile).
RegularFile readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace zx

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

}  // namespace zx

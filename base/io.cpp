/*
 * Wraps read and write in loops that retry on EINTR and stop at end of input or the first real
 * error. readFile and readRegularFile own their descriptors through UniqueFd, so every return
 * closes the file. readRegularFile also checks fstat and a size limit before reading, and wipes
 * any partial data when it refuses.
 */
#include "base/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"

namespace zx {

bool readAll(int fd, std::string& data) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool writeAll(int fd, std::string_view data) {
  // A short write only advances the view. A write of zero bytes counts as a failure, so the loop
  // cannot spin.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::nullopt;
  std::string data;
  if (!readAll(fd.get(), data)) {
    const int saved = errno;  // the caller reports the read's failure, not the close's
    fd.reset();
    errno = saved;
    return std::nullopt;
  }
  return data;
}

RegularFile readRegularFile(const std::string& path, std::size_t maxBytes) {
  RegularFile file;
  auto refuse = [&](FileRefusal why, int error = 0) {
    std::fill(file.data.begin(), file.data.end(), '\0');  // no part of the file stays behind
    file.data.clear();
    file.refusal = why;
    file.error = error;
    return std::move(file);
  };
  const UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd) return refuse(FileRefusal::cannotOpen, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(FileRefusal::readError, errno);
  if (!S_ISREG(st.st_mode)) return refuse(FileRefusal::notRegular);
  // This check comes before any read, so an oversized file allocates nothing.
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return refuse(FileRefusal::tooLarge);

  // One byte more than the length, to see the end without a second buffer.
  file.data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t size = 0;
  for (;;) {
    // A full buffer means the file reached its fstat length plus one, so it grew. Example: with
    // st_size 10 and maxBytes 100, the 11-byte buffer fills; 11 is not over 100, so the buffer
    // widens to 101, and filling that too makes size 101 and triggers the refusal.
    if (size == file.data.size()) {
      if (size > maxBytes) return refuse(FileRefusal::tooLarge);  // grew meanwhile
      file.data.resize(maxBytes + 1);
    }
    const ssize_t n = ::read(fd.get(), file.data.data() + size, file.data.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(FileRefusal::readError, errno);
    }
    size += static_cast<std::size_t>(n);
  }
  // Trims the spare byte and any unused part of a widened buffer.
  file.data.resize(size);
  return file;
}

}  // namespace zx

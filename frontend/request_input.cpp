#include "frontend/request_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "codec/base64.h"

namespace {

constexpr std::size_t kChunk = 65536;

// Reads one chunk of `fd` onto the end of `data`: false at end of input or
// on a read error, which ends the input like end of file.
bool appendChunk(int fd, std::string& data) {
  char buffer[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// When `fd` is a file, room for the rest of it and the newline that may be
// added, so a big document is read without the string growing and copying.
void reserveRest(int fd, std::string& data) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || st.st_size <= at) return;
  data.reserve(data.size() + static_cast<std::size_t>(st.st_size - at) + 1);
}

}  // namespace

RequestInput readRequestInput(int fd, bool withPassword) {
  RequestInput input;
  std::string& document = input.document;
  if (withPassword) {
    // The password line is read chunk by chunk; what follows its newline in
    // the last chunk is the start of the document.
    std::string head;
    std::size_t newline = std::string::npos;
    for (std::size_t searched = 0; newline == std::string::npos && appendChunk(fd, head);
         searched = head.size())
      newline = head.find('\n', searched);
    if (newline == std::string::npos) {
      input.password = base64decode(head);
      return input;
    }
    input.password = base64decode(head.substr(0, newline));
    document.assign(head, newline + 1);
  }
  reserveRest(fd, document);
  while (appendChunk(fd, document)) {
  }
  // Every line of the document ends with a newline, the last one included.
  if (!document.empty() && document.back() != '\n') document.push_back('\n');
  return input;
}

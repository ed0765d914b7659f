/*
 * Memory BIO helpers for the key and certificate code.
 */
#include "core/openssl_ptr.h"

#include <climits>

namespace zxcsp {

Bio readBio(const std::string& data) {
  // BIO_new_mem_buf takes an int length, so longer data yields a null Bio.
  if (data.size() > INT_MAX) return Bio{};
  return Bio{BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))};
}

std::string bioContents(BIO* bio) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio, &p);
  return n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace zxcsp

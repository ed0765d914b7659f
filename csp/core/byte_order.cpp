/*
 * Reverses the bytes of a string taken by value, returning the reversed copy and leaving the
 * caller's string as it was.
 */
#include "core/byte_order.h"

#include <algorithm>

namespace zxcsp {

std::string reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace zxcsp

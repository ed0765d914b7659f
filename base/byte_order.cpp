/*
 * Reverses its by-value copy, leaving the caller's string unchanged.
 */
#include "base/byte_order.h"

#include <algorithm>

namespace zx {

std::string reverseBytes(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace zx

// The Base64 string functions on a machine that cannot give them their
// working buffer. This program replaces the global allocator so that large
// allocations can be made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "codec/base64.h"

namespace {
// While not 0, allocations of this many bytes or more fail.
std::size_t failFrom = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Base64OutOfMemory, StringFunctionsGiveAnEmptyResult) {
  const std::string data(1 << 20, 'a');
  const std::string text = base64encode(data, false);
  ASSERT_EQ(text.size(), 4u * ((1u << 20) + 2) / 3);

  failFrom = 1 << 20;
  const std::string encoded = base64encode(data, false);
  const std::string decoded = base64decode(text);
  const std::string small = base64encode("abc", false);
  failFrom = 0;

  EXPECT_EQ(encoded, "");
  EXPECT_EQ(decoded, "");
  EXPECT_EQ(small, "YWJj") << "only the allocation that fails is refused";
}

}  // namespace

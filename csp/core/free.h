#pragma once
// Deleter for std::unique_ptr over a C library's release function.
#include <memory>

namespace zxcsp {

template <auto Fn>
struct Free {
  void operator()(auto* p) const noexcept { Fn(p); }
};

}  // namespace zxcsp

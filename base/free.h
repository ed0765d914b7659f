#pragma once
// Deleter for std::unique_ptr over a C library's release function, and the
// owner alias built from it:
//   using Doc = zx::Owner<xmlDoc, xmlFreeDoc>;
#include <memory>

namespace zx {

template <auto Fn>
struct Free {
  void operator()(auto* p) const noexcept { Fn(p); }
};

template <class T, auto Fn>
using Owner = std::unique_ptr<T, Free<Fn>>;

}  // namespace zx

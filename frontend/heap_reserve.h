#pragma once
// Memory for the tree of a big document. libxml2 builds it from millions of
// small allocations, about ten times the document's size in all; touching
// that memory a 4 KiB page at a time makes the kernel take a page fault for
// each page, which costs a big document more than its parsing does.
#include <cstddef>

// For a document of at least kHeapReserveFrom bytes: grows the heap once, by
// what the tree is expected to take, asks for transparent huge pages on it
// (where the system grants them, a fault then brings in 2 MiB), and stops the
// heap from shrinking for the rest of the run, which serves this one
// document. Smaller documents change nothing, nor does a run under a limit on
// its address space or on a system that does not overcommit memory. Whatever
// fails leaves malloc as it was.
void reserveHeapFor(std::size_t documentBytes);

inline constexpr std::size_t kHeapReserveFrom = std::size_t{8} << 20;  // 8 MiB

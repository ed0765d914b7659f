#include "frontend/heap_reserve.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// The tree and the signing work take about ten times the document's bytes.
constexpr std::size_t kTreeFactor = 12;
// malloc's limits take an int; the reservation stays well below.
constexpr std::size_t kMaxReserve = std::size_t{1} << 30;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Above this, allocations get mappings of their own rather than heap.
constexpr int kMmapThreshold = 32 << 20;

// Address space set aside but not yet used still counts against a limit on
// it, and against the commit limit when the system does not overcommit: a
// run near either would fail sooner than without the reservation.
bool addressSpaceIsTight() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
  }
  const int fd = ::open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char mode = '0';
  const bool read = ::read(fd, &mode, 1) == 1;
  ::close(fd);
  return read && mode == '2';
}

}  // namespace

void reserveHeapFor(std::size_t documentBytes) {
  if (documentBytes < kHeapReserveFrom || addressSpaceIsTight()) return;
  const std::size_t reserve = std::min(documentBytes, kMaxReserve / kTreeFactor) * kTreeFactor;
  // Never give heap back during the run: what is freed is soon needed again,
  // and a heap that shrank would grow back without the advice below.
  if (mallopt(M_TRIM_THRESHOLD, INT_MAX) != 1) return;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  // One allocation from the heap with the whole reserve as padding makes
  // malloc move the program break once, by all of it.
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  void* block = std::malloc(kMmapThreshold / 2);
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::free(block);
  // Later growth, if the estimate was short, in steps of a fair size.
  mallopt(M_TOP_PAD, 64 << 20);
  const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = after & ~(kHugePage - 1);
  if (block == nullptr || after < before + reserve || end <= start) return;
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

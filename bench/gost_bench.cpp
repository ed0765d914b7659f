#include <benchmark/benchmark.h>

#include <string>

#include "gost/cpgost.h"

namespace {

// GOST R 34.11-94 through the in-process provider: the cost of one
// reference digest.
void GostHash(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  std::string digest, error;
  for (auto _ : state) {
    if (cpgost::Hash(data, digest, error) != 0) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(GostHash)->Arg(1024)->Arg(1 << 20);

}  // namespace

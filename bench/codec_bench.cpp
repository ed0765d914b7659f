/*
 * Measures the throughput of the codec functions with Google Benchmark at 1 KiB and 1 MiB. Each
 * case is registered with BENCHMARK and runs over the same generated bytes.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "codec/base64.h"
#include "codec/hex.h"
#include "codec/url.h"

namespace {

// Fills n bytes from a fixed formula, so every run sees the same input with varied byte values
// rather than one repeated character.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

void Base64Encode(benchmark::State& state) {
  const std::string data = bytes(static_cast<std::size_t>(state.range(0)));
  // DoNotOptimize keeps the result alive so the call is not optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(base64encode(data, false));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Base64Encode)->Arg(1024)->Arg(1 << 20);

void Base64Decode(benchmark::State& state) {
  const std::string text = base64encode(bytes(static_cast<std::size_t>(state.range(0))), false);
  for (auto _ : state) benchmark::DoNotOptimize(base64decode(text));
  // Counts the raw byte length rather than the longer text, so decode and encode rates are in the
  // same unit.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Base64Decode)->Arg(1024)->Arg(1 << 20);

void HexRoundTrip(benchmark::State& state) {
  const std::string data = bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fromHex(toHex(data)));
  // The round trip counts its input once, although each iteration both encodes and decodes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(HexRoundTrip)->Arg(1024)->Arg(1 << 20);

void UrlEncode(benchmark::State& state) {
  const std::string data = bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(url_encode(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(UrlEncode)->Arg(1024)->Arg(1 << 20);

}  // namespace

/*
 * Benchmarks the XML signing and verifying engine on an example invoice grown to a chosen size.
 * invoice builds the document once per benchmark, and request wraps it in the parameter map the
 * engine reads. Each iteration calls xml::sign or xml::verify on a fresh copy of that map, because
 * the engine writes its result or error text into the "out" entry. Verification first signs the
 * document once, outside the timed loop. main calls xml::init before any benchmark runs and
 * xml::done afterwards.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/io.h"
#include "engine/xml.h"

namespace {

// A missing or unreadable file gives an empty string rather than an error.
std::string readFile(const std::string& path) { return zx::readFile(path).value_or(""); }

// The example invoice with `size` bytes of line items before its signature.
std::string invoice(std::size_t size) {
  std::string doc = readFile(ZANDRIX_EXAMPLES "/invoice.xml");
  // Whole item lines of 32 bytes are appended until there are at least size bytes, so 1024 gives
  // exactly 32 lines and any other size is rounded up to a whole line.
  std::string items;
  while (items.size() < size) items += "  <Item sku=\"A-1\">widget</Item>\n";
  // The example must contain the indented signature element; otherwise find gives npos and insert
  // throws std::out_of_range.
  doc.insert(doc.find("  <ds:Signature"), items);
  return doc;
}

ParamMap request(const std::string& doc) {
  return {{"cert", ZANDRIX_EXAMPLES "/example-rsa.crt"},
          {"key", ZANDRIX_EXAMPLES "/example-rsa.key"},
          {"pwd", "example"},
          {"provider", "pem"},
          {"sigpath", "//ds:Signature"},
          {"xmlns_no", "1"},
          {"xmlns_0", "ds|http://www.w3.org/2000/09/xmldsig#"},
          {"in", doc}};
}

// One signing request as the front end runs it, without process start-up.
void SignPem(benchmark::State& state) {
  const std::string doc = invoice(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ParamMap params = request(doc);
    // On failure the engine leaves its message in "out", which becomes the skip reason.
    if (!xml::sign(params)) state.SkipWithError(params["out"].c_str());
  }
  // Throughput counts the unsigned document's size once per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(SignPem)->Arg(1024)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void VerifyPem(benchmark::State& state) {
  ParamMap signing = request(invoice(static_cast<std::size_t>(state.range(0))));
  if (!xml::sign(signing)) {
    state.SkipWithError(signing["out"].c_str());
    return;
  }
  const std::string signedDoc = signing["out"];
  for (auto _ : state) {
    ParamMap params = request(signedDoc);
    if (!xml::verify(params)) state.SkipWithError(params["out"].c_str());
  }
  // Throughput here is measured against the signed document, signature included.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(signedDoc.size()));
}
BENCHMARK(VerifyPem)->Arg(1024)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // If init fails, its errors are printed and done still runs before the exit with status 1.
  if (!xml::init()) {
    fputs(xml::getErrors().c_str(), stderr);
    xml::done();
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xml::done();
  return 0;
}

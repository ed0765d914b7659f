/*
 * Parses a GOST hash vector file into test cases. Each case is a run of `key = value` lines:
 * `text` or `hex` give the input piece, `repeat` multiplies it, and `digest` keys give expected
 * digests. A case ends at a blank line, a `[valid]` or `[invalid]` header, or the end of the file.
 * Its validity comes from the last header seen.
 */
#pragma once
// Reads the GOST hash vector files (gost3411_94.vec, gost3411_2012.vec).
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "csp_test_env.h"

namespace csptest {

struct HashVector {
  bool valid = true;
  int line = 0;
  // `digest` is set only by the plain `digest` key.
  std::string input, digest;  // bytes
  // Every digest of the case by its key ("digest", "digest256", ...).
  std::map<std::string, std::string> digests;
};

inline std::vector<HashVector> readHashVectors(const std::string& path) {
  std::ifstream in(path);
  std::vector<HashVector> vectors;
  bool valid = true;
  HashVector current;
  std::string piece;
  long repeat = 1;
  bool open = false;
  // The input is built only when the case closes, so `repeat` may come before or after the piece.
  // For example, `text = ab` with `repeat = 3` gives "ababab".
  const auto finish = [&] {
    if (!open) return;
    for (long i = 0; i < repeat; ++i) current.input += piece;
    vectors.push_back(current);
    current = {};
    piece.clear();
    repeat = 1;
    open = false;
  };
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) {
      finish();
    } else if (line[0] == '#') {
      continue;
    } else if (line == "[valid]" || line == "[invalid]") {
      finish();
      valid = line == "[valid]";
    } else {
      const auto eq = line.find(" =");
      const std::string key = line.substr(0, eq);
      // The value starts three characters after the " =" match, skipping " = ". In `text = abc`,
      // eq is 4 and the value is "abc". A line that ends at the equals sign gives an empty value.
      const std::string value = line.size() > eq + 3 ? line.substr(eq + 3) : "";
      if (!open) {
        open = true;
        current.valid = valid;
        current.line = number;
      }
      if (key == "text") piece = value;
      if (key == "hex") piece = unhex(value);
      if (key == "repeat") repeat = std::stol(value);
      if (key == "digest") current.digest = unhex(value);
      // A `digest` key lands both here and in `digest` above.
      if (key.rfind("digest", 0) == 0) current.digests[key] = unhex(value);
    }
  }
  finish();
  return vectors;
}

}  // namespace csptest

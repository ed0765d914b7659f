// Runs the real zandrix-crypt for each case of cli.cases.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

const std::string kProgram = ZANDRIX_BIN_DIR "/zandrix-crypt";

struct Case {
  std::string name;
  std::map<std::string, std::string> fields;
};

// Turns \n, \r and \t into their control characters and \s into the 0x1F marker. Any other
// backslash pair becomes its second character, and a lone trailing backslash stays. Example: a\sb
// becomes a, 0x1F, b.
std::string unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 's' ? '\x1f' : c;
  }
  return out;
}

// Each placeholder is replaced at all its occurrences, searching again from the start after every
// replacement.
std::string substitute(std::string text) {
  const std::pair<std::string, std::string> names[] = {{"@KEYS@", ZANDRIX_TEST_DATA "/keys"},
                                                       {"@XML@", ZANDRIX_TEST_DATA "/xml"}};
  for (const auto& [name, value] : names)
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
  return text;
}

// A line starting with "=== " opens a case named by the rest of the line. Other non-empty lines
// that do not start with '#' are "key: value" fields of the latest case, and lines before the
// first case are ignored. The value starts two characters after the first colon, so "status: 1"
// gives "1". A key repeated within a case keeps its last value.
std::vector<Case> loadCases() {
  std::ifstream file(ZANDRIX_TEST_SOURCE_DIR "/cli.cases");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("=== ")) {
      cases.push_back({line.substr(4), {}});
    } else if (!line.empty() && line[0] != '#' && !cases.empty()) {
      const auto colon = line.find(':');
      std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
      const std::string key = line.substr(0, colon);
      value = substitute(unescape(value));
      // \s stays a marker only inside args, where blanks separate words.
      if (key != "args")
        for (auto& ch : value)
          if (ch == '\x1f') ch = ' ';
      cases.back().fields[key] = value;
    }
  }
  return cases;
}

// Splits on whitespace, with the program path as argv[0]. Each 0x1F marker then turns back into a
// blank, so \s in a case's args puts a space inside one argument.
std::vector<std::string> splitArgs(const std::string& args) {
  std::vector<std::string> words{kProgram};
  std::istringstream in(args);
  for (std::string w; in >> w;) {
    for (auto& c : w)
      if (c == '\x1f') c = ' ';
    words.push_back(w);
  }
  return words;
}

// Every field is optional and only present ones are checked. A case without args runs the program
// with no arguments. The count check keeps a missing or unreadable cases file from passing with
// zero cases.
TEST(Cli, Cases) {
  const auto cases = loadCases();
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = [&](const char* key) -> const std::string* {
      const auto it = c.fields.find(key);
      return it == c.fields.end() ? nullptr : &it->second;
    };
    std::string args = field("args") ? *field("args") : "";
    testsupport::ProcessOptions options;
    if (field("stdin")) options.input = *field("stdin");
    const auto r = testsupport::runProcess(splitArgs(args), options);
    if (field("status")) {
      EXPECT_EQ(std::to_string(r.exitCode()), *field("status"));
    }
    if (field("stdout")) {
      EXPECT_EQ(r.out, *field("stdout"));
    }
    if (field("stderr")) {
      EXPECT_EQ(r.err, *field("stderr"));
    }
    if (field("stderr-ends")) {
      EXPECT_TRUE(r.err.ends_with(*field("stderr-ends"))) << r.err;
    }
  }
}

// Asking for the version counts as a refusal: the banner goes to standard error with exit status
// 1, even when a facility is given.
TEST(Cli, VersionGoesToStandardErrorWithStatusOne) {
  const auto r = testsupport::runProcess({kProgram, "-facility=local0", "version"});
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("zandrix-crypt [version 1.3] [date ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("] [WITH_CRYPTOPRO]\n")) << r.err;
}

}  // namespace

/*
 * Tests cmdline::parse, cmdline::describe and cmdline::UsageError against a table of two options
 * that take a value and the kHelp flag. The local parse() puts "prog" in front as argv[0], and the
 * cases show that this word never reaches Parsed::words. A successful parse is read back through
 * get(), has(), names() and words. A refusal is a thrown UsageError whose what() is the reason
 * alone. describe() turns the same table into the aligned help lines.
 */
#include "cmdline/option_table.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each Option holds a name, the placeholder for its value and the help text, as describe() shows.
// kHelp takes no value.
constexpr std::array kTable = {
    cmdline::Option{"store", "NAME", "store"},
    cmdline::Option{"max-body", "BYTES", "limit"},
    cmdline::kHelp,
};

// The argv pointers borrow from the strings in words, which lives until parse returns.
cmdline::Parsed parse(std::vector<std::string> words) {
  std::vector<const char*> argv{"prog"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return cmdline::parse(kTable, static_cast<int>(argv.size()), argv.data());
}

TEST(OptionTable, ReadsBothValueFormsAndKeepsPlainWordsInOrder) {
  struct Case {
    std::vector<std::string> words;
    // nullopt means --store was not given; an empty string means it was given with an empty value.
    std::optional<std::string> store;
    std::vector<std::string> plain;
  } cases[] = {
      {{"list", "--store=My"}, "My", {"list"}},
      {{"--store", "My", "list"}, "My", {"list"}},
      // The value keeps everything after the first equals sign.
      {{"--store=a=b"}, "a=b", {}},
      {{"--store="}, "", {}},
      // The next word is the value whatever it looks like.
      {{"--store", "--help"}, "--help", {}},
      {{"--store", ""}, "", {}},
      // "--" ends the options; a lone "-" is a plain word.
      {{"a", "--", "--store=x", "-"}, std::nullopt, {"a", "--store=x", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const auto p = parse(c.words);
    EXPECT_EQ(p.get("store"), c.store);
    EXPECT_EQ(p.words, c.plain);
    // --help appears in no case above except as the value of --store, so has("help") must stay
    // false.
    EXPECT_FALSE(p.has("help"));
  }
  // A flag that was given makes has() true and get() return "". names() lists only the options
  // that were given, here two.
  const auto flags = parse({"--help", "--max-body", "10"});
  EXPECT_TRUE(flags.has("help"));
  EXPECT_EQ(flags.get("help"), "");
  EXPECT_EQ(flags.get("max-body"), "10");
  EXPECT_EQ(flags.names(), (std::vector<std::string>{"help", "max-body"}));
}

// Each refusal is a UsageError whose what() is the bare reason. A null reason means the words must
// be accepted: after "--", "--store" is a plain word and needs no value.
TEST(OptionTable, RefusesWhatTheTableDoesNotAllow) {
  struct Case {
    std::vector<std::string> words;
    const char* reason;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      // No abbreviations and no single-dash spelling.
      {{"--sto=My"}, "unknown option --sto"},
      {{"--", "x", "--store"}, nullptr},
      {{"--store"}, "--store needs a value"},
      {{"--store=a", "--store", "b"}, "--store given twice"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--=x"}, "unknown option --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    if (c.reason == nullptr) {
      EXPECT_NO_THROW(parse(c.words));
      continue;
    }
    try {
      parse(c.words);
      // Reached only when parse returns normally. An exception of another type escapes the try
      // block and fails the test on its own.
      ADD_FAILURE() << "accepted";
    } catch (const cmdline::UsageError& e) {
      EXPECT_STREQ(e.what(), c.reason);
    }
  }
}

// The descriptions start in one column: the longest left part, "  --max-body BYTES", is 18
// characters, and two spaces follow it. The other lines are padded to 20 characters, so "  --store
// NAME" gets 6 spaces.
TEST(OptionTable, DescribesEveryOptionAligned) {
  EXPECT_EQ(cmdline::describe(kTable),
            "  --store NAME      store\n"
            "  --max-body BYTES  limit\n"
            "  --help            print this help on standard output and exit\n");
}

}  // namespace

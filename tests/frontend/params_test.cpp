/*
 * Calls read_params the way a main function would, with a null-terminated argv built from strings.
 * Each test checks the accepted command, the error message and the resulting ParamMap. Tables of
 * rejected command lines fix which missing parameter is reported first. The accepted cases show
 * the defaults that get filled in, such as store, xmlns_no and ident. A final test checks the
 * order and argument kinds of the long option table.
 */
#include "frontend/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/banner.h"

namespace {

// Result of one parse: ok is read_params's return value, and message holds the rejection text or,
// for version, the banner.
struct Parsed {
  bool ok;
  commands command;
  std::string message;
  ParamMap params;
};

// read_params works on getopt's process-wide state; optind = 0 makes glibc
// start a fresh scan for each case.
Parsed parse(std::vector<std::string> words) {
  // argv points into the buffers of words, which stays alive until this function returns.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  optind = 0;
  Parsed p{};
  p.ok = read_params(static_cast<int>(words.size()), argv.data(), p.params, p.command, p.message);
  return p;
}

// A complete sign request with the pem provider, used as the baseline accepted case.
const std::vector<std::string> kSign = {"-cert=c.pem", "-sigpath=/x", "-provider=pem", "-key=k.pem",
                                        "sign"};

// Prepends a program name as argv[0], which read_params turns into the ident parameter.
std::vector<std::string> with(std::vector<std::string> words) {
  words.insert(words.begin(), "./zandrix-crypt");
  return words;
}

// The table follows the order of the checks: the command word first, then cert, sigpath, provider,
// cpagent for one verify provider, and key for sign. An empty -cert= counts as missing. An unknown
// option such as -foo is not the reason that gets reported.
TEST(ReadParams, Rejections) {
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{}, "No command specified"},
      {{"sign", "verify"}, "No command specified"},
      {{"Sign"}, "Unknown command"},
      {{"-cert=c", "-sigpath=/x", "-provider=pem", "sign", "-key", "/k.pem"},
       "No command specified"},  // /k.pem is a second non-option word
      {{"sign"}, "No 'cert' parameter"},
      {{"-cert=", "-sigpath=/x", "-provider=p", "-key=k", "sign"}, "No 'cert' parameter"},
      {{"-cert=c", "verify"}, "No 'sigpath' parameter"},
      {{"-cert=c", "-sigpath=/x", "verify"}, "No 'provider' parameter"},
      {{"-cert=c", "-sigpath=/x", "-provider=cryptopro", "verify"}, "No 'cpagent' parameter"},
      {{"-cert=c", "-sigpath=/x", "-provider=CryptoPro", "sign"}, "No 'key' parameter"},
      {{"-cert=c", "-sigpath=/x", "-provider=pem", "-foo=bar", "sign"}, "No 'key' parameter"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(with(c.words));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.message, c.message) << ::testing::PrintToString(c.words);
  }
}

// The version word wins whether or not other parameters are present: the message is the banner and
// ok is false.
TEST(ReadParams, VersionBeatsMissingParameters) {
  for (const auto& words : {with({"version"}), with({"-cert=c", "-facility=local0", "version"})}) {
    const Parsed p = parse(words);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.message, versionBanner());
  }
  EXPECT_TRUE(versionBanner().starts_with("zandrix-crypt [version 1.3] [date "));
  EXPECT_TRUE(versionBanner().ends_with("] [WITH_CRYPTOPRO]"));
}

TEST(ReadParams, SignRequestWithDefaults) {
  const Parsed p = parse(with(kSign));
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.command, commands::sign);
  EXPECT_EQ(p.message, "");
  // Defaults fill in store, xmlns_no and ident; cmd mirrors the command word, and ident loses the
  // leading ./ of argv[0].
  const ParamMap expected = {{"cert", "c.pem"}, {"cmd", "sign"},     {"ident", "zandrix-crypt"},
                             {"key", "k.pem"},  {"provider", "pem"}, {"sigpath", "/x"},
                             {"store", "My"},   {"xmlns_no", "0"}};
  EXPECT_EQ(p.params, expected);
}

TEST(ReadParams, OptionSpellings) {
  // One or two dashes, unique prefixes, required values from the next word
  // (even one starting with a dash), last occurrence wins, the command word
  // anywhere.
  const Parsed p =
      parse({"/usr/local/bin/signer", "verify", "--si", "-odd", "-cp=builtin", "-provider",
             "cryptopro", "-cert=a.pem", "-cert=b.pem", "-store=", "-timeout=30", "-xmlns=ds|urn:x",
             "-xmlns", "-xmlns=", "-s=ambiguous", "-manifest=0"});
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.command, commands::verify);
  // sigpath takes -odd as its value, and the unique prefixes -cp and --si resolve to cpagent and
  // sigpath. The second -cert wins, and -store= keeps the default. -xmlns=ds|urn:x adds xmlns_0,
  // the bare -xmlns adds nothing, and -xmlns= adds an empty xmlns_1, so xmlns_no is 2. The
  // ambiguous -s= leaves no key.
  const ParamMap expected = {{"cert", "b.pem"},      {"cmd", "verify"},
                             {"cpagent", "builtin"}, {"ident", "/usr/local/bin/signer"},
                             {"manifest", "0"},      {"provider", "cryptopro"},
                             {"sigpath", "-odd"},    {"store", "My"},
                             {"timeout", "30"},      {"xmlns_0", "ds|urn:x"},
                             {"xmlns_1", ""},        {"xmlns_no", "2"}};
  EXPECT_EQ(p.params, expected);
}

// Only one leading ./ is stripped; any other path stays as given.
TEST(ReadParams, IdentLosesOneLeadingDotSlash) {
  EXPECT_EQ(parse({"./signer", "version"}).params.at("ident"), "signer");
  EXPECT_EQ(parse({"././signer", "version"}).params.at("ident"), "./signer");
  EXPECT_EQ(parse({"bin/signer", "version"}).params.at("ident"), "bin/signer");
}

// A verify request is accepted without -key, and no key entry is added.
TEST(ReadParams, VerifyNeedsNoKey) {
  const Parsed p = parse(with({"-cert=c", "-sigpath=/x", "-provider=CRYPTOPRO", "verify"}));
  EXPECT_TRUE(p.ok) << p.message;
  EXPECT_EQ(p.params.count("key"), 0u);
}

// Position matters here. The first three options need a value, and the rest take an optional value
// written after '='. With flag null and val 0, getopt_long returns 0 and the option is known by
// its index. Entry 11 is the terminating all-null entry.
TEST(ReadParams, OptionTableShape) {
  const char* names[] = {"cert",  "sigpath",  "provider", "key",     "xsd",    "xmlns",
                         "store", "facility", "manifest", "cpagent", "timeout"};
  for (int i = 0; i < 11; ++i) {
    EXPECT_STREQ(long_options[i].name, names[i]);
    EXPECT_EQ(long_options[i].has_arg, i < 3 ? required_argument : optional_argument);
    EXPECT_EQ(long_options[i].flag, nullptr);
    EXPECT_EQ(long_options[i].val, 0);
  }
  EXPECT_EQ(long_options[11].name, nullptr);
}

}  // namespace

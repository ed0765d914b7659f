// The helper programs share one option style: --help and --version answer on
// standard output with status 0, a bad command line is refused with the
// reason and the usage on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// Directory of the built helper programs, fixed at build time through ZANDRIX_BIN_DIR; run()
// prefixes each program name with it.
const std::string kBin = ZANDRIX_BIN_DIR;

// One helper program under test and the exit status it must use when it refuses its command line.
struct Program {
  const char* name;
  int usageStatus;  // the exit status of a bad command line
};

// The usage statuses differ: zandrix-agentd refuses with 2, the other two with 1. The second test
// looks each case's program up here by name.
const Program kPrograms[] = {{"zandrix-csp", 1}, {"zandrix-agent", 1}, {"zandrix-agentd", 2}};

// args is taken by value, so putting the program's full path in front of it as the first word
// leaves the caller's vector untouched.
testsupport::ProcessResult run(const Program& p, std::vector<std::string> args) {
  args.insert(args.begin(), kBin + "/" + p.name);
  testsupport::ProcessOptions options;
  options.inheritEnv = false;
  return testsupport::runProcess(args, options);
}

// For each program, --help must exit 0, leave standard error empty, begin with "usage: <name>" and
// list a "  --version " line. --version must print exactly one line.
TEST(HelperPrograms, HelpAndVersionAnswerOnStandardOutput) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const auto help = run(p, {"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with(std::string("usage: ") + p.name)) << help.out;
    EXPECT_NE(help.out.find("  --version "), std::string::npos) << help.out;

    const auto version = run(p, {"--version"});
    EXPECT_EQ(version.exitCode(), 0);
    // ZANDRIX_VERSION_TEXT is joined to " " by literal concatenation, so the expected line is the
    // name, a space, the version text and a newline.
    EXPECT_EQ(version.out, std::string(p.name) + " " ZANDRIX_VERSION_TEXT "\n");
    EXPECT_EQ(version.err, "");
  }
}

// Each refusal must exit with the program's usageStatus, print nothing on standard output, and
// begin standard error with "<program>: <reason>\nusage: ". For example, zandrix-agentd --threads
// 0 exits 2 with "zandrix-agentd: --threads: unusable value \"0\"\nusage: ".
TEST(HelperPrograms, BadCommandLinesGiveTheReasonAndTheUsage) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {"zandrix-csp", {"list", "--bogus"}, "unknown option --bogus"},
      {"zandrix-csp", {"list", "--store"}, "--store needs a value"},
      {"zandrix-csp", {"list", "--version=1"}, "--version takes no value"},
      {"zandrix-agent", {"sign", "--pin=1"}, "unknown option --pin"},
      {"zandrix-agent", {"hash", "--cert", "x"}, "hash takes no --cert"},
      {"zandrix-agent", {"sign", "--signature=00"}, "sign takes no --signature"},
      {"zandrix-agent", {"sign", "extra"}, "unexpected argument \"extra\""},
      {"zandrix-agentd", {"--bogus"}, "unknown option --bogus"},
      {"zandrix-agentd", {"--threads", "0"}, "--threads: unusable value \"0\""},
      {"zandrix-agentd", {"--listen=nocolon"}, "--listen: unusable value \"nocolon\""},
      {"zandrix-agentd", {"--path", "relative"}, "--path: unusable value \"relative\""},
      {"zandrix-agentd", {"serve"}, "unexpected argument \"serve\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Every case names one of the three programs in kPrograms, so p is set before it is
    // dereferenced below.
    const Program* p = nullptr;
    for (const Program& each : kPrograms)
      if (std::string(each.name) == c.program) p = &each;
    const auto r = run(*p, c.args);
    EXPECT_EQ(r.exitCode(), p->usageStatus);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(std::string(c.program) + ": " + c.reason + "\nusage: ")) << r.err;
  }
}

}  // namespace

// The provider shares the process with other users of OpenSSL's GOST engine.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

TEST(CspEngine, CoexistsWithTheCallersEngine) {
  for (const char* mode : {"preloaded", "alone"}) {
    const auto r = testsupport::runProcess({ZANDRIX_ENGINE_USER, mode});
    EXPECT_EQ(r.exitCode(), 0) << mode << ": " << r.err;
    // Nothing but the digest: a second bind of the engine would print here.
    EXPECT_EQ(r.out, "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c\n") << mode;
  }
}

}  // namespace

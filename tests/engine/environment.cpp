// Starts the engine once for the whole test program, as main does for a run.
#include <gtest/gtest.h>

#include "engine/xml.h"

namespace {

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(xml::init()) << xml::getErrors();
    xml::clearErrors();
  }
  void TearDown() override { xml::done(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace

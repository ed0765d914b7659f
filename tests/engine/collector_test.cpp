/*
 * Tests for the xml error collector: errorFunc appends formatted text to one shared buffer
 * whatever stream it is given, getErrors returns that text and clearErrors empties it. The fixture
 * clears it before and after each test, so no case sees another's text.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/xml.h"

namespace {

class Collector : public ::testing::Test {
 protected:
  void SetUp() override { xml::clearErrors(); }
  void TearDown() override { xml::clearErrors(); }
};

TEST_F(Collector, MessagesFollowEachOtherWithNothingBetween) {
  xml::errorFunc(nullptr, "first %d. ", 1);
  xml::errorFunc(stderr, "second %s\n", "line");
  EXPECT_EQ(xml::getErrors(), "first 1. second line\n");
}

// When formatting yields nothing, the collector stores its own prefix followed by the raw format.
TEST_F(Collector, MessageThatFormatsToNothingIsKeptUnformatted) {
  xml::errorFunc(nullptr, "%s", "");
  EXPECT_EQ(xml::getErrors(), "Error in error format string. %s");
}

TEST_F(Collector, LongMessageIsNotTruncated) {
  const std::string big(100000, 'x');
  xml::errorFunc(nullptr, "<%s>", big.c_str());
  EXPECT_EQ(xml::getErrors(), "<" + big + ">");
}

TEST_F(Collector, GetErrorsReturnsACopyAndClearEmpties) {
  xml::errorFunc(nullptr, "one. ");
  const std::string before = xml::getErrors();
  xml::errorFunc(nullptr, "two. ");
  EXPECT_EQ(before, "one. ");
  xml::clearErrors();
  EXPECT_EQ(xml::getErrors(), "");
}

// A tag mismatch returns a null Doc, and the parser's own diagnostic is collected.
TEST_F(Collector, LibraryDiagnosticsLandInTheCollector) {
  xml::Doc doc = xml::parseDocument("<a><b></a>");
  EXPECT_EQ(doc, nullptr);
  EXPECT_NE(xml::getErrors().find("Opening and ending tag mismatch"), std::string::npos)
      << xml::getErrors();
}

}  // namespace

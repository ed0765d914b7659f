/*
 * Tests xml::checkSchema through a fixture that parses a document from text and validates it
 * against an XSD path. The validator's messages are read back through xml::getErrors. The shared
 * error buffer is cleared before and after each test, so messages from one test never reach the
 * next.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/xml.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::readFile;
using enginetest::xmlPath;

class Schema : public ::testing::Test {
 protected:
  void SetUp() override { xml::clearErrors(); }
  void TearDown() override { xml::clearErrors(); }

  // Returns checkSchema's result, or -100 when parsing yields a null document. The EXPECT_NE
  // records the parse failure, and -100 also keeps the "equals 0" check failing.
  int check(const std::string& document, const std::string& xsd) {
    xml::Doc doc = xml::parseDocument(document);
    EXPECT_NE(doc, nullptr);
    return doc ? xml::checkSchema(doc.get(), xsd.c_str()) : -100;
  }
};

// envelope.xsd includes envelope-data.xsd: the caller's schema may pull in
// its own parts even though documents may load nothing.
TEST_F(Schema, ValidDocumentPasses) {
  EXPECT_EQ(check(readFile(xmlPath("rsa-sha256.tmpl")), xmlPath("envelope.xsd")), 0)
      << xml::getErrors();
  EXPECT_EQ(xml::getErrors(), "");
}

TEST_F(Schema, InvalidDocumentFailsWithTheValidatorsMessages) {
  std::string doc = readFile(xmlPath("rsa-sha256.tmpl"));
  enginetest::replaceOnce(doc, "<Data Id=\"data\">", "<Unexpected/><Data Id=\"data\">");
  EXPECT_NE(check(doc, xmlPath("envelope.xsd")), 0);
  EXPECT_NE(xml::getErrors().find("Unexpected"), std::string::npos) << xml::getErrors();
}

TEST_F(Schema, UnreadableSchemaFails) {
  EXPECT_NE(check(readFile(xmlPath("rsa-sha256.tmpl")), xmlPath("no-such-schema.xsd")), 0);
  EXPECT_NE(xml::getErrors(), "");
  // Cleared between the two checks so the second assertion sees only the messages of the second
  // call.
  xml::clearErrors();
  // Passing the template as the schema shows that a readable file which is not an XSD also fails
  // and leaves a message.
  EXPECT_NE(check(readFile(xmlPath("rsa-sha256.tmpl")), xmlPath("rsa-sha256.tmpl")), 0);
  EXPECT_NE(xml::getErrors(), "");
}

}  // namespace

/*
 * Tests two steps of signature lookup: registering XPath namespace prefixes from the parameters,
 * and selecting the one signature node with sigpath. registerNS reads a count from "xmlns_no" and
 * a "prefix|uri" value from each key "xmlns_N", registers each one on an XPath context, and
 * appends a message for each bad entry. getSingleXPathNode runs that registration and then
 * evaluates sigpath, and it succeeds only when exactly one node is selected. Errors collect across
 * calls until they are cleared, so each case clears them before it runs and reads them back with
 * getErrors.
 */
#include <gtest/gtest.h>
#include <libxml/xpathInternals.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/xml.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::readFile;
using enginetest::xmlPath;

class Lookup : public ::testing::Test {
 protected:
  // Errors are cleared before parsing so that leftovers from earlier tests cannot be counted here.
  void SetUp() override {
    xml::clearErrors();
    doc_ = xml::parseDocument(readFile(xmlPath("rsa-sha256.tmpl")));
    ASSERT_NE(doc_, nullptr);
    context_.reset(xmlXPathNewContext(doc_.get()));
  }
  void TearDown() override { xml::clearErrors(); }

  // Asks the context which URI a prefix is bound to; std::nullopt means the prefix was never
  // registered.
  std::optional<std::string> uriOf(const char* prefix) {
    const xmlChar* uri = xmlXPathNsLookup(context_.get(), BAD_CAST prefix);
    if (uri == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(uri));
  }

  xml::Doc doc_;
  xml::XPathContext context_;
};

struct NsCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> params;
  int result;
  std::string messages;
  // For each prefix, the URI it must resolve to, or std::nullopt when it must stay unregistered.
  std::vector<std::pair<const char*, std::optional<std::string>>> registered;
};

// The cases pin down the parsing rules. The count's leading digits are used ("2x" is 2), while an
// empty, absent, non-numeric or negative count registers nothing. The value is split at the first
// bar. A failing entry adds its message but does not stop later entries, and the result is then
// -1. A later binding of the same prefix replaces the earlier one.
TEST_F(Lookup, RegisterNamespaceDeclarations) {
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  const std::vector<NsCase> cases = {
      {"count 0", {{"xmlns_no", "0"}, {"xmlns_0", "a|urn:a"}}, 0, "", {{"a", std::nullopt}}},
      {"count empty", {{"xmlns_no", ""}, {"xmlns_0", "a|urn:a"}}, 0, "", {{"a", std::nullopt}}},
      {"count absent", {{"xmlns_0", "a|urn:a"}}, 0, "", {{"a", std::nullopt}}},
      {"count abc", {{"xmlns_no", "abc"}, {"xmlns_0", "a|urn:a"}}, 0, "", {{"a", std::nullopt}}},
      {"count -3", {{"xmlns_no", "-3"}, {"xmlns_0", "a|urn:a"}}, 0, "", {{"a", std::nullopt}}},
      {"count 2x is 2",
       {{"xmlns_no", "2x"}, {"xmlns_0", "a|urn:a"}, {"xmlns_1", "b|urn:b"}, {"xmlns_2", "c|urn:c"}},
       0,
       "",
       {{"a", "urn:a"}, {"b", "urn:b"}, {"c", std::nullopt}}},
      {"dsig", {{"xmlns_no", "1"}, {"xmlns_0", "ds|" + dsig}}, 0, "", {{"ds", dsig}}},
      {"uri keeps later bars", {{"xmlns_no", "1"}, {"xmlns_0", "a|b|c"}}, 0, "", {{"a", "b|c"}}},
      {"empty uri", {{"xmlns_no", "1"}, {"xmlns_0", "p|"}}, 0, "", {{"p", ""}}},
      {"empty prefix",
       {{"xmlns_no", "1"}, {"xmlns_0", "|urn:x"}},
       -1,
       "can't register namespace '|urn:x' ",
       {}},
      {"no separator",
       {{"xmlns_no", "1"}, {"xmlns_0", "nobar"}},
       -1,
       "xmlns parameter value 'nobar' has missing separator. ",
       {{"nobar", std::nullopt}}},
      {"count beyond the keys",
       {{"xmlns_no", "3"}, {"xmlns_0", "a|urn:a"}, {"xmlns_1", "b|urn:b"}},
       -1,
       "xmlns parameter value '' has missing separator. ",
       {{"a", "urn:a"}, {"b", "urn:b"}}},
      {"two failures in index order, good ones still registered",
       {{"xmlns_no", "3"}, {"xmlns_0", "x"}, {"xmlns_1", "ok|urn:ok"}, {"xmlns_2", "|urn:y"}},
       -1,
       "xmlns parameter value 'x' has missing separator. can't register namespace '|urn:y' ",
       {{"ok", "urn:ok"}}},
      {"later declaration wins",
       {{"xmlns_no", "2"}, {"xmlns_0", "p|urn:first"}, {"xmlns_1", "p|urn:second"}},
       0,
       "",
       {{"p", "urn:second"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each case, so bindings from the previous case are gone.
    context_.reset(xmlXPathNewContext(doc_.get()));
    xml::clearErrors();
    ParamMap params(c.params.begin(), c.params.end());
    EXPECT_EQ(xml::registerNS(context_.get(), params), c.result);
    EXPECT_EQ(xml::getErrors(), c.messages);
    for (const auto& [prefix, uri] : c.registered) EXPECT_EQ(uriOf(prefix), uri) << prefix;
  }
}

struct LookupCase {
  const char* name;
  std::string sigpath;
  std::vector<std::string> xmlns;
  std::string messagesEnd;  // empty: one node expected
};

TEST_F(Lookup, SignatureNodeSelection) {
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  const std::vector<LookupCase> cases = {
      {"prefixed path", "//ds:Signature", {"ds|" + dsig}, ""},
      {"any prefix name", "/e:Envelope/s:Signature", {"s|" + dsig, "e|urn:example:envelope"}, ""},
      {"no prefix needed", "//*[local-name()='Signature']", {}, ""},
      {"selects nothing", "//ds:Nothing", {"ds|" + dsig}, "No result. "},
      {"selects two",
       "//ds:Signature | //ds:SignedInfo",
       {"ds|" + dsig},
       "More than one node selected. "},
      {"a number", "count(//*)", {}, "No result. "},
      {"a string", "string(//*)", {}, "No result. "},
      {"syntax error", "//ds:Signature[", {"ds|" + dsig}, "Error in xmlXPathEvalExpression. "},
      {"undeclared prefix", "//zz:Signature", {"ds|" + dsig}, "Error in xmlXPathEvalExpression. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xml::clearErrors();
    ParamMap params;
    params["sigpath"] = c.sigpath;
    // The count always matches the number of declarations given, so 0 in the cases that need no
    // prefix.
    params["xmlns_no"] = std::to_string(c.xmlns.size());
    for (std::size_t n = 0; n < c.xmlns.size(); ++n)
      params["xmlns_" + std::to_string(n)] = c.xmlns[n];
    xml::XPathObject found(xml::getSingleXPathNode(doc_.get(), params));
    const std::string errors = xml::getErrors();
    if (c.messagesEnd.empty()) {
      ASSERT_NE(found, nullptr) << errors;
      ASSERT_EQ(found->nodesetval->nodeNr, 1);
      EXPECT_STREQ(reinterpret_cast<const char*>(found->nodesetval->nodeTab[0]->name), "Signature");
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_EQ(found, nullptr);
      // Only the end of the text is compared, because library diagnostics may come before the
      // engine's own message.
      ASSERT_GE(errors.size(), c.messagesEnd.size()) << errors;
      EXPECT_EQ(errors.substr(errors.size() - c.messagesEnd.size()), c.messagesEnd) << errors;
    }
  }
}

// With ds undeclared, libxml's own evaluation diagnostic is collected ahead of the engine's
// message, so the errors are longer than that message alone.
TEST_F(Lookup, EvaluationErrorsComeAfterTheLibrarysDiagnostic) {
  ParamMap params;
  params["sigpath"] = "//zz:Signature";
  params["xmlns_no"] = "0";
  xml::XPathObject found(xml::getSingleXPathNode(doc_.get(), params));
  EXPECT_EQ(found, nullptr);
  const std::string errors = xml::getErrors();
  EXPECT_GT(errors.size(), std::string("Error in xmlXPathEvalExpression. ").size()) << errors;
}

// Only the separator message appears, which shows that sigpath was never evaluated once
// registration failed.
TEST_F(Lookup, FailedRegistrationStopsBeforeEvaluation) {
  ParamMap params;
  params["sigpath"] = "//ds:Signature[";  // would add an evaluation error
  params["xmlns_no"] = "1";
  params["xmlns_0"] = "missing-separator";
  xml::XPathObject found(xml::getSingleXPathNode(doc_.get(), params));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(xml::getErrors(), "xmlns parameter value 'missing-separator' has missing separator. ");
}

}  // namespace

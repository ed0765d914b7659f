// The "cryptopro" provider: xmlsec signs with the placeholder pair, the GOST
// back end supplies the digests and the signature value; on verifying,
// xmlsec checks the references and the back end the signature value.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "engine/xml.h"
#include "tests/support/gost_fixture.h"

namespace {

using enginetest::digestValues;
using enginetest::GostStore;
using enginetest::keyPath;
using enginetest::password;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::signatureValue;
using enginetest::writeFile;
using enginetest::xmlPath;

// Compares the last tail.size() characters of text with tail; checking the sizes first keeps
// text.size() - tail.size() from wrapping below zero. For example, "abc" and "bc" compare the 2
// characters from offset 1 and match, and an empty tail matches any text.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each slot that xml::findDigestSlots returns holds four offsets into the text: where the
// DigestMethod name starts, where the DigestValue name starts, and where its content begins and
// ends. The cases show that a slot is counted only for a DigestMethod and DigestValue that are
// direct children of a Reference. Copies in comments, attribute values, text, processing
// instructions or deeper elements add no slot, and neither do copies outside a Reference. A
// DigestValue with no DigestMethod beside it adds none either.
TEST(GostDigestSlots, OnlyTheReferencesOwnDigestElementsCount) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> values;  // the text between each slot's tags
  };
  const std::string si = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
  const std::vector<Case> cases = {
      {"plain",
       si + "<Reference URI=\"\"><DigestMethod Algorithm=\"a\"></DigestMethod>"
            "<DigestValue>one</DigestValue></Reference><Reference><DigestMethod Algorithm=\"b\">"
            "</DigestMethod><DigestValue>two</DigestValue></Reference></SignedInfo>",
       {"one", "two"}},
      {"prefixed",
       "<ds:SignedInfo xmlns:ds=\"x\"><ds:Reference><ds:DigestMethod Algorithm=\"a\">"
       "</ds:DigestMethod><ds:DigestValue>pre</ds:DigestValue></ds:Reference></ds:SignedInfo>",
       {"pre"}},
      {"words in attribute values, text and comments",
       si +
           "<!-- <DigestMethod></DigestMethod><DigestValue>comment</DigestValue> -->"
           "<Reference Type=\"DigestValue>x&lt;/DigestValue>\"><Transforms><Transform "
           "Algorithm=\"t\"><XPath>DigestValue&gt; DigestMethod</XPath></Transform></Transforms>"
           "<DigestMethod Algorithm=\"DigestValue>\"></DigestMethod><DigestValue>real</DigestValue>"
           "</Reference><?pi <DigestValue>pi</DigestValue>?></SignedInfo>",
       {"real"}},
      {"elements nested deeper are not the reference's",
       si +
           "<Reference><Transforms><Transform Algorithm=\"t\"><x:DigestValue xmlns:x=\"u\">deep"
           "</x:DigestValue></Transform></Transforms><DigestMethod Algorithm=\"a\"><x:DigestMethod "
           "xmlns:x=\"u\"></x:DigestMethod></DigestMethod><DigestValue>mine</DigestValue>"
           "</Reference></SignedInfo>",
       {"mine"}},
      {"digest elements outside a reference",
       si + "<DigestMethod></DigestMethod>"
            "<DigestValue>no</DigestValue></SignedInfo>",
       {}},
      {"attribute on DigestValue",
       si + "<Reference><DigestMethod></DigestMethod>"
            "<DigestValue Id=\"v\">attr</DigestValue></Reference></SignedInfo>",
       {"attr"}},
      {"a DigestValue without a DigestMethod",
       si + "<Reference><DigestValue>x</DigestValue>"
            "</Reference></SignedInfo>",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slots = xml::findDigestSlots(c.text);
    ASSERT_EQ(slots.size(), c.values.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // Both offsets point at the local name, past any prefix, so in the "prefixed" case they skip
      // "ds:". The widths are the name lengths: "DigestMethod" has 12 characters and "DigestValue"
      // has 11.
      EXPECT_EQ(c.text.compare(slots[i].method, 12, "DigestMethod"), 0);
      EXPECT_EQ(c.text.compare(slots[i].valueTag, 11, "DigestValue"), 0);
      // The content is valueEnd - valueBegin characters long, so "one" gives 3.
      EXPECT_EQ(c.text.substr(slots[i].valueBegin, slots[i].valueEnd - slots[i].valueBegin),
                c.values[i]);
    }
  }
  // A DigestValue that is never closed still yields a slot, and valueEnd is npos because no
  // closing tag was found.
  const std::string open = si + "<Reference><DigestMethod></DigestMethod><DigestValue>cut";
  const auto slots = xml::findDigestSlots(open);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].valueEnd, std::string::npos);
}

// The document has two References with a DigestValue (the first, holding "a", and the prefixed
// third, holding "b"), one with only Transforms, and two KeyInfo elements. The edit functions are
// given a node and work through it and its siblings.
class GostDocumentEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = xml::parseDocument(
        "<S xmlns=\"http://www.w3.org/2000/09/xmldsig#\"> <SignedInfo>"
        "<Reference><DigestValue>a</DigestValue></Reference>"
        "<Reference><Transforms/></Reference>"
        "<ds:Reference xmlns:ds=\"x\"><DigestMethod/><ds:DigestValue>b</ds:DigestValue>"
        "</ds:Reference></SignedInfo><SignatureValue/><KeyInfo>k</KeyInfo><KeyInfo>2</KeyInfo>"
        "</S>");
    ASSERT_NE(doc_, nullptr);
    first_ = xmlDocGetRootElement(doc_.get())->children;
  }
  // Writes the document with format 0, so no indentation is added. The buffer is copied using the
  // returned size and then released with xmlFree, because libxml allocated it.
  std::string serialised() {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc_.get(), &text, &size, 0);
    const std::string out(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return out;
  }
  xml::Doc doc_;
  xmlNode* first_ = nullptr;
};

TEST_F(GostDocumentEdits, HashesGoIntoTheReferencesThatHaveADigestValue) {
  // Two hashes for the two References that carry a DigestValue. The first gets "A", and the empty
  // entry leaves the prefixed one still reading "b".
  EXPECT_EQ(xml::changeHashesInXML(first_, {"A", ""}), 0);
  EXPECT_NE(serialised().find("<DigestValue>A</DigestValue>"), std::string::npos);
  EXPECT_NE(serialised().find("<ds:DigestValue>b</ds:DigestValue>"), std::string::npos);
  // If the number of hashes differs from the number of DigestValue references, in either
  // direction, the result is -1.
  EXPECT_EQ(xml::changeHashesInXML(first_, {"X"}), -1);
  EXPECT_EQ(xml::changeHashesInXML(first_, {"X", "Y", "Z"}), -1);
}

TEST_F(GostDocumentEdits, DeleteKeyInfoRemovesTheFirstOnly) {
  // Starting from the root's first child, only the first KeyInfo is removed and the second stays.
  xml::deleteKeyInfo(first_);
  EXPECT_EQ(serialised().find("<KeyInfo>k</KeyInfo>"), std::string::npos);
  EXPECT_NE(serialised().find("<KeyInfo>2</KeyInfo>"), std::string::npos);
  // These start nodes have no KeyInfo sibling, so the call removes nothing.
  xml::deleteKeyInfo(xmlDocGetRootElement(doc_.get())->children->next->children);
  EXPECT_NE(serialised().find("<KeyInfo>2</KeyInfo>"), std::string::npos) << "none among those";
}

// ok is what xml::sign or xml::verify returned, and out is params["out"] after the call: the
// signed document, or the collected error text.
struct Outcome {
  bool ok;
  std::string out;
};

// One GostStore serves the whole suite, and HOME points at its directory from SetUpTestSuite until
// TearDownTestSuite.
class Gost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = new GostStore;
    const char* home = getenv("HOME");
    // The value is copied before setenv runs, because a later setenv may overwrite the string that
    // getenv returned.
    if (home != nullptr) oldHome_ = new std::string(home);
    // The builtin back end finds the stores under $HOME.
    setenv("HOME", store_->home().c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (oldHome_ != nullptr) setenv("HOME", oldHome_->c_str(), 1);
    delete oldHome_;
    delete store_;
    oldHome_ = nullptr;
    store_ = nullptr;
  }

  // Builds the parameters for the cryptopro provider. The certificate is chosen by the store's
  // thumbprint from store "My" and is unlocked with the fixture PIN. The one namespace
  // declaration, kDsigNs, is what must resolve the ds prefix used in sigpath.
  static ParamMap cryptopro(const std::string& in, const std::string& agent = "builtin") {
    ParamMap p;
    p["in"] = in;
    p["provider"] = "cryptopro";
    p["cpagent"] = agent;
    p["cert"] = store_->thumbprint();
    p["pwd"] = GostStore::kPin;
    p["store"] = "My";
    p["sigpath"] = "//ds:Signature";
    p["xmlns_no"] = "1";
    p["xmlns_0"] = enginetest::kDsigNs;
    return p;
  }
  // Takes the map by value because xml::sign writes "out" into it. Errors are cleared first so
  // that messages from earlier calls do not show up in out.
  static Outcome sign(ParamMap p) {
    xml::clearErrors();
    const bool ok = xml::sign(p);
    return {ok, p["out"]};
  }
  static Outcome verify(ParamMap p) {
    // The PIN is removed, so the test shows that verification works without it.
    p.erase("pwd");
    xml::clearErrors();
    const bool ok = xml::verify(p);
    return {ok, p["out"]};
  }
  // The same template signed by xmlsec alone with the GOST fixture key: its
  // digests are the reference values.
  static std::string signedByXmlsecAlone(const std::string& tmpl) {
    // The PEM provider with the fixture's GOST key and certificate, for comparison with the
    // cryptopro back end.
    ParamMap p = enginetest::pemParams(tmpl, "gost.key", "gost.crt", password("gost.pwd"));
    const Outcome s = sign(p);
    EXPECT_TRUE(s.ok) << s.out;
    return s.out;
  }
  static void expectToolVerifies(const std::string& doc) {
    // Runs the stand-alone xmlsec verifier with the store's certificate. An exit code of 0 means
    // standard xmlsec accepts the document.
    const auto tool = store_->xmlsecVerify(doc, store_->certPem());
    EXPECT_EQ(tool.exitCode(), 0) << tool.err << doc;
  }

  // Raw pointers that are created in SetUpTestSuite, shared by every test in the suite, and
  // deleted in TearDownTestSuite.
  static GostStore* store_;
  static std::string* oldHome_;
};

GostStore* Gost::store_ = nullptr;
std::string* Gost::oldHome_ = nullptr;

TEST_F(Gost, SignedDocumentIsStandardAndVerifiesEverywhere) {
  const std::string tmpl = readFile(xmlPath("gost2001.tmpl"));
  const Outcome s = sign(cryptopro(tmpl));
  ASSERT_TRUE(s.ok) << s.out;
  EXPECT_EQ(s.out.find("KeyInfo"), std::string::npos) << "the placeholder certificate is gone";
  const std::string value = signatureValue(s.out);
  // 64 bytes make 22 groups of 3 bytes (the last one partial), which gives 88 Base64 characters;
  // any line break would make the value longer.
  EXPECT_EQ(value.size(), 88u) << "64 bytes in one line of Base64: " << value;
  // A 32-byte digest gives 11 groups, so 44 characters with one padding "=".
  for (const auto& digest : digestValues(s.out)) EXPECT_EQ(digest.size(), 44u) << digest;
  // The back end's digests must equal the ones xmlsec computes on its own for the same template.
  EXPECT_EQ(digestValues(s.out), digestValues(signedByXmlsecAlone(tmpl)));
  expectToolVerifies(s.out);

  const Outcome v = verify(cryptopro(s.out));
  EXPECT_TRUE(v.ok) << v.out;
  // A valid signature leaves out empty.
  EXPECT_EQ(v.out, "");
}

TEST_F(Gost, SeveralReferencesEachGetTheirOwnDigest) {
  // GOST R 34.11-94 references next to SHA-256 and GOST R 34.11-2012 ones,
  // a ds: prefix, and decoy words in a comment, an attribute and text.
  const std::string tmpl = readFile(xmlPath("gost-multi.tmpl"));
  const Outcome s = sign(cryptopro(tmpl));
  ASSERT_TRUE(s.ok) << s.out;
  const auto digests = digestValues(s.out);
  ASSERT_EQ(digests.size(), 5u);
  EXPECT_EQ(digests, digestValues(signedByXmlsecAlone(tmpl)));
  // References 2 and 4 point at different data, so equal digests would mean one of them hashed the
  // wrong input.
  EXPECT_NE(digests[2], digests[4]) << "each reference digests its own data";
  expectToolVerifies(s.out);
  EXPECT_TRUE(verify(cryptopro(s.out)).ok);
}

TEST_F(Gost, TemplateWithoutGostReferenceOrKeyInfoIsStillSigned) {
  std::string tmpl = readFile(xmlPath("gost2001.tmpl"));
  // With the GOST digest URI replaced by SHA-256, no reference needs a GOST digest.
  replaceOnce(tmpl, "http://www.w3.org/2001/04/xmldsig-more#gostr3411\"",
              "http://www.w3.org/2001/04/xmlenc#sha256\"");
  std::string withoutKeyInfo = tmpl;
  // The text to replace must match the template's whitespace exactly for the KeyInfo block to be
  // removed.
  replaceOnce(withoutKeyInfo, "<KeyInfo>\n      <X509Data/>\n    </KeyInfo>", "");
  for (const auto& t : {tmpl, withoutKeyInfo}) {
    const Outcome s = sign(cryptopro(t));
    ASSERT_TRUE(s.ok) << s.out;
    EXPECT_EQ(s.out.find("KeyInfo"), std::string::npos);
    EXPECT_EQ(digestValues(s.out), digestValues(signedByXmlsecAlone(t)));
    expectToolVerifies(s.out);
    EXPECT_TRUE(verify(cryptopro(s.out)).ok);
  }
}

TEST_F(Gost, AlteredDocumentsAreRejectedWithTheRightText) {
  const Outcome s = sign(cryptopro(readFile(xmlPath("gost2001.tmpl"))));
  ASSERT_TRUE(s.ok) << s.out;

  std::string content = s.out;
  // Changing the content breaks a reference, so xmlsec's reference check rejects the document with
  // this text before the back end sees the signature value.
  replaceOnce(content, "Payload to sign", "Payload to sing");
  const Outcome c = verify(cryptopro(content));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.out, "Can't get presigned text.");

  // One byte of the decoded value changed, still Base64 of the same length.
  const std::string value = signatureValue(s.out);
  std::string bytes = base64decode(value);
  // Flipping the lowest bit of byte 10 keeps the encoded length at 88, so only the signature check
  // can notice.
  bytes[10] = static_cast<char>(bytes[10] ^ 0x01);
  std::string badValue = s.out;
  replaceOnce(badValue, value, base64encode(bytes, false));
  // SignedInfo changed while its reference still matches.
  std::string signedInfo = s.out;
  // The reference still matches, but the bytes of SignedInfo change, so only the back end's check
  // of the signature value fails.
  replaceOnce(signedInfo, "<SignedInfo>", "<SignedInfo Id=\"changed\">");
  for (const auto& doc : {badValue, signedInfo}) {
    const Outcome v = verify(cryptopro(doc));
    EXPECT_FALSE(v.ok);
    // rfind(..., 0) == 0 checks that out starts with the back end's prefix.
    EXPECT_EQ(v.out.rfind("CryptVerifySignature. ", 0), 0u)
        << "only the back end's text: " << v.out;
  }

  std::string split = s.out;
  // A line break after the 64th character leaves the decoded value unchanged.
  replaceOnce(split, value, value.substr(0, 64) + "\n" + value.substr(64));
  EXPECT_TRUE(verify(cryptopro(split)).ok) << "line breaks inside the value are skipped";
}

TEST_F(Gost, DocumentSignedByTheXmlsecToolVerifiesWithTheCertificateAlone) {
  // The fixture's certificate only, without its key, in a store of its own.
  const auto imported =
      store_->tool({"import", "--store", "Partners", "--cert", keyPath("gost.crt")});
  ASSERT_EQ(imported.exitCode(), 0) << imported.err;
  // The thumbprint is taken as the first 40 characters of the import tool's output.
  const std::string thumbprint = imported.out.substr(0, 40);

  const auto tool = store_->xmlsecSign(readFile(xmlPath("gost-multi.tmpl")), keyPath("gost.key"),
                                       password("gost.pwd"), keyPath("gost.crt"));
  ASSERT_EQ(tool.exitCode(), 0) << tool.err;
  ParamMap p = cryptopro(tool.out);
  p["store"] = "Partners";
  p["cert"] = thumbprint;
  const Outcome v = verify(p);
  EXPECT_TRUE(v.ok) << v.out;

  // The store's own certificate belongs to a different key, so the back end rejects the signature.
  p["cert"] = store_->thumbprint();  // another key
  p["store"] = "My";
  const Outcome other = verify(p);
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.out.rfind("CryptVerifySignature. ", 0), 0u) << other.out;
}

TEST_F(Gost, SignatureMethodThatThePlaceholderCannotServeIsNotVerifiable) {
  ParamMap p = enginetest::pemParams(readFile(xmlPath("rsa-sha256.tmpl")), "rsa.key", "rsa.crt",
                                     password("rsa.pwd"));
  const Outcome s = sign(p);
  ASSERT_TRUE(s.ok);
  // The document is signed with RSA-SHA256, and the cryptopro provider reports a failure ending in
  // "Error: signature verify. ".
  const Outcome v = verify(cryptopro(s.out));
  EXPECT_FALSE(v.ok);
  EXPECT_TRUE(endsWith(v.out, "Error: signature verify. ")) << v.out;
}

TEST_F(Gost, FailuresLeaveNoDocument) {
  const std::string tmpl = readFile(xmlPath("gost-multi.tmpl"));
  // Fails on the second GOST reference; logs every command it is given.
  const std::string log = store_->file("calls.log");
  // The number 3 is passed to the agent unchanged; the failure message is the one checked below.
  const std::string agent = store_->secondCallFailsAgent(log, "refusing reference two", 3);

  struct Case {
    const char* name;
    ParamMap params;
    std::string out;  // empty: the back end's own text, not checked here
  };
  ParamMap wrongPin = cryptopro(tmpl);
  wrongPin["pwd"] = "wrong";
  ParamMap unknownCert = cryptopro(tmpl);
  unknownCert["cert"] = "No Such Subject";
  const std::vector<Case> cases = {
      {"agent fails on the second reference", cryptopro(tmpl, agent), "refusing reference two"},
      {"wrong PIN", wrongPin, ""},
      {"certificate not in the store", unknownCert, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome s = sign(c.params);
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(s.out.empty());
    EXPECT_EQ(s.out.find("<?xml"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("SignatureValue"), std::string::npos) << s.out;
    if (!c.out.empty()) {
      EXPECT_EQ(s.out, c.out);
    }
  }
  // Only the first case uses the logging agent. Two "hash" lines show that it stopped at the
  // refused second reference and did not sign.
  EXPECT_EQ(readFile(log), "hash\nhash\n") << "nothing hashed or signed after the failure";
}

}  // namespace

// Signing and verification with the PEM provider, through xml::sign and
// xml::verify as the front end calls them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"
#include "engine/xml.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::keyPath;
using enginetest::password;
using enginetest::pemParams;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::xmlPath;

struct Outcome {
  bool ok;
  std::string out;
};

// Takes the map by value because xml::sign writes "out" into it, and clears older errors first.
Outcome runSign(ParamMap params) {
  xml::clearErrors();
  const bool ok = xml::sign(params);
  return {ok, params["out"]};
}

Outcome runVerify(ParamMap params) {
  xml::clearErrors();
  const bool ok = xml::verify(params);
  return {ok, params["out"]};
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One key type under test: its template, key, certificate and password files, all looked up by the
// fixture.
struct KeyKind {
  const char* name;
  const char* tmpl;
  const char* key;
  const char* cert;
  const char* pwdFile;  // empty: the key is not encrypted
};

const KeyKind kRsa{"rsa-sha256", "rsa-sha256.tmpl", "rsa.key", "rsa.crt", "rsa.pwd"};
const KeyKind kEc{"ecdsa-p256", "ecdsa-sha256.tmpl", "ec.key", "ec.crt", ""};
const KeyKind kGost{"gost2001", "gost2001.tmpl", "gost.key", "gost.crt", "gost.pwd"};

ParamMap signParams(const KeyKind& k, const std::string& in) {
  // An empty pwdFile, detected by its first character being '\0', gives an empty password;
  // otherwise the password is read from the file.
  return pemParams(in, k.key, k.cert, *k.pwdFile ? password(k.pwdFile) : "");
}
// Drops "key" and "pwd", so verification can only use the certificate.
ParamMap verifyParams(const KeyKind& k, const std::string& in) {
  ParamMap p = pemParams(in, "", k.cert, "");
  p.erase("key");
  p.erase("pwd");
  return p;
}

// Uses EXPECT rather than ASSERT, so on failure the error text comes back in place of a document.
std::string signedWith(const KeyKind& k, const std::string& tmpl) {
  const Outcome s = runSign(signParams(k, tmpl));
  EXPECT_TRUE(s.ok) << s.out;
  return s.out;
}

class PemRoundTrip : public ::testing::TestWithParam<KeyKind> {};

TEST_P(PemRoundTrip, SignedDocumentVerifiesAndTamperingIsInvalid) {
  const KeyKind& k = GetParam();
  const std::string tmpl = readFile(xmlPath(k.tmpl));
  const std::string doc = signedWith(k, tmpl);
  // The signed output starts with an XML declaration, its empty DigestValue and SignatureValue
  // elements are filled, and an X509Certificate element has been added.
  ASSERT_EQ(doc.rfind("<?xml", 0), 0u) << doc;
  EXPECT_EQ(doc.find("<SignatureValue/>"), std::string::npos);
  EXPECT_EQ(doc.find("<DigestValue/>"), std::string::npos);
  EXPECT_NE(doc.find("<X509Certificate>"), std::string::npos);

  ParamMap valid = verifyParams(k, doc);
  xml::clearErrors();
  EXPECT_TRUE(xml::verify(valid)) << valid["out"];
  EXPECT_EQ(valid["out"], "") << "a valid signature leaves out unset";

  std::string content = doc;
  replaceOnce(content, "Payload to sign", "Payload to sing");
  std::string signedInfo = doc;
  replaceOnce(signedInfo, "<SignedInfo>", "<SignedInfo Id=\"changed\">");
  // The same invalid verdict must come both when the content changes and when only SignedInfo
  // changes.
  for (const auto& tampered : {content, signedInfo}) {
    const Outcome v = runVerify(verifyParams(k, tampered));
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(endsWith(v.out, "Error: signature is INVALID. ")) << v.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PemRoundTrip, ::testing::Values(kRsa, kEc, kGost),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(PemVerify, KeyMaterialInKeyInfoDoesNotValidateAForgery) {
  // A forger signs with their own key and ships it (as a certificate or as a
  // bare key value) in KeyInfo; only the caller's certificate counts.
  const KeyKind forger{"forger", "rsa-sha256.tmpl", "rsa-other.key", "rsa-other.crt", ""};
  std::string withKeyValue = readFile(xmlPath("rsa-sha256.tmpl"));
  // The second variant puts a bare KeyValue in KeyInfo instead of X509Data.
  replaceOnce(withKeyValue, "<X509Data/>", "<KeyValue/>");
  for (const auto& tmpl : {readFile(xmlPath("rsa-sha256.tmpl")), withKeyValue}) {
    const std::string forged = signedWith(forger, tmpl);
    // With its own certificate the forged document passes; with kRsa's certificate it must fail.
    ASSERT_TRUE(runVerify(verifyParams(forger, forged)).ok) << "the forger's own check passes";
    const Outcome v = runVerify(verifyParams(kRsa, forged));
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(endsWith(v.out, "Error: signature is INVALID. ")) << v.out;
  }
}

TEST(PemVerify, DocumentWithoutKeyInfoVerifiesWithTheCertificate) {
  std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  // The replaced text must match the template's whitespace exactly.
  replaceOnce(tmpl, "<KeyInfo>\n      <X509Data/>\n    </KeyInfo>", "");
  const std::string doc = signedWith(kRsa, tmpl);
  EXPECT_EQ(doc.find("KeyInfo"), std::string::npos);
  EXPECT_TRUE(runVerify(verifyParams(kRsa, doc)).ok);
}

TEST(PemSign, ManifestReferencesAreProcessedOnlyWhenAsked) {
  const std::string tmpl = readFile(xmlPath("manifest.tmpl"));
  // Cuts from the first DigestValue after "<Manifest" up to the end of that Reference, so only the
  // manifest's reference is examined.
  const auto manifestDigest = [](const std::string& doc) {
    const auto manifest = doc.find("<Manifest");
    const auto begin = doc.find("<DigestValue", manifest);
    return doc.substr(begin, doc.find("</Reference>", begin) - begin);
  };
  // The casts give each element the type const char*, so the braced list deduces a single element
  // type; nullptr stands for a parameter that is left unset.
  for (const char* off : {static_cast<const char*>(""), "0", static_cast<const char*>(nullptr)}) {
    ParamMap p = signParams(kRsa, tmpl);
    if (off != nullptr) p["manifest"] = off;
    const Outcome s = runSign(p);
    ASSERT_TRUE(s.ok) << s.out;
    // The manifest's DigestValue stays empty when manifests are off, and the document still
    // verifies.
    EXPECT_EQ(manifestDigest(s.out).rfind("<DigestValue/>", 0), 0u) << manifestDigest(s.out);
    EXPECT_TRUE(runVerify(verifyParams(kRsa, s.out)).ok);
  }
  // Each of these values turns manifest processing on, including "no" and "false".
  for (const char* on : {"1", "no", "false"}) {
    ParamMap p = signParams(kRsa, tmpl);
    p["manifest"] = on;
    const Outcome s = runSign(p);
    ASSERT_TRUE(s.ok) << s.out;
    EXPECT_EQ(manifestDigest(s.out).rfind("<DigestValue>", 0), 0u) << manifestDigest(s.out);
  }
}

TEST(PemVerify, ManifestReferencesAreFollowedOnlyWhenAsked) {
  ParamMap p = signParams(kRsa, readFile(xmlPath("manifest.tmpl")));
  p["manifest"] = "1";
  const std::string doc = runSign(p).out;

  // A changed manifest target does not enter the verdict either way.
  std::string changedTarget = doc;
  // Only the manifest's target changes, and verification passes whether manifests are read or not.
  replaceOnce(changedTarget, "Covered by the manifest only", "Changed");
  for (const char* manifest : {"0", "1"}) {
    ParamMap v = verifyParams(kRsa, changedTarget);
    v["manifest"] = manifest;
    EXPECT_TRUE(runVerify(v).ok) << manifest;
  }

  // An unresolvable manifest reference fails only when manifests are read.
  std::string dangling = readFile(xmlPath("manifest.tmpl"));
  replaceOnce(dangling, "<Reference URI=\"#data\">", "<Reference URI=\"#nowhere\">");
  // Signing with manifests off ignores the reference that points nowhere.
  const std::string danglingDoc = runSign(signParams(kRsa, dangling)).out;
  ParamMap off = verifyParams(kRsa, danglingDoc);
  EXPECT_TRUE(runVerify(off).ok);
  ParamMap on = verifyParams(kRsa, danglingDoc);
  // Once manifests are read, the dangling reference makes verification fail.
  on["manifest"] = "yes";
  const Outcome v = runVerify(on);
  EXPECT_FALSE(v.ok);
  EXPECT_TRUE(endsWith(v.out, "Error: signature verify. ")) << v.out;
}

TEST(PemSign, SchemaCheckRunsOnlyWhenGiven) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  ParamMap p = signParams(kRsa, tmpl);
  // The schema check runs for both sign and verify when "xsd" is given.
  p["xsd"] = xmlPath("envelope.xsd");
  const Outcome s = runSign(p);
  ASSERT_TRUE(s.ok) << s.out;
  ParamMap v = verifyParams(kRsa, s.out);
  v["xsd"] = xmlPath("envelope.xsd");
  EXPECT_TRUE(runVerify(v).ok);

  std::string invalid = tmpl;
  // An extra element breaks the schema; the message names it and ends with the schema error.
  replaceOnce(invalid, "<Data Id=\"data\">", "<Unexpected/><Data Id=\"data\">");
  EXPECT_TRUE(runSign(signParams(kRsa, invalid)).ok) << "no xsd, no validation";
  ParamMap bad = signParams(kRsa, invalid);
  bad["xsd"] = xmlPath("envelope.xsd");
  const Outcome f = runSign(bad);
  EXPECT_FALSE(f.ok);
  EXPECT_NE(f.out.find("Unexpected"), std::string::npos) << f.out;
  EXPECT_TRUE(endsWith(f.out, "error validating schema. ")) << f.out;
}

TEST(PemSign, DuplicateIdIsRefusedInSignAndVerify) {
  // The signed element inside a wrapper, a forged one with the same Id where
  // a reader looks: xmlsec would digest the first and a reader take either.
  std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  // Points the reference at the Data element's Id, so ID lookup decides what gets digested.
  replaceOnce(tmpl, "<Reference URI=\"\">", "<Reference URI=\"#data\">");
  const std::string good = runSign(signParams(kRsa, tmpl)).out;
  std::string forged = good;
  replaceOnce(forged, "<Data Id=\"data\">", "<Wrapper><Data Id=\"data\">");
  // Wraps the genuine element and adds a second element with the same Id that holds "forged".
  replaceOnce(forged, "</Data>", "</Data></Wrapper><Data Id=\"data\">forged</Data>");
  std::string xmlId = good;
  // An xml:id with the same value counts as a duplicate ID too.
  replaceOnce(xmlId, "<Data Id=\"data\">", "<Other xml:id=\"data\"/><Data Id=\"data\">");
  const std::string refused =
      "Error: the ID \"data\" is carried by more than one element; the document is not "
      "verifiable. ";

  for (const std::string* doc : {&forged, &xmlId}) {
    const Outcome v = runVerify(verifyParams(kRsa, *doc));
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.out, refused);
  }
  std::string twice = tmpl;
  // A template with two elements sharing one Id is refused at signing as well.
  replaceOnce(twice, "  <Signature", "  <Data Id=\"data\">second</Data>\n  <Signature");
  const Outcome s = runSign(signParams(kRsa, twice));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.out, refused);
  EXPECT_TRUE(runVerify(verifyParams(kRsa, good)).ok) << "one Id of each value is fine";
}

struct FailureCase {
  const char* name;
  // Applied to a copy of the base parameters, so each case changes only what it names.
  std::function<void(ParamMap&)> change;
  std::string tail;
  std::string contains;  // a library diagnostic expected ahead of the tail
};

TEST(PemSign, FailuresReportTheirMessageAndNoDocument) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::vector<FailureCase> cases = {
      {"empty input", [](ParamMap& p) { p["in"] = ""; }, "Error: unable to parse file. ", ""},
      {"malformed input", [](ParamMap& p) { p["in"] = "<a><b></a>"; },
       "Error: unable to parse file. ", "mismatch"},
      {"sigpath selects nothing", [](ParamMap& p) { p["sigpath"] = "//ds:None"; },
       "No result. Error: failed to find signature tag. ", ""},
      {"missing key file", [](ParamMap& p) { p["key"] = "/nonexistent/k.pem"; },
       "Error: failed to load private pem key from \"/nonexistent/k.pem\". ", ""},
      {"wrong password", [](ParamMap& p) { p["pwd"] = "wrong"; },
       "Error: failed to load private pem key from \"" + keyPath("rsa.key") + "\". ", ""},
      {"empty password for an encrypted key", [](ParamMap& p) { p["pwd"] = ""; },
       "Error: failed to load private pem key from \"" + keyPath("rsa.key") + "\". ", ""},
      {"provider differs only in case",
       [](ParamMap& p) {
         // "CryptoPro" does not match "cryptopro", so the PEM path runs and fails to load the
         // empty key path.
         p["provider"] = "CryptoPro";
         p["key"] = "";
       },
       "Error: failed to load private pem key from \"\". ", ""},
      {"missing certificate", [](ParamMap& p) { p["cert"] = "/nonexistent/c.pem"; },
       "Error: failed to load pem certificate \"/nonexistent/c.pem\". ", ""},
      {"certificate file holds a key", [](ParamMap& p) { p["cert"] = keyPath("ec.key"); },
       "Error: failed to load pem certificate \"" + keyPath("ec.key") + "\". ", ""},
      {"method does not suit the key",
       [](ParamMap& p) {
         // An EC key cannot serve the template's RSA-SHA256 method, so signing fails and a library
         // diagnostic containing "func=" comes first.
         p["key"] = keyPath("ec.key");
         p["cert"] = keyPath("ec.crt");
         p["pwd"] = "";
       },
       "Error: signature failed. ", "func="},
      {"certificate of another key", [](ParamMap& p) { p["cert"] = keyPath("rsa-other.crt"); },
       "Error: the private key \"" + keyPath("rsa.key") + "\" does not match the certificate \"" +
           keyPath("rsa-other.crt") + "\". ",
       ""},
      {"sigpath selects another element", [](ParamMap& p) { p["sigpath"] = "//ds:SignedInfo"; },
       "Error: signature failed. ", "func="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamMap p = signParams(kRsa, tmpl);
    c.change(p);
    const Outcome s = runSign(p);
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(endsWith(s.out, c.tail)) << s.out;
    // An empty contains is found at offset 0, so the check passes when no diagnostic is expected.
    EXPECT_NE(s.out.find(c.contains), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("<?xml"), std::string::npos) << s.out;
  }
}

TEST(PemSign, UnencryptedKeyWithEmptyPasswordSigns) {
  EXPECT_TRUE(runSign(signParams(kEc, readFile(xmlPath("ecdsa-sha256.tmpl")))).ok);
}

TEST(PemVerify, FailuresReportTheirMessage) {
  const std::string doc = signedWith(kRsa, readFile(xmlPath("rsa-sha256.tmpl")));
  std::string twoSignatures = doc;
  const auto sig = twoSignatures.find("  <Signature");
  // 12 is the length of "</Signature>", so the copy is inserted right after the first signature,
  // and //ds:Signature then selects two nodes.
  const auto sigEnd = twoSignatures.find("</Signature>") + 12;
  twoSignatures.insert(sigEnd, "\n" + twoSignatures.substr(sig, sigEnd - sig));
  std::string invalidForSchema = doc;
  replaceOnce(invalidForSchema, "<Data Id=\"data\">", "<Unexpected/><Data Id=\"data\">");

  const std::vector<FailureCase> cases = {
      {"empty input", [](ParamMap& p) { p["in"] = ""; }, "Could not parse input message. ", ""},
      {"malformed input", [](ParamMap& p) { p["in"] = "<a><b></a>"; },
       "Could not parse input message. ", "mismatch"},
      {"schema",
       [&](ParamMap& p) {
         p["in"] = invalidForSchema;
         p["xsd"] = xmlPath("envelope.xsd");
       },
       "error validating schema. ", "Unexpected"},
      {"sigpath selects nothing", [](ParamMap& p) { p["sigpath"] = "//ds:None"; },
       "No result. Error: failed to find signature tag. ", ""},
      {"two signatures", [&](ParamMap& p) { p["in"] = twoSignatures; },
       "More than one node selected. Error: failed to find signature tag. ", ""},
      {"missing certificate", [](ParamMap& p) { p["cert"] = "/nonexistent/c.pem"; },
       "Error: can not load certificate. ", ""},
      {"certificate file holds no certificate", [](ParamMap& p) { p["cert"] = keyPath("rsa.pwd"); },
       "Error: can not load certificate. ", ""},
      {"provider differs only in case",
       [](ParamMap& p) {
         // A differently cased provider name is treated as PEM, so "not-a-file" is loaded as a
         // certificate file and fails.
         p["provider"] = "CRYPTOPRO";
         p["cert"] = "not-a-file";
       },
       "Error: can not load certificate. ", ""},
      {"key does not fit the method", [](ParamMap& p) { p["cert"] = keyPath("ec.crt"); },
       "Error: signature verify. ", "func="},
      {"sigpath selects another element", [](ParamMap& p) { p["sigpath"] = "//ds:SignedInfo"; },
       "Error: signature verify. ", "func="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamMap p = verifyParams(kRsa, doc);
    c.change(p);
    const Outcome v = runVerify(p);
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(endsWith(v.out, c.tail)) << v.out;
    EXPECT_NE(v.out.find(c.contains), std::string::npos) << v.out;
  }
}

}  // namespace

// A process substitution (-cert=<(...)) names a pipe, which can be read only
// once: whatever looks at the certificate before xmlsec's loader must leave it
// whole.
TEST(PemSign, CertificatesFromPipesAreReadOnce) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  // The read end goes into the caller's UniqueFd so it stays open after the lambda returns. The
  // write end closes when the lambda returns, so the reader sees end of file. The result is the
  // /dev/fd path of the read end, or an empty string if pipe creation or the write failed.
  auto fromPipe = [](const std::string& text, zx::UniqueFd& readEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string();
    readEnd.reset(fds[0]);
    const zx::UniqueFd writeEnd(fds[1]);
    if (!zx::writeAll(writeEnd.get(), text)) return std::string();  // fits in the pipe's buffer
    return "/dev/fd/" + std::to_string(readEnd.get());
  };
  zx::UniqueFd signPipe;
  ParamMap s = pemParams(tmpl, "rsa.key", "rsa.crt", password("rsa.pwd"));
  s["cert"] = fromPipe(readFile(keyPath("rsa.crt")), signPipe);
  ASSERT_TRUE(xml::sign(s)) << s["out"];

  zx::UniqueFd verifyPipe;
  ParamMap v = pemParams(s["out"], "", "rsa.crt", "");
  // A pipe can be read only once, so verification gets a fresh one holding the same certificate.
  v["cert"] = fromPipe(readFile(keyPath("rsa.crt")), verifyPipe);
  EXPECT_TRUE(xml::verify(v)) << v["out"];
}

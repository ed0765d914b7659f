// The document is untrusted: what it names is neither opened nor fetched,
// and what it may make xmlsec do is limited.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "engine/xml.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::password;
using enginetest::pemParams;
using enginetest::readFile;
using enginetest::replaceOnce;
using enginetest::TempDir;
using enginetest::writeFile;
using enginetest::xmlPath;

// Signing parameters: the encrypted RSA key, its certificate and its password, with `in` as the
// document.
ParamMap rsaSign(const std::string& in) {
  return pemParams(in, "rsa.key", "rsa.crt", password("rsa.pwd"));
}
// Verification parameters: only the certificate, with no private key and no password.
ParamMap rsaVerify(const std::string& in) { return pemParams(in, "", "rsa.crt", ""); }

// Puts the DOCTYPE on its own line just before the root element's start tag in the signing
// template.
std::string withDoctype(const std::string& doctype) {
  std::string doc = readFile(xmlPath("rsa-sha256.tmpl"));
  replaceOnce(doc, "<Envelope ", doctype + "\n<Envelope ");
  return doc;
}

// A listening socket nobody serves: a connection attempt would stay queued.
class Listener {
 public:
  // The zeroed sin_port makes the kernel pick a free port, which getsockname then reads back. The
  // socket is non-blocking, so accept in contacted() never waits.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Any failed step throws. The checks run in order, so a failed socket() short-circuits before
    // bind.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The kernel queues a completed connection even without accept, so one attempt is seen here. Any
  // error other than EAGAIN also counts as contact, which makes an unexpected socket state fail
  // the test. A contact found here is consumed by the accept.
  bool contacted() const {
    const int conn = accept(fd_, nullptr, nullptr);
    if (conn >= 0) close(conn);
    return conn >= 0 || errno != EAGAIN;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A named pipe whose writer only gets past open() when something opens the
// pipe for reading: proof of whether a file was opened, with no timing.
class OpenProbe {
 public:
  // The writer thread blocks in open() until someone opens the FIFO for reading. If the code under
  // test opens it, `opened_` is set and the DTD text is written.
  OpenProbe(const std::string& path, std::string content) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    writer_ = std::thread([this, content = std::move(content)] {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // `released_` is set by the destructor before its own opening, so the open that merely
      // unblocks the thread is not counted.
      if (!released_) {
        opened_ = true;
        // A failed write is ignored; the empty body only consumes the return value.
        if (write(fd, content.data(), content.size()) < 0) {
        }
      }
      close(fd);
    });
  }
  // The order matters. The flag is set first, then a non-blocking read open, which succeeds with
  // no writer, lets the blocked open() return. Only then is the thread joined, so it cannot hang.
  ~OpenProbe() {
    released_ = true;
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
  }
  bool opened() const { return opened_; }

 private:
  std::string path_;
  // Both flags are shared between the writer thread and the test thread, hence atomics.
  std::atomic<bool> opened_{false};
  std::atomic<bool> released_{false};
  std::thread writer_;
};

TEST(Safety, DocumentNamesNoFileAndNoUrlThatIsOpened) {
  TempDir dir;
  Listener http;
  // The URL points at the listener, which never answers, so any fetch would show up as a queued
  // connection.
  const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/ext";
  // If it were ever read, this DTD would put FROM-DTD into the output through an attribute default
  // or an entity.
  const std::string dtd =
      "<!ATTLIST Envelope injected CDATA \"FROM-DTD\">\n"
      "<!ENTITY secret \"FROM-DTD\">\n";
  struct Case {
    std::string doctype;  // "%s" stands for the file or URL
    bool useEntity;
  };
  // An external subset named by SYSTEM and by PUBLIC, the same with an entity reference in the
  // body, an external parameter entity, and an external general entity.
  const std::vector<Case> cases = {
      {"<!DOCTYPE Envelope SYSTEM \"%s\">", false},
      {"<!DOCTYPE Envelope PUBLIC \"-//Example//DTD//EN\" \"%s\">", false},
      {"<!DOCTYPE Envelope SYSTEM \"%s\">", true},
      {"<!DOCTYPE Envelope [<!ENTITY % ext SYSTEM \"%s\"> %ext;]>", false},
      {"<!DOCTYPE Envelope [<!ENTITY secret SYSTEM \"%s\">]>", true},
  };
  // Each case gets a new file name. The three targets of one case reuse the name, since each probe
  // unlinks its FIFO when it goes away.
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir.file("probe" + std::to_string(n++));
    for (const std::string& target : {file, "file://" + file, url}) {
      SCOPED_TRACE(c.doctype + " with " + target);
      OpenProbe probe(file, dtd);
      std::string doctype = c.doctype;
      // "%ext" and "% ext" never match "%s", so only the placeholder is replaced.
      replaceOnce(doctype, "%s", target);
      std::string doc = withDoctype(doctype);
      if (c.useEntity) replaceOnce(doc, "Payload to sign", "&secret; Payload to sign");

      ParamMap p = rsaSign(doc);
      xml::clearErrors();
      // Signing may succeed or fail; either way verification then parses the signed output or the
      // raw document, so both parse paths meet the DOCTYPE. Only the absence of any opening or
      // fetching is asserted.
      const bool signedOk = xml::sign(p);
      ParamMap v = rsaVerify(signedOk ? p["out"] : doc);
      xml::verify(v);
      EXPECT_FALSE(probe.opened());
      EXPECT_FALSE(http.contacted());
      if (signedOk) {
        // Even when signing works, nothing from the DTD may have entered the signed document.
        EXPECT_EQ(p["out"].find("FROM-DTD"), std::string::npos) << p["out"];
      }
    }
  }
}

TEST(Safety, OnlySameDocumentReferencesAreFollowed) {
  TempDir dir;
  writeFile(dir.file("outside.xml"), "<outside/>");
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::string manifest = readFile(xmlPath("manifest.tmpl"));
  struct Case {
    std::string uri;
    bool refused;
  };
  const std::vector<Case> cases = {
      {dir.file("outside.xml"), true},
      {"file://" + dir.file("outside.xml"), true},
      {"outside.xml", true},
      {"http://127.0.0.1:1/outside.xml", true},
      {"#data", false},
      {"#xpointer(/)", false},
      {"#xpointer(id('data'))", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const std::string refused =
        "Error: reference URI \"" + c.uri + "\" is not a same-document reference. ";

    std::string doc = tmpl;
    // The template's empty-URI Reference is given the case's URI.
    replaceOnce(doc, "<Reference URI=\"\">", "<Reference URI=\"" + c.uri + "\">");
    ParamMap p = rsaSign(doc);
    xml::clearErrors();
    EXPECT_EQ(xml::sign(p), !c.refused) << p["out"];
    if (c.refused) {
      // The whole output is compared, so no message other than the refusal and the final failure
      // may appear.
      EXPECT_EQ(p["out"], refused + "Error: signature failed. ");
    }

    std::string inManifest = manifest;
    replaceOnce(inManifest, "<Reference URI=\"#data\">", "<Reference URI=\"" + c.uri + "\">");
    // Some digest text, so that the verification below gets to the URI.
    replaceOnce(inManifest, "<DigestValue/>\n        </Reference>\n      </Manifest>",
                "<DigestValue>AAAA</DigestValue>\n        </Reference>\n      </Manifest>");
    // Without the manifest option, references inside a Manifest are never resolved, so even an
    // outside URI signs.
    ParamMap off = rsaSign(inManifest);
    EXPECT_TRUE(xml::sign(off)) << "manifests not processed: " << off["out"];
    ParamMap on = rsaSign(inManifest);
    // With manifest processing on, the same reference has to pass the same-document rule.
    on["manifest"] = "1";
    xml::clearErrors();
    EXPECT_EQ(xml::sign(on), !c.refused) << on["out"];
    if (c.refused) {
      EXPECT_EQ(on["out"], refused + "Error: signature failed. ");
    }

    // The document signed without manifest processing is then verified with it on, so verification
    // checks the manifest URI as well.
    ParamMap verify = rsaVerify(off["out"]);
    verify["manifest"] = "1";
    xml::clearErrors();
    EXPECT_EQ(xml::verify(verify), !c.refused) << verify["out"];
    if (c.refused) {
      EXPECT_EQ(verify["out"], refused + "Error: signature verify. ");
    }
  }
}

TEST(Safety, XsltTransformIsRefusedByName) {
  // The enveloped-signature transform is replaced by an XSLT transform with an empty stylesheet.
  std::string doc = readFile(xmlPath("rsa-sha256.tmpl"));
  replaceOnce(doc,
              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>",
              "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\">"
              "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"/>"
              "</Transform>");
  ParamMap p = rsaSign(doc);
  xml::clearErrors();
  EXPECT_FALSE(xml::sign(p));
  EXPECT_EQ(p["out"], "Error: the XSLT transform is not supported. Error: signature failed. ");

  // Verification runs on the unsigned document, since the refusal comes from the transform's name
  // before any signature value is checked.
  ParamMap v = rsaVerify(doc);
  xml::clearErrors();
  EXPECT_FALSE(xml::verify(v));
  EXPECT_EQ(v["out"], "Error: the XSLT transform is not supported. Error: signature verify. ");
}

TEST(Safety, SelectedNodeMustBeAnElement) {
  // A namespace node in an XPath result is no xmlNode at all; the others
  // would only be turned down by xmlsec.
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  // Two namespace nodes, an attribute, a text node and the document root: each is a valid XPath
  // result but not an element.
  for (const char* sigpath :
       {"(//ds:Signature/namespace::*)[1]", "(//ds:Signature/namespace::*)[2]",
        "//ds:Reference/@URI", "//ds:Signature/text()[1]", "/"}) {
    SCOPED_TRACE(sigpath);
    ParamMap p = rsaSign(tmpl);
    p["sigpath"] = sigpath;
    xml::clearErrors();
    EXPECT_FALSE(xml::sign(p));
    // Each of the five kinds gives the same single message, followed by the signing failure.
    EXPECT_EQ(p["out"], "Error: the selected node is not an element. Error: signature failed. ");

    ParamMap v = rsaVerify(tmpl);
    v["sigpath"] = sigpath;
    xml::clearErrors();
    EXPECT_FALSE(xml::verify(v));
    EXPECT_EQ(v["out"], "Error: the selected node is not an element. Error: signature verify. ");
  }
}

TEST(Safety, DocumentBeyondTheParsersLengthIsRefusedNotCut) {
  // A valid document followed by padding: cut to INT_MAX bytes it would parse.
  std::string big = readFile(xmlPath("rsa-sha256.tmpl"));
  // INT_MAX + 1 = 2147483648 bytes, padded with spaces, so the document itself is well formed and
  // only its length is wrong.
  big.resize(static_cast<std::size_t>(INT_MAX) + 1, ' ');
  const std::string tooLarge =
      "Error: document of 2147483648 bytes is larger than the parser's "
      "limit of 2147483647 bytes. ";

  ParamMap p = rsaSign("");
  // The 2 GiB buffer is swapped in, not copied, and then handed on to verification the same way.
  p["in"].swap(big);
  xml::clearErrors();
  EXPECT_FALSE(xml::sign(p));
  EXPECT_EQ(p["out"], tooLarge + "Error: unable to parse file. ");

  ParamMap v = rsaVerify("");
  v["in"].swap(p["in"]);
  xml::clearErrors();
  EXPECT_FALSE(xml::verify(v));
  // The verify path words its parse failure differently from the signing path.
  EXPECT_EQ(v["out"], tooLarge + "Could not parse input message. ");
}

TEST(Safety, Md5IsRefusedAndSha1Accepted) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::string rsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  const std::string sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
  struct Case {
    std::string from, to;
    bool refused;
  };
  // An MD5 signature method and an MD5 digest are refused; their SHA-1 counterparts are accepted.
  const std::vector<Case> cases = {
      {rsaSha256, "http://www.w3.org/2001/04/xmldsig-more#rsa-md5", true},
      {sha256, "http://www.w3.org/2001/04/xmldsig-more#md5", true},
      {rsaSha256, "http://www.w3.org/2000/09/xmldsig#rsa-sha1", false},
      {sha256, "http://www.w3.org/2000/09/xmldsig#sha1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string doc = tmpl;
    replaceOnce(doc, c.from, c.to);
    const std::string refused = "Error: the MD5 algorithm \"" + c.to + "\" is not accepted. ";
    ParamMap p = rsaSign(doc);
    xml::clearErrors();
    // ASSERT ends the test at the first case whose signing result is wrong.
    ASSERT_EQ(xml::sign(p), !c.refused) << p["out"];
    if (c.refused) {
      EXPECT_EQ(p["out"], refused + "Error: signature failed. ");
      // A refused document is verified as it stands, the unsigned template, and must be refused by
      // name as well.
      ParamMap v = rsaVerify(doc);
      xml::clearErrors();
      EXPECT_FALSE(xml::verify(v));
      EXPECT_EQ(v["out"], refused + "Error: signature verify. ");
    } else {
      // An accepted document is verified from the signed output and must pass.
      ParamMap v = rsaVerify(p["out"]);
      EXPECT_TRUE(xml::verify(v)) << v["out"];
    }
  }
}

TEST(Safety, DoctypeMayNameButNotDeclare) {
  const std::string refused = "; documents with declarations in their DOCTYPE are not accepted. ";
  struct Case {
    std::string doctype;
    std::string declares;  // empty: accepted
  };
  // A bare DOCTYPE, an external identifier (never fetched) and an internal subset with only a
  // comment and a PI are accepted. Any declaration is refused, and the message names its kind.
  const std::vector<Case> cases = {
      {"<!DOCTYPE Envelope>", ""},
      {"<!DOCTYPE Envelope SYSTEM \"envelope.dtd\">", ""},
      {"<!DOCTYPE Envelope [<!-- a comment --><?pi?>]>", ""},
      {"<!DOCTYPE Envelope [<!ATTLIST Data amount CDATA \"99999\">]>", "an attribute list"},
      {"<!DOCTYPE Envelope [<!ENTITY e \"x\">]>", "an entity"},
      {"<!DOCTYPE Envelope [<!ENTITY e SYSTEM \"e.png\" NDATA png>]>", "an entity"},
      {"<!DOCTYPE Envelope [<!ELEMENT Data ANY>]>", "an element"},
      {"<!DOCTYPE Envelope [<!NOTATION png SYSTEM \"image/png\">]>", "a notation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doctype);
    ParamMap p = rsaSign(withDoctype(c.doctype));
    xml::clearErrors();
    EXPECT_EQ(xml::sign(p), c.declares.empty()) << p["out"];
    // Verification is built from the output in every case but checked only when signing was
    // accepted, because otherwise the output holds error text.
    ParamMap v = rsaVerify(p["out"]);
    xml::clearErrors();
    if (c.declares.empty()) {
      EXPECT_TRUE(xml::verify(v)) << v["out"];
    } else {
      // For example, a refused entity gives "...declares an entity; documents with declarations in
      // their DOCTYPE are not accepted. Error: unable to parse file. "
      EXPECT_EQ(p["out"], "Error: the document type declaration declares " + c.declares + refused +
                              "Error: unable to parse file. ");
    }
  }
}

TEST(Safety, EntityExpansionInAttributesStopsAtTheDeclaration) {
  // Each reference would put 10,000 bytes into the attribute value.
  std::string doc =
      withDoctype("<!DOCTYPE Envelope [<!ENTITY e \"" + std::string(10000, 'x') + "\">]>");
  std::string refs;
  // 1000 references of 10,000 bytes each would expand to 10,000,000 bytes.
  for (int i = 0; i < 1000; ++i) refs += "&e;";
  replaceOnce(doc, "<Data Id=\"data\">", "<Data Id=\"data\" a=\"" + refs + "\">");
  ParamMap v = rsaVerify(doc);
  xml::clearErrors();
  EXPECT_FALSE(xml::verify(v));
  // The refusal happens at the entity declaration, so no expansion is ever attempted.
  EXPECT_EQ(v["out"],
            "Error: the document type declaration declares an entity; documents with "
            "declarations in their DOCTYPE are not accepted. Could not parse input message. ");
}

TEST(Safety, OnlyPlainTransformsAndIdReferencesRun) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::string enveloped =
      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
  const std::string xpath = "http://www.w3.org/TR/1999/REC-xpath-19991116";
  struct Case {
    std::string uri;        // of the Reference
    std::string transform;  // put after the enveloped-signature transform
    std::string refused;    // empty: signs and verifies
  };
  auto transformRefused = [](const std::string& algorithm) {
    return "Error: the transform \"" + algorithm + "\" is not accepted. ";
  };
  auto uriRefused = [](const std::string& uri) {
    return "Error: reference URI \"" + uri +
           "\" is not accepted; only \"#ID\", \"#xpointer(/)\" and \"#xpointer(id('ID'))\" are. ";
  };
  const std::string filter2 = "http://www.w3.org/2002/06/xmldsig-filter2";
  const std::string xptr = "http://www.nue.et-inf.uni-siegen.de/~geuer-pollmann/#xptr";
  const std::string injected = "#x') or count(//node()) or id('x";
  // Exclusive c14n and c14n 1.1 are accepted as extra transforms, and so are ID and
  // xpointer(id(...)) references. In the attribute, &quot; becomes a plain double quote. XPath,
  // XPath Filter 2, XPointer and an empty Algorithm are refused. So are XPointers other than the
  // two listed, and a bare name carrying quotes and XPath text.
  const std::vector<Case> cases = {
      {"", "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>", ""},
      {"", "<Transform Algorithm=\"http://www.w3.org/2006/12/xml-c14n11\"/>", ""},
      {"#data", "", ""},
      {"#xpointer(id(&quot;data&quot;))", "", ""},
      {"",
       "<Transform Algorithm=\"" + xpath +
           "\"><XPath>not(ancestor-or-self::ds:Signature)</XPath></Transform>",
       transformRefused(xpath)},
      {"",
       "<Transform Algorithm=\"" + filter2 + "\"><XPath xmlns=\"" + filter2 +
           "\" Filter=\"subtract\">//*</XPath></Transform>",
       transformRefused(filter2)},
      {"", "<Transform Algorithm=\"" + xptr + "\"/>", transformRefused(xptr)},
      {"", "<Transform/>", transformRefused("")},
      {"#xpointer(//node())", "", uriRefused("#xpointer(//node())")},
      {"#xmlns(d=urn:example:envelope)xpointer(//d:Data)", "",
       uriRefused("#xmlns(d=urn:example:envelope)xpointer(//d:Data)")},
      {injected, "", uriRefused(injected)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + c.transform);
    std::string doc = tmpl;
    // The case's transform is added right after the enveloped-signature transform.
    replaceOnce(doc, enveloped, enveloped + c.transform);
    replaceOnce(doc, "<Reference URI=\"\">", "<Reference URI=\"" + c.uri + "\">");
    ParamMap p = rsaSign(doc);
    xml::clearErrors();
    EXPECT_EQ(xml::sign(p), c.refused.empty()) << p["out"];
    // An accepted case verifies what it signed; a refused case verifies the template, which must
    // be refused with the same message.
    ParamMap v = rsaVerify(c.refused.empty() ? p["out"] : doc);
    xml::clearErrors();
    EXPECT_EQ(xml::verify(v), c.refused.empty()) << v["out"];
    if (!c.refused.empty()) {
      EXPECT_EQ(p["out"], c.refused + "Error: signature failed. ");
      EXPECT_EQ(v["out"], c.refused + "Error: signature verify. ");
    }
  }
}

// For example, attributes(2) returns ` a0="" a1=""`, and attributes(2, "xmlns:p") returns
// namespace declarations ` xmlns:p0="" xmlns:p1=""`.
std::string attributes(std::size_t n, const std::string& name = "a") {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += " " + name + std::to_string(i) + "=\"\"";
  return text;
}

// Only the declaration changes; the bytes remain as they are until utf16le converts them.
std::string utf16Declared(std::string doc) {
  replaceOnce(doc, "encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
  return doc;
}

// A little-endian BOM, then each character followed by a zero byte. This is correct only for ASCII
// input.
std::string utf16le(const std::string& ascii) {
  std::string wide = "\xFF\xFE";
  for (const char c : ascii) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

TEST(Safety, AttributesPerElementAreBoundedBeforeParsing) {
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  const std::string tooMany =
      "Error: an element has more than 1024 attributes and namespace declarations; the "
      "document is not accepted. Error: unable to parse file. ";
  // `attrs` goes inside the Data start tag, after its Id, and `content` follows the start tag.
  auto withData = [&](const std::string& attrs, const std::string& content = "") {
    std::string doc = tmpl;
    replaceOnce(doc, "<Data Id=\"data\">", "<Data Id=\"data\"" + attrs + ">" + content);
    return doc;
  };
  // Id itself is one of them.
  const std::string many = std::string(2000, '=');
  struct Case {
    const char* name;
    std::string doc;
    bool refused;
  };
  // Id plus 1023 makes 1024 and is accepted, while Id plus 1024 makes 1025 and is refused. 512
  // plain attributes plus 512 xmlns:p declarations plus Id is also 1025. A '>' inside a quoted
  // value does not end the tag, so the count goes on past it. The last case shows the same limit
  // holds for a UTF-16 document.
  const std::vector<Case> cases = {
      {"1024 in all", withData(attributes(1023)), false},
      {"1025 in all", withData(attributes(1024)), true},
      {"namespace declarations count", withData(attributes(512) + attributes(512, "xmlns:p")),
       true},
      {"= inside a quoted value is not counted", withData(" q=\"" + many + "\""), false},
      {"> inside a quoted value does not end the tag", withData(" q=\">\"" + attributes(1023)),
       true},
      {"= in text, comments, CDATA and PIs is not counted",
       withData("", many + "<!--" + many + "--><![CDATA[" + many + "]]><?pi " + many + "?>"),
       false},
      {"UTF-16", utf16le(utf16Declared(withData(attributes(1024)))), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamMap p = rsaSign(c.doc);
    xml::clearErrors();
    // The output is cut to 300 bytes so that a failure message stays readable.
    EXPECT_EQ(xml::sign(p), !c.refused) << p["out"].substr(0, 300);
    if (c.refused) {
      EXPECT_EQ(p["out"], tooMany);
    }
  }
}

TEST(Safety, EncodingsThatCanHideMarkupAreRefused) {
  std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  // The template's non-ASCII payload is replaced with ASCII, so the same bytes are valid under
  // each single-byte encoding declared below.
  replaceOnce(tmpl, "&lt;важные данные&gt;", "&lt;data&gt;");
  auto declared = [&](const std::string& encoding) {
    std::string doc = tmpl;
    replaceOnce(doc, "encoding=\"UTF-8\"", "encoding=\"" + encoding + "\"");
    return doc;
  };
  std::string ucs4;
  // Each character followed by three zero bytes, with no BOM.
  for (const char c : tmpl) ucs4 += std::string(1, c) + std::string(3, '\0');
  struct Case {
    std::string name;
    std::string doc;
    std::string refused;  // empty: signs and verifies
  };
  // Single-byte encodings and UTF-16 sign and verify. UTF-7 and ISO-2022-JP are refused, including
  // a UTF-16 document whose declaration names UTF-7, and so is UCS-4.
  const std::vector<Case> cases = {
      {"windows-1251", declared("windows-1251"), ""},
      {"KOI8-R", declared("KOI8-R"), ""},
      // Spellings that only ICU's way of comparing names knows.
      {"LATIN-1", declared("LATIN-1"), ""},
      {"ISO_8859-13", declared("ISO_8859-13"), ""},
      {"ISO-8859-05", declared("ISO-8859-05"), ""},
      {"UTF-16", utf16le(declared("UTF-16")), ""},
      {"UTF-7", declared("UTF-7"), "Error: documents in the encoding \"UTF-7\" are not accepted. "},
      {"ISO-2022-JP", declared("ISO-2022-JP"),
       "Error: documents in the encoding \"ISO-2022-JP\" are not accepted. "},
      {"UTF-16 switching to UTF-7", utf16le(declared("UTF-7")),
       "Error: documents in the encoding \"UTF-7\" are not accepted. "},
      {"UCS-4", ucs4, "Error: documents in UCS-4 or EBCDIC are not accepted. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamMap p = rsaSign(c.doc);
    xml::clearErrors();
    EXPECT_EQ(xml::sign(p), c.refused.empty()) << p["out"];
    if (!c.refused.empty()) {
      EXPECT_EQ(p["out"], c.refused + "Error: unable to parse file. ");
      // A refused case has no output to verify.
      continue;
    }
    // The answer is ASCII-compatible and says what it is.
    const std::string head = p["out"].substr(0, 60);
    const std::string expected = c.name == "UTF-16" ? "UTF-8" : c.name;
    EXPECT_NE(head.find("encoding=\"" + expected + "\""), std::string::npos) << head;
    ParamMap v = rsaVerify(p["out"]);
    EXPECT_TRUE(xml::verify(v)) << v["out"];
  }
}

}  // namespace

TEST(Safety, EncodingNamesAndDeclarationForms) {
  struct Name {
    const char* name;
    bool accepted;
  };
  // Accepted spellings mix case, hyphens, underscores and aliases. The refused ones are near
  // misses: empty, truncated, doubled hyphens, numbers out of range, extra digits, stateful
  // encodings, and surrounding spaces.
  const std::vector<Name> names = {
      {"utf-8", true},        {"UTF8", true},         {"us-ascii", true}, {"ISO-8859-5", true},
      {"iso_8859-15", true},  {"ISO8859-1", true},    {"latin1", true},   {"Latin-2", true},
      {"windows-1258", true}, {"cp1251", true},       {"KOI8-U", true},   {"Shift_JIS", true},
      {"GB18030", true},      {"big5", true},         {"", false},        {"UTF-88", false},
      {"ISO-8859-", false},   {"ISO--8859-1", false}, {"LATIN", false},   {"windows-1259", false},
      {"CP12510", false},     {"KOI8-", false},       {"KOI8-R1", false}, {"UTF-7", false},
      {"ISO-2022-JP", false}, {" UTF-8", false},      {"UTF-8 ", false},
  };
  for (const auto& n : names) EXPECT_EQ(xml::asciiCompatibleEncoding(n.name), n.accepted) << n.name;

  // Which spelling of the declaration names the encoding that is checked.
  struct Decl {
    const char* decl;
    bool refused;
  };
  // Single quotes and whitespace around '=' still count as an encoding declaration. Mismatched
  // quotes, no space before "encoding", and "encoding=" inside another attribute's value do not,
  // so those pass unchecked.
  const std::vector<Decl> decls = {
      {"<?xml version=\"1.0\" encoding='UTF-7'?>", true},
      {"<?xml version=\"1.0\"\n\tencoding = \"UTF-7\"?>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-7'?>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-7\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" x=' encoding=\"UTF-7\"'?>", false},
  };
  for (const auto& d : decls) {
    SCOPED_TRACE(d.decl);
    xml::clearErrors();
    const bool passed = xml::checkMarkup(std::string(d.decl) + "\n<a/>");
    EXPECT_EQ(passed, !d.refused) << xml::getErrors();
    // "UTF-7" appears in the collected errors exactly when the declaration is refused.
    EXPECT_EQ(xml::getErrors().find("UTF-7") != std::string::npos, d.refused);
  }
}

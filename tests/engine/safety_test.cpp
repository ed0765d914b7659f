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

ParamMap rsaSign(const std::string& in) {
  return pemParams(in, "rsa.key", "rsa.crt", password("rsa.pwd"));
}
ParamMap rsaVerify(const std::string& in) { return pemParams(in, "", "rsa.crt", ""); }

std::string withDoctype(const std::string& doctype) {
  std::string doc = readFile(xmlPath("rsa-sha256.tmpl"));
  replaceOnce(doc, "<Envelope ", doctype + "\n<Envelope ");
  return doc;
}

// A listening socket nobody serves: a connection attempt would stay queued.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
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
  OpenProbe(const std::string& path, std::string content) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    writer_ = std::thread([this, content = std::move(content)] {
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (!released_) {
        opened_ = true;
        if (write(fd, content.data(), content.size()) < 0) {
        }
      }
      close(fd);
    });
  }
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
  std::atomic<bool> opened_{false};
  std::atomic<bool> released_{false};
  std::thread writer_;
};

TEST(Safety, DocumentNamesNoFileAndNoUrlThatIsOpened) {
  TempDir dir;
  Listener http;
  const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/ext";
  const std::string dtd =
      "<!ATTLIST Envelope injected CDATA \"FROM-DTD\">\n"
      "<!ENTITY secret \"FROM-DTD\">\n";
  struct Case {
    std::string doctype;  // "%s" stands for the file or URL
    bool useEntity;
  };
  const std::vector<Case> cases = {
      {"<!DOCTYPE Envelope SYSTEM \"%s\">", false},
      {"<!DOCTYPE Envelope PUBLIC \"-//Example//DTD//EN\" \"%s\">", false},
      {"<!DOCTYPE Envelope SYSTEM \"%s\">", true},
      {"<!DOCTYPE Envelope [<!ENTITY % ext SYSTEM \"%s\"> %ext;]>", false},
      {"<!DOCTYPE Envelope [<!ENTITY secret SYSTEM \"%s\">]>", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir.file("probe" + std::to_string(n++));
    for (const std::string& target : {file, "file://" + file, url}) {
      SCOPED_TRACE(c.doctype + " with " + target);
      OpenProbe probe(file, dtd);
      std::string doctype = c.doctype;
      replaceOnce(doctype, "%s", target);
      std::string doc = withDoctype(doctype);
      if (c.useEntity) replaceOnce(doc, "Payload to sign", "&secret; Payload to sign");

      ParamMap p = rsaSign(doc);
      xml::clearErrors();
      const bool signedOk = xml::sign(p);
      ParamMap v = rsaVerify(signedOk ? p["out"] : doc);
      xml::verify(v);
      EXPECT_FALSE(probe.opened());
      EXPECT_FALSE(http.contacted());
      if (signedOk) {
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
    replaceOnce(doc, "<Reference URI=\"\">", "<Reference URI=\"" + c.uri + "\">");
    ParamMap p = rsaSign(doc);
    xml::clearErrors();
    EXPECT_EQ(xml::sign(p), !c.refused) << p["out"];
    if (c.refused) {
      EXPECT_EQ(p["out"], refused + "Error: signature failed. ");
    }

    std::string inManifest = manifest;
    replaceOnce(inManifest, "<Reference URI=\"#data\">", "<Reference URI=\"" + c.uri + "\">");
    // Some digest text, so that the verification below gets to the URI.
    replaceOnce(inManifest, "<DigestValue/>\n        </Reference>\n      </Manifest>",
                "<DigestValue>AAAA</DigestValue>\n        </Reference>\n      </Manifest>");
    ParamMap off = rsaSign(inManifest);
    EXPECT_TRUE(xml::sign(off)) << "manifests not processed: " << off["out"];
    ParamMap on = rsaSign(inManifest);
    on["manifest"] = "1";
    xml::clearErrors();
    EXPECT_EQ(xml::sign(on), !c.refused) << on["out"];
    if (c.refused) {
      EXPECT_EQ(on["out"], refused + "Error: signature failed. ");
    }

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

  ParamMap v = rsaVerify(doc);
  xml::clearErrors();
  EXPECT_FALSE(xml::verify(v));
  EXPECT_EQ(v["out"], "Error: the XSLT transform is not supported. Error: signature verify. ");
}

TEST(Safety, SelectedNodeMustBeAnElement) {
  // A namespace node in an XPath result is no xmlNode at all; the others
  // would only be turned down by xmlsec.
  const std::string tmpl = readFile(xmlPath("rsa-sha256.tmpl"));
  for (const char* sigpath :
       {"(//ds:Signature/namespace::*)[1]", "(//ds:Signature/namespace::*)[2]",
        "//ds:Reference/@URI", "//ds:Signature/text()[1]", "/"}) {
    SCOPED_TRACE(sigpath);
    ParamMap p = rsaSign(tmpl);
    p["sigpath"] = sigpath;
    xml::clearErrors();
    EXPECT_FALSE(xml::sign(p));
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
  big.resize(static_cast<std::size_t>(INT_MAX) + 1, ' ');
  const std::string tooLarge =
      "Error: document of 2147483648 bytes is larger than the parser's "
      "limit of 2147483647 bytes. ";

  ParamMap p = rsaSign("");
  p["in"].swap(big);
  xml::clearErrors();
  EXPECT_FALSE(xml::sign(p));
  EXPECT_EQ(p["out"], tooLarge + "Error: unable to parse file. ");

  ParamMap v = rsaVerify("");
  v["in"].swap(p["in"]);
  xml::clearErrors();
  EXPECT_FALSE(xml::verify(v));
  EXPECT_EQ(v["out"], tooLarge + "Could not parse input message. ");
}

}  // namespace

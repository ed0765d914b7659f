#pragma once
// GOST set-up shared by the engine and end-to-end tests: a store made with
// the real zandrix-csp tool under a temporary home, and the xmlsec1 tool
// with OpenSSL's GOST engine as the independent verifier.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"

namespace enginetest {

inline const std::string kBinDir = ZANDRIX_BIN_DIR;
inline const std::string kDsigNs = "ds|http://www.w3.org/2000/09/xmldsig#";
// The envelope's "Id" attributes, which the xmlsec1 tool does not know.
inline const std::vector<std::string> kToolIds = {"--id-attr:Id", "urn:example:envelope:Data"};

// A home folder with a "My" store holding a GOST key made by `genkey`, and
// that key's certificate exported as PEM. The folder goes with the object.
class GostStore {
 public:
  static constexpr const char* kPin = "pin with spaces & signs";

  GostStore() {
    writeFile(dir_.file("gost-engine.cnf"),
              "openssl_conf = init\n[init]\nengines = engines\n[engines]\ngost = gost\n"
              "[gost]\nengine_id = gost\ndefault_algorithms = ALL\n");
    const auto made = tool({"genkey", "--store", "My", "--subject", "CN=Engine Test Signer"},
                           std::string(kPin) + "\n");
    if (made.exitCode() != 0) throw std::runtime_error("genkey: " + made.err);
    thumbprint_ = made.out.substr(0, 40);
    const auto exported = tool({"export", "--store", "My", "--thumbprint", thumbprint_});
    if (exported.exitCode() != 0) throw std::runtime_error("export: " + exported.err);
    certPem_ = dir_.file("signer.crt");
    writeFile(certPem_, exported.out);
    // The local agent runs with an empty environment: this wrapper gives it
    // the test's home instead of the user's.
    agentWrapper_ = dir_.file("agent.sh");
    writeFile(agentWrapper_,
              "#!/bin/sh\nHOME='" + home() + "' exec '" + kBinDir + "/zandrix-agent' \"$@\"\n");
    chmod(agentWrapper_.c_str(), 0755);
  }

  std::string home() const { return dir_.path().string(); }
  const std::string& thumbprint() const { return thumbprint_; }
  const std::string& certPem() const { return certPem_; }
  const std::string& localAgent() const { return agentWrapper_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // A local agent that serves its first call through localAgent() and
  // refuses every later one with `refusal` and `exitCode`; each call's
  // command word is appended to the file `log`. It reads its input before
  // refusing: input left unread is a transport failure of its own.
  std::string secondCallFailsAgent(const std::string& log, const std::string& refusal,
                                   int exitCode) const {
    const std::string path = dir_.file("second-fails.sh");
    writeFile(path, "#!/bin/sh\necho \"$1\" >> '" + log + "'\nif [ -e '" + log +
                        ".first' ]; then cat > /dev/null; printf '%s' '" + refusal + "'; exit " +
                        std::to_string(exitCode) + "; fi\n: > '" + log + ".first'\nexec '" +
                        agentWrapper_ + "' \"$@\"\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  testsupport::ProcessResult tool(std::vector<std::string> args,
                                  const std::string& input = "") const {
    args.insert(args.begin(), kBinDir + "/zandrix-csp");
    testsupport::ProcessOptions options;
    options.input = input;
    options.env = {"HOME=" + home()};
    options.inheritEnv = false;
    return testsupport::runProcess(args, options);
  }

  // The xmlsec1 tool with OpenSSL's GOST engine.
  testsupport::ProcessResult xmlsec(std::vector<std::string> args) const {
    args.insert(args.begin(), ZANDRIX_XMLSEC_TOOL);
    testsupport::ProcessOptions options;
    options.env = {"OPENSSL_CONF=" + dir_.file("gost-engine.cnf"), "HOME=" + home()};
    options.inheritEnv = false;
    return testsupport::runProcess(args, options);
  }

  // xmlsec1 --verify of `document` with the PEM certificate `cert`.
  testsupport::ProcessResult xmlsecVerify(const std::string& document,
                                          const std::string& cert) const {
    const std::string path = dir_.file("to-verify.xml");
    writeFile(path, document);
    std::vector<std::string> args = {"--verify", "--pubkey-cert-pem", cert};
    args.insert(args.end(), kToolIds.begin(), kToolIds.end());
    args.push_back(path);
    return xmlsec(args);
  }

  // xmlsec1 --sign of `tmpl` with a PEM key, its password and certificate.
  testsupport::ProcessResult xmlsecSign(const std::string& tmpl, const std::string& key,
                                        const std::string& pwd, const std::string& cert) const {
    const std::string in = dir_.file("to-sign.xml");
    const std::string out = dir_.file("signed-by-tool.xml");
    writeFile(in, tmpl);
    std::vector<std::string> args = {
        "--sign", "--privkey-pem", key + "," + cert, "--pwd", pwd, "--output", out};
    args.insert(args.end(), kToolIds.begin(), kToolIds.end());
    args.push_back(in);
    auto result = xmlsec(args);
    if (result.exitCode() == 0) result.out = readFile(out);
    return result;
  }

 private:
  TempDir dir_;
  std::string thumbprint_;
  std::string certPem_;
  std::string agentWrapper_;
};

// Text of every XML-DSig element `name` in `doc`, in document order, read
// with libxml2 so that comments and attribute values are no decoys.
inline std::vector<std::string> dsigTexts(const std::string& doc, const std::string& name) {
  std::vector<std::string> texts;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
      xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, 0), xmlFreeDoc);
  if (!parsed) return texts;
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
      xmlXPathNewContext(parsed.get()), xmlXPathFreeContext);
  xmlXPathRegisterNs(context.get(), BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
  const std::string path = "//ds:" + name;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
      xmlXPathEvalExpression(BAD_CAST path.c_str(), context.get()), xmlXPathFreeObject);
  if (!found || found->nodesetval == nullptr) return texts;
  for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
    xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
    texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    xmlFree(text);
  }
  return texts;
}

inline std::vector<std::string> digestValues(const std::string& doc) {
  return dsigTexts(doc, "DigestValue");
}
inline std::string signatureValue(const std::string& doc) {
  const auto values = dsigTexts(doc, "SignatureValue");
  return values.empty() ? std::string() : values.front();
}

}  // namespace enginetest

// GOST R 34.10-2012 / R 34.11-2012 with the "cryptopro" provider through the
// real program, one table over the three back ends and the two key sizes.
// The xmlsec1 tool, which never sees the provider, is the other side: it
// checks what the back ends sign, and it signs what they verify, so the
// byte order of SignatureValue is proved against an independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/agentd_process.h"
#include "codec/base64.h"
#include "crypt.h"
#include "tests/support/gost_fixture.h"
#include "tests/support/loopback_server.h"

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

// One GOST R 34.10-2012 key size under test; the entries of kSizes are matched by index with
// keys_.
struct KeySize {
  std::string alg;      // zandrix-csp genkey --alg
  std::string fixture;  // PEM key pair in the test data, for the xmlsec1 tool
  // Length of the decoded SignatureValue: twice the size of the key, that is 2 × 32 = 64 bytes for
  // 256 bits and 2 × 64 = 128 bytes for 512 bits.
  std::size_t signatureBytes;
};
// The order matters: SetUpTestSuite fills keys_ in this order, the tests pair kSizes[k] with
// keys_[k], and 1 - k picks the other size, which needs exactly these two entries.
const std::vector<KeySize> kSizes = {{"gost2012-256", "gost2012-256", 64},
                                     {"gost2012-512", "gost2012-512", 128}};

// One back end as the program is told about it: a name for traces and the value passed as
// -cpagent.
struct Agent {
  std::string name;
  std::string value;  // the cpagent parameter
};

struct Key {
  std::string thumbprint;  // in "My", with its key
  std::string certPem;     // exported with zandrix-csp export
  // Thumbprint of the fixture certificate imported without its key, so it serves verification
  // only.
  std::string peer;        // the fixture's certificate alone, in "Peers"
};

class Gost2012Agents : public ::testing::Test {
 protected:
  // Runs once for the suite: for each size it makes a key pair in "My", exports the certificate
  // for the xmlsec1 tool and imports the fixture certificate into "Peers"; it then starts the HTTP
  // agent with HOME set to the same store home.
  static void SetUpTestSuite() {
    testsupport::dropProxyEnvironment();
    store_ = new GostStore;
    for (const KeySize& size : kSizes) {
      Key key;
      const auto made = store_->tool(
          {"genkey", "--store", "My", "--subject", "CN=Signer " + size.alg, "--alg", size.alg},
          std::string(GostStore::kPin) + "\n");
      ASSERT_EQ(made.exitCode(), 0) << made.err;
      // genkey prints the 40-digit thumbprint followed by a newline; only the digits are kept.
      key.thumbprint = made.out.substr(0, 40);
      const auto exported =
          store_->tool({"export", "--store", "My", "--thumbprint", key.thumbprint});
      ASSERT_EQ(exported.exitCode(), 0) << exported.err;
      key.certPem = store_->file(size.alg + ".crt");
      writeFile(key.certPem, exported.out);
      const auto peer =
          store_->tool({"import", "--store", "Peers", "--cert", keyPath(size.fixture + ".crt")});
      ASSERT_EQ(peer.exitCode(), 0) << peer.err;
      key.peer = peer.out.substr(0, 40);
      keys_.push_back(key);
    }
    // The HTTP agent is given the store's home as HOME, so it reaches the same keys as the program
    // does.
    agentd_ = new testsupport::AgentdProcess({}, {"HOME=" + store_->home()});
  }
  // The HTTP agent, which runs with the store's home, is stopped before the store is deleted;
  // keys_ is cleared because SetUpTestSuite only appends to it, so a repeated run would otherwise
  // pair kSizes[k] with a key from an earlier run.
  static void TearDownTestSuite() {
    delete agentd_;
    delete store_;
    agentd_ = nullptr;
    store_ = nullptr;
    keys_.clear();
  }

  // The three back ends: the in-process one named by the literal "builtin", the local agent
  // program given by its path, and the HTTP agent given by its URL; this needs SetUpTestSuite to
  // have run.
  static std::vector<Agent> agents() {
    return {{"builtin", "builtin"},
            {"zandrix-agent", store_->localAgent()},
            {"zandrix-agentd", agentd_->url()}};
  }
  // The command comes last; store defaults to "My", and the tests pass "Peers" to verify with
  // certificates that have no key.
  static std::vector<std::string> args(const std::string& agent, const std::string& cert,
                                       const std::string& command,
                                       const std::string& store = "My") {
    return {"-cert=" + cert,
            "-provider=cryptopro",
            "-cpagent=" + agent,
            "-store=" + store,
            "-sigpath=//ds:Signature",
            "-xmlns=" + enginetest::kDsigNs,
            command};
  }
  // Signing input is the PIN line in Base64 followed by the template.
  static testsupport::ProcessResult sign(const std::string& agent, const std::string& cert,
                                         const std::string& tmpl) {
    return e2e::run(args(agent, cert, "sign"), e2e::signInput(GostStore::kPin, tmpl),
                    store_->home());
  }
  // Verification reads only the signed document; no PIN line comes before it.
  static testsupport::ProcessResult verify(const std::string& agent, const std::string& cert,
                                           const std::string& doc,
                                           const std::string& store = "My") {
    return e2e::run(args(agent, cert, "verify", store), doc, store_->home());
  }
  // Each size has its own template, named after its algorithm.
  static std::string tmpl(const KeySize& size) { return readFile(xmlPath(size.alg + ".tmpl")); }

  static inline GostStore* store_ = nullptr;
  static inline testsupport::AgentdProcess* agentd_ = nullptr;
  static inline std::vector<Key> keys_;
};

// Signs with every back end and checks each result with the xmlsec1 tool and with every back end,
// 3 × 3 verifications per size; the digests of the first signer become the values all later
// signers must match.
TEST_F(Gost2012Agents, SignedThroughEveryBackEndVerifiesWithTheXmlsecTool) {
  for (std::size_t k = 0; k < kSizes.size(); ++k) {
    const KeySize& size = kSizes[k];
    const Key& key = keys_[k];
    std::vector<std::string> digests;
    for (const Agent& signer : agents()) {
      SCOPED_TRACE(size.alg + " signed through " + signer.name);
      const auto s = sign(signer.value, key.thumbprint, tmpl(size));
      ASSERT_EQ(s.exitCode(), 0) << s.err;
      EXPECT_EQ(s.err, "");
      // The signed output carries no KeyInfo, so verification has to find the certificate from
      // -cert.
      EXPECT_EQ(s.out.find("KeyInfo"), std::string::npos);
      // The decoded length proves that the signature has the size expected for the key.
      EXPECT_EQ(base64decode(signatureValue(s.out)).size(), size.signatureBytes);
      if (digests.empty()) digests = digestValues(s.out);
      EXPECT_EQ(digestValues(s.out), digests) << "every back end digests alike";

      const auto tool = store_->xmlsecVerify(s.out, key.certPem);
      EXPECT_EQ(tool.exitCode(), 0) << tool.err;
      for (const Agent& checker : agents()) {
        const auto v = verify(checker.value, key.thumbprint, s.out);
        EXPECT_EQ(v.exitCode(), 0) << checker.name << ": " << v.err;
      }
    }
  }
}

// The opposite direction: xmlsec1 signs with the fixture key, and every back end must accept that
// signature, reject a damaged copy, and reject it against the other size's certificate.
TEST_F(Gost2012Agents, XmlsecToolSignaturesVerifyThroughEveryBackEnd) {
  for (std::size_t k = 0; k < kSizes.size(); ++k) {
    const KeySize& size = kSizes[k];
    const auto byTool = store_->xmlsecSign(tmpl(size), keyPath(size.fixture + ".key"),
                                           password("gost.pwd"), keyPath(size.fixture + ".crt"));
    ASSERT_EQ(byTool.exitCode(), 0) << byTool.err;
    // One signature byte changed, still Base64 of the same length.
    const std::string value = signatureValue(byTool.out);
    std::string bytes = base64decode(value);
    // Flipping the lowest bit of the middle byte keeps the byte count, so the Base64 text keeps
    // its length and only the signature check can fail.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    std::string damaged = byTool.out;
    replaceOnce(damaged, value, base64encode(bytes, false));
    for (const Agent& checker : agents()) {
      SCOPED_TRACE(size.alg + " checked through " + checker.name);
      // The fixture certificate was imported without its key into "Peers", so this verifies
      // against the certificate alone.
      const auto v = verify(checker.value, keys_[k].peer, byTool.out, "Peers");
      EXPECT_EQ(v.exitCode(), 0) << v.err;
      const auto d = verify(checker.value, keys_[k].peer, damaged, "Peers");
      EXPECT_EQ(d.exitCode(), 1);
      // The failure must come from the signature check itself, not from parsing or digesting.
      EXPECT_NE(d.err.find("CryptVerifySignature"), std::string::npos) << d.err;
      // The other size's certificate does not take it either.
      const auto other = verify(checker.value, keys_[1 - k].peer, byTool.out, "Peers");
      EXPECT_EQ(other.exitCode(), 1);
    }
  }
}

// One signature over four references, each with its own digest algorithm; every back end must
// produce the digests that xmlsec1 produces.
TEST_F(Gost2012Agents, MixedDocumentDigestsEachReferenceWithItsOwnAlgorithm) {
  // GOST R 34.11-94, R 34.11-2012-256, -512 and SHA-256 references under a
  // GOST R 34.10-2012-256 signature; the xmlsec1 tool's own digests of the
  // same template are the reference values.
  const std::string mixed = readFile(xmlPath("gost2012-mixed.tmpl"));
  const auto byTool = store_->xmlsecSign(mixed, keyPath("gost2012-256.key"), password("gost.pwd"),
                                         keyPath("gost2012-256.crt"));
  ASSERT_EQ(byTool.exitCode(), 0) << byTool.err;
  // Compared as bytes: the tool breaks its longer Base64 values into lines.
  const auto decoded = [](const std::vector<std::string>& values) {
    std::vector<std::string> bytes;
    for (const auto& v : values) bytes.push_back(base64decode(v));
    return bytes;
  };
  const auto expected = decoded(digestValues(byTool.out));
  ASSERT_EQ(expected.size(), 4u);
  // The third reference is the 512-bit digest, 64 bytes.
  EXPECT_EQ(expected[2].size(), 64u) << "the 512-bit digest";
  for (const Agent& signer : agents()) {
    SCOPED_TRACE(signer.name);
    // keys_[0] is the 256-bit key, matching the GOST R 34.10-2012-256 signature of this template.
    const auto s = sign(signer.value, keys_[0].thumbprint, mixed);
    ASSERT_EQ(s.exitCode(), 0) << s.err;
    EXPECT_EQ(decoded(digestValues(s.out)), expected);
    const auto tool = store_->xmlsecVerify(s.out, keys_[0].certPem);
    EXPECT_EQ(tool.exitCode(), 0) << tool.err;
    for (const Agent& checker : agents()) {
      EXPECT_EQ(verify(checker.value, keys_[0].thumbprint, s.out).exitCode(), 0) << checker.name;
    }
  }
}

// Stands up a local agent and an HTTP agent that drop the hash algorithm and answer a GOST R
// 34.11-94 digest; signing a 2012 template through either must fail with a message naming the
// reference.
TEST_F(Gost2012Agents, AgentThatIgnoresTheHashAlgorithmIsRefused) {
  // Agents that know only GOST R 34.11-94: they drop the algorithm argument
  // or form field and answer a GOST R 34.11-94 digest.
  const std::string local = store_->file("old-agent.sh");
  // The script runs the real local agent with "hash" alone when that is the first argument, so any
  // further argument such as the algorithm is lost; every other command is passed through
  // unchanged.
  writeFile(local, "#!/bin/sh\nif [ \"$1\" = hash ]; then exec '" + store_->localAgent() +
                       "' hash; fi\nexec '" + store_->localAgent() + "' \"$@\"\n");
  // The script has to be executable to be started as an agent.
  chmod(local.c_str(), 0755);
  testsupport::LoopbackServer http([&](httplib::Server& server) {
    server.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
      std::string body = req.body;
      const auto alg = body.find("&alg=");
      // The "&alg=" field is erased up to the next '&'; when it is the last field, find returns
      // npos and the erase runs to the end of the body.
      if (alg != std::string::npos) body.erase(alg, body.find('&', alg + 1) - alg);
      httplib::Client agentd(agentd_->url().substr(0, agentd_->url().size() - 1));
      const auto forwarded = agentd.Post("/", body, "application/x-www-form-urlencoded");
      // If the forwarded request got no response, the relay answers 502.
      res.status = forwarded ? forwarded->status : 502;
      if (forwarded) res.set_content(forwarded->body, "text/plain");
    });
  });
  for (const Agent& old : {Agent{"local", local}, Agent{"http", http.url()}}) {
    for (std::size_t k = 0; k < kSizes.size(); ++k) {
      SCOPED_TRACE(old.name + ", " + kSizes[k].alg);
      const auto s = sign(old.value, keys_[k].thumbprint, tmpl(kSizes[k]));
      EXPECT_EQ(s.exitCode(), 1);
      EXPECT_EQ(s.out, "");
      EXPECT_NE(s.err.find("the GOST back end's digest of reference 1 is not its GOST "
                           "R 34.11-2012 digest"),
                std::string::npos)
          << s.err;
    }
    // GOST R 34.11-94 requests are what such an agent has always served.
    const auto s2001 = e2e::run(
        {"-cert=" + store_->thumbprint(), "-provider=cryptopro", "-cpagent=" + old.value,
         "-sigpath=//ds:Signature", "-xmlns=" + enginetest::kDsigNs, "sign"},
        e2e::signInput(GostStore::kPin, readFile(xmlPath("gost-multi.tmpl"))), store_->home());
    // The multi-reference template also has a GOST R 34.11-2012-256 reference, so the old agent's
    // digest is refused there too.
    EXPECT_EQ(s2001.exitCode(), 1) << "its 2012-256 reference is refused as well";
    // A template with only GOST R 34.11-94 references still signs through the same old agent, so
    // the refusal above is specific to the 2012 algorithms.
    const auto plain2001 = e2e::run(
        {"-cert=" + store_->thumbprint(), "-provider=cryptopro", "-cpagent=" + old.value,
         "-sigpath=//ds:Signature", "-xmlns=" + enginetest::kDsigNs, "sign"},
        e2e::signInput(GostStore::kPin, readFile(xmlPath("gost2001.tmpl"))), store_->home());
    EXPECT_EQ(plain2001.exitCode(), 0) << old.name << ": " << plain2001.err;
  }
}

}  // namespace

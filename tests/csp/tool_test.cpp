// The zandrix-csp tool, run as a program with a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "csp_test_env.h"

namespace csptest {
namespace {

// Fixture for the tool tests; gtest builds a new fixture object for each test, so every test gets
// its own TempHome and starts without the stores of the others.
class Tool : public ::testing::Test {
 protected:
  // The home the tool runs in; tool(), storeDir(), path() and snapshot() all work on this one
  // home.
  TempHome home_;
};

// Takes one certificate through import, list, export and remove in that order; each step needs the
// one before it, so a failed exit code stops the test with ASSERT instead of going on against a
// store in an unknown state.
TEST_F(Tool, ImportListExportRemove) {
  // The PIN of the encrypted fixture key goes on standard input as one line; on success the only
  // output is the thumbprint of the imported certificate.
  const auto imported = home_.tool(
      {"import", "--store", "My", "--cert", kKeys + "/gost.crt", "--key", kKeys + "/gost.key"},
      gostPin() + "\n");
  ASSERT_EQ(imported.exitCode(), 0) << imported.err;
  EXPECT_EQ(imported.out, kGostThumbprint + "\n");
  EXPECT_EQ(imported.err, "");

  // --store defaults to My; lines: thumbprint, serial, issuer, subject.
  const auto listed = home_.tool({"list"});
  ASSERT_EQ(listed.exitCode(), 0) << listed.err;
  // The fixture's subject is the same text as its issuer, so kGostIssuer fills both the fourth and
  // the fifth tab-separated columns.
  EXPECT_EQ(listed.out,
            kGostThumbprint + "\t" + kGostSerial + "\t" + kGostIssuer + "\t" + kGostIssuer + "\n");

  std::string lower = kGostThumbprint;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // The store is named "my" instead of "My" and the thumbprint is given in lower case, so the
  // export only succeeds if the tool matches both without regard to case.
  const auto exported = home_.tool({"export", "--store", "my", "--thumbprint", lower});
  ASSERT_EQ(exported.exitCode(), 0) << exported.err;
  // The exported text must equal the PEM file byte for byte.
  EXPECT_EQ(exported.out, readText(kKeys + "/gost.crt"));

  const auto removed = home_.tool({"remove", "--store", "My", "--thumbprint", kGostThumbprint});
  ASSERT_EQ(removed.exitCode(), 0) << removed.err;
  EXPECT_EQ(removed.out, "");
  // Removal must take away the key along with the certificate: the listing is empty and the store
  // directory holds no file at all.
  EXPECT_EQ(home_.tool({"list"}).out, "");
  EXPECT_TRUE(std::filesystem::is_empty(home_.storeDir("my")));
}

// Imports the same certificate from other encodings; the line on standard input is read as a PIN
// even though the key given here has no password.
TEST_F(Tool, ImportForms) {
  // Certificate in DER, key unencrypted in traditional and PKCS#8 form,
  // made from the fixture with OpenSSL's command line.
  const std::string dir = home_.path() + "/in";
  std::filesystem::create_directory(dir);
  const std::string pass = "pass:" + gostPin();
  // std::system returns 0 only when both openssl commands in the && chain succeed; the second one
  // opens the encrypted fixture key with its PIN and writes it out again without a password.
  ASSERT_EQ(std::system(("openssl x509 -in " + kKeys + "/gost.crt -outform DER -out " + dir +
                         "/gost.der 2>/dev/null && openssl pkey -engine gost -in " + kKeys +
                         "/gost.key -passin " + pass + " -out " + dir + "/plain.pem 2>/dev/null")
                            .c_str()),
            0);
  auto r = home_.tool(
      {"import", "--store", "A", "--cert", dir + "/gost.der", "--key", dir + "/plain.pem"},
      "new pin\n");
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  // The DER file carries the same certificate as the PEM fixture, so the thumbprint printed must
  // be the same.
  EXPECT_EQ(r.out, kGostThumbprint + "\n");
  // Without --key no PIN is read and the certificate serves verification.
  r = home_.tool({"import", "--store", "B", "--cert", kKeys + "/gost.crt"});
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  // Store "B" was named with a capital letter but is checked here under "b"; no .key file may
  // appear for a certificate imported without --key.
  EXPECT_FALSE(std::filesystem::exists(home_.storeDir("b") + "/" + kGostThumbprint + ".key"));
}

// Makes a new key pair and a certificate for it, then checks both through the tool and through
// OpenSSL.
TEST_F(Tool, Genkey) {
  const auto r =
      home_.tool({"genkey", "--store", "Demo", "--subject", "CN=Demo Signer, C=RU"}, "1234\n");
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  // 41 bytes are the 40 hex digits of the thumbprint plus the newline.
  ASSERT_EQ(r.out.size(), 41u);
  const std::string thumbprint = r.out.substr(0, 40);
  const auto listed = home_.tool({"list", "--store", "Demo"});
  // rfind at position 0 is a starts-with test: the listing must begin with this thumbprint and a
  // tab.
  EXPECT_EQ(listed.out.rfind(thumbprint + "\t", 0), 0u);
  // Subject and issuer columns are the same text because the generated certificate names itself as
  // its issuer.
  EXPECT_NE(listed.out.find("\tCN=Demo Signer, C=RU\tCN=Demo Signer, C=RU\n"), std::string::npos);
  // The certificate is a GOST R 34.10-2001 (CryptoPro-A) one, self-signed.
  const std::string pem = home_.path() + "/demo.pem";
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before openssl reads it below.
  std::ofstream(pem) << home_.tool({"export", "--store", "Demo", "--thumbprint", thumbprint}).out;
  // Verifying the certificate with itself as the only CA and -partial_chain succeeds only for a
  // certificate that its own key signed; grep -q then makes the exit status 0 only if the
  // parameter set name appears in the text dump.
  const std::string check = "openssl verify -engine gost -CAfile " + pem + " -partial_chain " +
                            pem + " >/dev/null 2>&1 && openssl x509 -engine gost -in " + pem +
                            " -noout -text 2>/dev/null | grep -q CryptoPro-A-ParamSet";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // The PIN is neither shown nor stored in the clear.
  EXPECT_EQ(r.out.find("1234"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// For each 2012 size this makes a key in "Made", checks its certificate with OpenSSL and imports
// the fixture pair into "Imported"; the listings of both stores are checked after the loop.
TEST_F(Tool, Gost2012KeysAreMadeImportedAndListedWithTheirAlgorithm) {
  struct Case {
    std::string alg, fixture, keyText, signatureText;
  };
  for (const Case& c : std::vector<Case>{
           {"gost2012-256", "gost2012-256", "GOST R 34.10-2012 with 256 bit modulus",
            "GOST R 34.11-2012 (256 bit)"},
           {"gost2012-512", "gost2012-512", "GOST R 34.10-2012 with 512 bit modulus",
            "GOST R 34.11-2012 (512 bit)"},
       }) {
    // Labels every failure inside this loop with the algorithm being tested.
    SCOPED_TRACE(c.alg);
    const auto made = home_.tool(
        {"genkey", "--store", "Made", "--subject", "CN=" + c.alg, "--alg", c.alg}, "1234\n");
    ASSERT_EQ(made.exitCode(), 0) << made.err;
    const std::string thumbprint = made.out.substr(0, 40);
    const std::string pem = home_.path() + "/" + c.alg + ".pem";
    std::ofstream(pem) << home_.tool({"export", "--store", "Made", "--thumbprint", thumbprint}).out;
    const std::string check = "openssl verify -engine gost -CAfile " + pem + " -partial_chain " +
                              pem + " >/dev/null 2>&1 && openssl x509 -engine gost -in " + pem +
                              " -noout -text 2>/dev/null > " + pem + ".txt";
    ASSERT_EQ(std::system(check.c_str()), 0);
    const std::string text = readText(pem + ".txt");
    EXPECT_NE(text.find(c.keyText), std::string::npos) << text;
    EXPECT_NE(text.find(c.signatureText), std::string::npos) << text;

    const auto imported =
        home_.tool({"import", "--store", "Imported", "--cert", kKeys + "/" + c.fixture + ".crt",
                    "--key", kKeys + "/" + c.fixture + ".key"},
                   gostPin() + "\n");
    // Import of the 2012 fixture pair uses the same PIN file as the 2001 fixture.
    ASSERT_EQ(imported.exitCode(), 0) << imported.err;
  }
  // A fifth column names the algorithm of every key but GOST R 34.10-2001.
  genkey(home_, "Made", "CN=gost2001", "");
  const auto listed = home_.tool({"list", "--store", "Made"});
  for (const char* line : {"\tCN=gost2012-256\tgost2012-256\n", "\tCN=gost2012-512\tgost2012-512\n",
                           "\tCN=gost2001\n"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << listed.out;
  }
  const auto importedList = home_.tool({"list", "--store", "Imported"});
  EXPECT_NE(importedList.out.find("\tgost2012-256\n"), std::string::npos) << importedList.out;
  EXPECT_NE(importedList.out.find("\tgost2012-512\n"), std::string::npos) << importedList.out;

  // Comparing snapshots taken before and after the refused genkey proves that it wrote nothing to
  // the home.
  const auto before = home_.snapshot();
  // "gost2012" names no key size, so it is refused; the call also gives no --store.
  const auto bad = home_.tool({"genkey", "--subject", "CN=x", "--alg", "gost2012"}, "\n");
  EXPECT_EQ(bad.exitCode(), 1);
  EXPECT_NE(bad.err.find("unknown --alg \"gost2012\""), std::string::npos) << bad.err;
  EXPECT_EQ(home_.snapshot(), before);
  // --alg belongs only to genkey; list refuses it instead of ignoring it.
  EXPECT_NE(home_.tool({"list", "--alg", "gost2001"}).err.find("list takes no --alg"),
            std::string::npos);
}

// One invocation that must be refused: its arguments, what it gets on standard input, and a piece
// of text that must appear in the error.
struct Refusal {
  std::vector<std::string> args;
  std::string input;
  // Matched with find, so any part of the message is enough.
  std::string message;  // part of the message on standard error
};

TEST_F(Tool, RefusalsLeaveTheStoreAsItWas) {
  // Puts the GOST certificate into the default store first; the "already in store \"My\"" case
  // depends on it, and the export and remove cases that use a thumbprint of 40 'A' digits must
  // fail while the store is not empty.
  ASSERT_EQ(
      home_.tool({"import", "--cert", kKeys + "/gost.crt", "--key", kKeys + "/gost.key"}, gostPin())
          .exitCode(),
      0);
  const std::string missing = home_.path() + "/missing.pem";
  const std::string big = home_.path() + "/big.pem";
  {
    std::ofstream out(big);
    // 1 << 20 is 1048576 newlines after a valid certificate, so the file is larger than the
    // 1048576-byte limit even though its content starts correctly.
    out << readText(kKeys + "/gost.crt") << std::string(1 << 20, '\n');
  }
  // The table covers argument parsing, file reading, key and certificate checks, store names,
  // thumbprints, subjects and PIN input; the NUL case builds its input with an explicit length of
  // 4 because a string built from a char pointer alone stops at the embedded NUL.
  for (const Refusal& c : std::vector<Refusal>{
           {{}, "", "no command given"},
           {{"frobnicate"}, "", "unknown command \"frobnicate\""},
           {{"import", "--store", "My"}, "", "import needs --cert"},
           {{"import", "--cert"}, "", "--cert needs a value"},
           {{"import", "--cert", "a", "--cert", "b"}, "", "--cert given twice"},
           {{"import", "--cert", kKeys + "/gost.crt", "--pin", "x"}, "", "unknown option --pin"},
           {{"import", "--cert", kKeys + "/gost.crt", "--subject", "CN=x"},
            "",
            "import takes no --subject"},
           {{"list", "extra"}, "", "unexpected argument \"extra\""},
           {{"import", "--cert", missing}, "", "cannot read \"" + missing + "\""},
           {{"import", "--cert", "/dev/zero"}, "", "cannot read \"/dev/zero\": not a regular file"},
           {{"import", "--cert", kKeys}, "", "\": not a regular file"},
           {{"import", "--cert", big}, "", "\": larger than 1048576 bytes"},
           {{"import", "--cert", kKeys + "/gost.crt", "--key", "/dev/zero"},
            "",
            "\"/dev/zero\": not a regular file"},
           {{"import", "--cert", kKeys + "/gost.pwd"}, "", "holds no certificate"},
           {{"import", "--store", "X", "--cert", kKeys + "/gost.crt", "--key", kKeys + "/gost.key"},
            "wrong\n",
            "the key file holds no private key that this PIN opens"},
           {{"import", "--store", "X", "--cert", kKeys + "/rsa.crt", "--key", kKeys + "/gost.key"},
            gostPin(),
            "the key does not match the certificate"},
           {{"import", "--store", "X", "--cert", kKeys + "/ec.crt", "--key", kKeys + "/ec.key"},
            "",
            "the key is not a GOST R 34.10-2001 key"},
           {{"import", "--store", "X", "--cert", kKeys + "/gost.crt", "--key", kKeys + "/gost.crt"},
            "",
            "the key file holds no private key"},
           {{"import", "--cert", kKeys + "/gost.crt"}, "", "is already in store \"My\""},
           {{"import", "--store", "", "--cert", kKeys + "/gost.crt"}, "", "is empty or too long"},
           {{"import", "--store", "Мой", "--cert", kKeys + "/gost.crt"},
            "",
            "cannot be converted to wide characters"},
           {{"list", "--store", "Nowhere"}, "", "store \"Nowhere\" does not exist"},
           {{"export", "--store", "Nowhere", "--thumbprint", kGostThumbprint},
            "",
            "does not exist"},
           {{"export", "--thumbprint", std::string(40, 'A')},
            "",
            "no certificate " + std::string(40, 'A')},
           {{"remove", "--thumbprint", std::string(40, 'A')}, "", "no certificate"},
           {{"remove", "--thumbprint", kGostThumbprint.substr(1)}, "", "is not a thumbprint"},
           {{"genkey", "--subject", "CN=x, FOO=y"}, "", "not an X.500 name"},
           {{"genkey", "--subject", "CN=x"}, std::string("a\0b\n", 4), "must not contain a NUL"},
       }) {
    // A snapshot is taken for each case, so a case that did change the home is reported on its own
    // and does not hide later ones.
    const auto before = home_.snapshot();
    const auto r = home_.tool(c.args, c.input);
    // With no arguments there is no args[0] to index, so "(none)" labels that case.
    const std::string command = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exitCode(), 1) << command << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << command << ": " << r.err;
    // Every refusal message must start with the program name prefix.
    EXPECT_EQ(r.err.rfind("zandrix-csp: ", 0), 0u) << r.err;
    // A refused command must print nothing on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(home_.snapshot(), before) << command << ": " << c.message;
  }
}

}  // namespace
}  // namespace csptest

// The direct PKCS#8 key path against the loader it stands in for: xmlsec's
// xmlSecOpenSSLAppKeyLoad over OpenSSL's PEM reader. Keys it takes must be
// the same keys; everything else must end exactly as that loader ends it,
// messages included. Fixtures are written at test time with OpenSSL's own
// PKCS#8 writers.
#include "engine/pkcs8_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <unistd.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"
#include "engine/pbkdf2.h"
#include "engine/xml.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::keyPath;
using enginetest::readFile;
using enginetest::TempDir;
using enginetest::writeFile;

// ---- PBKDF2 ----

TEST(Pbkdf2, MatchesOpenSSL) {
  using xml::Pbkdf2Prf;
  // The explicit length of 9 keeps the leading NUL byte; built from the bare literal, the string
  // would stop at that NUL and come out empty.
  const std::string binary("\0\xff\x80 pass\x01", 9);
  struct Case {
    const char* name;
    Pbkdf2Prf prf;
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    std::size_t length;
  };
  // SHA-1 yields 20 bytes and SHA-256 yields 32, so lengths 25 and 40 need a second PBKDF2 block.
  // HMAC's block is 64 bytes for both hashes: a 64-byte password is used as the key as is, while a
  // 65-byte one is hashed first.
  const std::vector<Case> cases = {
      {"one round", Pbkdf2Prf::hmacSha1, "password", "salt", 1, 20},
      {"SHA-1, a second output block", Pbkdf2Prf::hmacSha1, "password", "salt", 2, 25},
      {"SHA-256, a second output block", Pbkdf2Prf::hmacSha256, "passwordPASSWORDpassword",
       "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40},
      {"password of one hash block", Pbkdf2Prf::hmacSha1, std::string(64, 'k'), "s", 3, 16},
      {"password longer than a hash block", Pbkdf2Prf::hmacSha256, std::string(65, 'p'),
       "0123456789abcdef", 1000, 64},
      {"empty password, binary salt", Pbkdf2Prf::hmacSha256, "", binary, 1, 32},
      {"binary password", Pbkdf2Prf::hmacSha256, binary, "salt", 2048, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> expected(c.length), actual(c.length);
    // The reference value comes from OpenSSL's own PBKDF2, which returns 1 on success; the PRF
    // enum is mapped to EVP_sha1 or EVP_sha256 by hand.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                                reinterpret_cast<const unsigned char*>(c.salt.data()),
                                static_cast<int>(c.salt.size()), static_cast<int>(c.iterations),
                                c.prf == Pbkdf2Prf::hmacSha1 ? EVP_sha1() : EVP_sha256(),
                                static_cast<int>(c.length), expected.data()),
              1);
    // No length is passed, so `actual`, presized to c.length, carries the output size.
    xml::pbkdf2(c.prf, c.password,
                {reinterpret_cast<const unsigned char*>(c.salt.data()), c.salt.size()},
                c.iterations, actual);
    EXPECT_EQ(actual, expected);
  }
}

// ---- Fixtures ----

using Pkey = xml::EvpPkey;
using MemBio = xml::Bio;
using P8Info = xml::Pkcs8Info;
using P8Sig = xml::X509Sig;
using Algor = zx::Owner<X509_ALGOR, X509_ALGOR_free>;

// Valid only for memory BIOs: BIO_get_mem_data returns the byte count and points `data` at the
// BIO's own buffer, which is copied out before the BIO goes away.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// With a null callback, OpenSSL takes the last argument as the passphrase. Any read failure
// becomes an exception, so fixture setup stops loudly instead of yielding a null key.
Pkey readKey(const std::string& path, const std::string& pwd) {
  MemBio bio(BIO_new_file(path.c_str(), "r"));
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(pwd.c_str())));
  if (!key) throw std::runtime_error("cannot read " + path);
  return key;
}

// "PRIVATE KEY", or with `pwd` "ENCRYPTED PRIVATE KEY" as OpenSSL writes it
// by default (PBES2, PBKDF2-HMAC-SHA-256, AES-256-CBC).
std::string pkcs8Pem(EVP_PKEY* key, const std::string* pwd = nullptr) {
  // Without `pwd` no cipher is given and the block is written unencrypted. With it, the password
  // bytes and their length are passed directly, so OpenSSL never prompts.
  MemBio bio(BIO_new(BIO_s_mem()));
  const int ok =
      pwd == nullptr
          ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
          : PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pwd->data(),
                                          static_cast<int>(pwd->size()), nullptr, nullptr);
  if (ok != 1) throw std::runtime_error("PEM_write_bio_PKCS8PrivateKey");
  return bioText(bio.get());
}

// "ENCRYPTED PRIVATE KEY" under the given scheme: a PBES2 cipher and PRF, or
// (cipher null) the PKCS#5/PKCS#12 scheme `scheme`.
std::string encryptedPem(EVP_PKEY* key, const std::string& pwd, const EVP_CIPHER* cipher,
                         int prfOrScheme, int iterations) {
  // The unencrypted PKCS#8 form of the key, which both branches then encrypt.
  P8Info info(EVP_PKEY2PKCS8(key));
  P8Sig sig;
  if (cipher != nullptr) {
    // With null salt and IV, OpenSSL picks them at random, so every run writes different
    // ciphertext for the same key.
    Algor pbe(PKCS5_pbe2_set_iv(cipher, iterations, nullptr, 0, nullptr, prfOrScheme));
    // On success the set0 call takes ownership of `pbe`; on failure `pbe` stays ours and its owner
    // frees it.
    sig.reset(PKCS8_set0_pbe(pwd.data(), static_cast<int>(pwd.size()), info.get(), pbe.get()));
    if (sig) pbe.release();  // now owned by `sig`
  } else {
    // Cipher and salt are null, so the PBE scheme NID alone picks the algorithm, with a random
    // salt of the default length.
    sig.reset(PKCS8_encrypt(prfOrScheme, nullptr, pwd.data(), static_cast<int>(pwd.size()), nullptr,
                            0, iterations, info.get()));
  }
  MemBio bio(BIO_new(BIO_s_mem()));
  // Covers both a failed encryption (null `sig`) and a failed write.
  if (!sig || PEM_write_bio_PKCS8(bio.get(), sig.get()) != 1)
    throw std::runtime_error("cannot encrypt the key");
  return bioText(bio.get());
}

// The older RSA form with PEM header encryption.
std::string traditionalPem(EVP_PKEY* key, const std::string& pwd) {
  MemBio bio(BIO_new(BIO_s_mem()));
  // The traditional writer takes a non-const unsigned char pointer, so the password is copied into
  // a mutable string.
  std::string pass = pwd;
  // Writes the pre-PKCS#8 layout, in which encryption is announced in PEM headers rather than in
  // an ASN.1 wrapper.
  if (PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_128_cbc(),
                                           reinterpret_cast<unsigned char*>(pass.data()),
                                           static_cast<int>(pass.size()), nullptr, nullptr) != 1)
    throw std::runtime_error("PEM_write_bio_PrivateKey_traditional");
  return bioText(bio.get());
}

// The RSA and P-256 keys come from the committed files; the P-384 and P-521 keys are generated
// anew on each run.
struct SourceKeys {
  Pkey rsa = readKey(keyPath("rsa.key"), enginetest::password("rsa.pwd"));
  Pkey ec256 = readKey(keyPath("ec.key"), "");
  Pkey ec384{EVP_EC_gen("P-384")};
  Pkey ec521{EVP_EC_gen("P-521")};
};

// The function-local static is built once, on first use, and shared by every test. This keeps the
// RSA read and the curve key generation out of each test.
const SourceKeys& sources() {
  static const SourceKeys keys;
  return keys;
}

// ---- Loading both ways ----

struct Outcome {
  xml::Key key;
  std::string messages;  // the collector, OpenSSL's leftovers drained into it
};

// The collector is cleared first, so the messages belong to this load alone. OpenSSL's queue is
// then drained into it, so leftover library errors are compared too.
Outcome loadWithXmlsec(const std::string& path, const char* pwd) {
  xml::clearErrors();
  xml::Key key(
      xmlSecOpenSSLAppKeyLoad(path.c_str(), xmlSecKeyDataFormatPem, pwd, nullptr, nullptr));
  xml::drainOpenSSLErrors();
  return {std::move(key), xml::getErrors()};
}

// Brackets the engine's loader exactly as loadWithXmlsec brackets xmlsec's, so the two message
// strings can be compared as equal text.
Outcome loadWithEngine(const std::string& path, const char* pwd) {
  xml::clearErrors();
  xml::Key key = xml::loadKeyFile(path, xmlSecKeyDataFormatPem, pwd);
  xml::drainOpenSSLErrors();
  return {std::move(key), xml::getErrors()};
}

// The EVP_PKEY held inside the key's value data; compared below with EVP_PKEY_eq.
EVP_PKEY* evpOf(const xml::Key& key) {
  return xmlSecOpenSSLEvpKeyDataGetEvp(xmlSecKeyGetValue(key.get()));
}

// The engine's loader ends as xmlsec's loader does: the same key (same
// xmlsec key data kind) or the same failure with the same messages.
void expectSameOutcome(const std::string& path, const char* pwd) {
  // Each load clears the collector itself, so running xmlsec's loader first leaves nothing behind
  // for the engine's run.
  const Outcome before = loadWithXmlsec(path, pwd);
  const Outcome now = loadWithEngine(path, pwd);
  // Messages are compared even when both loads succeed, so a path that succeeds but leaves extra
  // text also fails.
  EXPECT_EQ(now.messages, before.messages);
  // ASSERT stops the comparison here when only one side has a key, since the lines below read both
  // keys.
  ASSERT_EQ(static_cast<bool>(now.key), static_cast<bool>(before.key)) << before.messages;
  if (!before.key) return;
  // The id tells which xmlsec key data class holds the key, for example RSA versus EC.
  EXPECT_EQ(xmlSecKeyGetValue(now.key.get())->id, xmlSecKeyGetValue(before.key.get())->id);
  EXPECT_EQ(EVP_PKEY_eq(evpOf(now.key), evpOf(before.key)), 1);
  // Clears anything the comparison queued, because takenDirectly in the next case expects
  // OpenSSL's queue to be empty.
  ERR_clear_error();
}

// The PEM text is handed over in memory, not as a file. The queue check holds whether or not the
// text is taken, so even a refusal must push no OpenSSL errors.
bool takenDirectly(const std::string& text, const char* pwd) {
  const bool taken = static_cast<bool>(xml::decodePkcs8Pem(text, pwd));
  EXPECT_EQ(ERR_peek_error(), 0u) << "the direct path leaves OpenSSL's queue as it was";
  return taken;
}

struct FileCase {
  const char* name;
  std::string text;
  // Passed with c_str(), so an empty password reaches both loaders as "" and never as null.
  std::string pwd;
  bool direct;  // whether the direct path takes it
};

// One temporary file is rewritten for each case, and every case runs the direct decoder and then
// both full loaders against it.
void checkCases(const std::vector<FileCase>& cases) {
  TempDir dir;
  const std::string path = dir.file("key.pem");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.text);
    // Whatever the direct path decides, expectSameOutcome must still find the engine's and
    // xmlsec's loaders agreeing.
    EXPECT_EQ(takenDirectly(c.text, c.pwd.c_str()), c.direct);
    expectSameOutcome(path, c.pwd.c_str());
  }
}

TEST(Pkcs8Key, TakesRsaAndEcKeysAsOpenSSLReadsThem) {
  const SourceKeys& k = sources();
  const std::string pwd = "pass phrase";
  const std::string longest(1023, 'x');  // the longest xmlsec hands to OpenSSL
  // Bytes outside ASCII, including a multi-byte UTF-8 sequence, check that the password is handled
  // as raw bytes.
  const std::string binary = "\x01\x7f\x80\xff caf\xc3\xa9";
  // Each of these cases must be taken directly and must also match xmlsec's key. They cover an
  // unencrypted key given a password, encrypted keys with 1 to 4097 PBKDF2 rounds, text around the
  // PEM block, and two blocks in one file, where the EC key ahead wins.
  checkCases({
      {"the committed RSA key", readFile(keyPath("rsa.key")), enginetest::password("rsa.pwd"),
       true},
      {"the committed EC key", readFile(keyPath("ec.key")), "", true},
      {"RSA plain, a password given anyway", pkcs8Pem(k.rsa.get()), "unused", true},
      {"P-384 plain", pkcs8Pem(k.ec384.get()), "", true},
      {"RSA, OpenSSL's defaults", pkcs8Pem(k.rsa.get(), &pwd), pwd, true},
      {"RSA, AES-128, SHA-1 PRF, one round",
       encryptedPem(k.rsa.get(), pwd, EVP_aes_128_cbc(), NID_hmacWithSHA1, 1), pwd, true},
      {"P-256, AES-192, SHA-256 PRF, 3 rounds",
       encryptedPem(k.ec256.get(), longest, EVP_aes_192_cbc(), NID_hmacWithSHA256, 3), longest,
       true},
      {"P-384, AES-256, SHA-1 PRF, binary password",
       encryptedPem(k.ec384.get(), binary, EVP_aes_256_cbc(), NID_hmacWithSHA1, 1000), binary,
       true},
      {"P-521, AES-128, SHA-256 PRF, 4097 rounds",
       encryptedPem(k.ec521.get(), pwd, EVP_aes_128_cbc(), NID_hmacWithSHA256, 4097), pwd, true},
      {"encrypted with the empty password",
       encryptedPem(k.ec256.get(), "", EVP_aes_256_cbc(), NID_hmacWithSHA256, 10), "", true},
      {"text around the block", "comment\n" + pkcs8Pem(k.rsa.get(), &pwd) + "trailing junk\n", pwd,
       true},
      {"two keys: the first counts", pkcs8Pem(k.ec256.get()) + pkcs8Pem(k.rsa.get()), "", true},
  });
}

TEST(Pkcs8Key, LeavesEverythingElseToXmlsecWithItsMessages) {
  // Checked before any case, since the GOST case needs it for xmlsec's side.
  ASSERT_TRUE(xml::useGostEngine()) << "xmlsec's loader reads the GOST key with it";
  const SourceKeys& k = sources();
  const std::string pwd = "pass phrase";
  const std::string rsaText = readFile(keyPath("rsa.key"));
  const std::string rsaPwd = enginetest::password("rsa.pwd");
  // One byte over the 1023 of the longest password accepted in the test above.
  const std::string tooLong(1024, 'x');
  // A copy of the P-256 key switched to explicit encoding, so its PKCS#8 carries the full curve
  // parameters in place of a named curve.
  Pkey explicitCurve(EVP_PKEY_dup(k.ec256.get()));
  ASSERT_EQ(EVP_PKEY_set_utf8_string_param(explicitCurve.get(), OSSL_PKEY_PARAM_EC_ENCODING,
                                           OSSL_PKEY_EC_ENCODING_EXPLICIT),
            1);
  // Everything from the END line on is removed, leaving a block that is never closed.
  std::string noEnd = rsaText;
  noEnd.erase(noEnd.find("-----END"));
  std::string damaged = rsaText;
  // '*' is outside the Base64 alphabet, placed in the middle of the body.
  damaged[damaged.size() / 2] = '*';
  // Every case is refused by the direct path, and the engine must then end exactly as xmlsec does.
  // These include wrong passwords, broken PEM, a certificate ahead of the key, the GOST and
  // PKCS#12 schemes, the traditional form, and curves other than the three named ones.
  checkCases({
      {"wrong password", rsaText, "wrong", false},
      {"empty password", rsaText, "", false},
      {"cut in half", rsaText.substr(0, rsaText.size() / 2), rsaPwd, false},
      {"no end line", noEnd, rsaPwd, false},
      {"a character outside Base64", damaged, rsaPwd, false},
      {"empty file", "", rsaPwd, false},
      {"not PEM", "just some text\n", rsaPwd, false},
      {"a password longer than xmlsec hands over",
       encryptedPem(k.ec256.get(), tooLong, EVP_aes_128_cbc(), NID_hmacWithSHA256, 1), tooLong,
       false},
      {"a certificate first", readFile(keyPath("rsa.crt")) + rsaText, rsaPwd, false},
      {"GOST key (PBES2 with 3DES)", readFile(keyPath("gost.key")),
       enginetest::password("gost.pwd"), false},
      {"PKCS#12 scheme",
       encryptedPem(k.rsa.get(), pwd, nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 1000), pwd,
       false},
      {"older RSA form with header encryption", traditionalPem(k.rsa.get(), pwd), pwd, false},
      {"a curve other than P-256/384/521", pkcs8Pem(Pkey(EVP_EC_gen("secp256k1")).get()), "",
       false},
      {"explicit curve parameters", pkcs8Pem(explicitCurve.get()), "", false},
  });
  // Bytes after the PKCS#8 structure inside the Base64.
  MemBio bio(BIO_new(BIO_s_mem()));
  // DER of the unencrypted P-256 key, so the only irregularity is the padding added below.
  P8Info info(EVP_PKEY2PKCS8(k.ec256.get()));
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the buffer itself; the buffer is released with
  // OPENSSL_free once it has been copied.
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  std::string padded(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  // Two zero bytes go after the structure but inside the Base64, so the PEM armour stays well
  // formed.
  padded += std::string(2, '\0');
  // An empty header string writes a plain "PRIVATE KEY" block with no header lines.
  PEM_write_bio(bio.get(), "PRIVATE KEY", "", reinterpret_cast<unsigned char*>(padded.data()),
                static_cast<long>(padded.size()));
  checkCases({{"bytes after the key structure", bioText(bio.get()), "", false}});
}

// A file that cannot be opened must give the same messages from both loaders.
TEST(Pkcs8Key, MissingFileKeepsXmlsecsMessages) {
  expectSameOutcome("/nonexistent/key.pem", "pwd");
}

TEST(Pkcs8Key, AKeyFromAPipeIsLeftWholeForXmlsec) {
  // A process substitution (-key=<(...)) names a pipe, which can be read only
  // once. A certificate ahead of the key sends it to xmlsec's loader, which
  // must still find every byte.
  const std::string text = readFile(keyPath("rsa.crt")) + readFile(keyPath("ec.key"));
  // O_CLOEXEC keeps both ends out of any process the code under test might start.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const zx::UniqueFd readEnd(fds[0]);
  {
    // The write end is closed when this block ends, so the reader sees end of file right after the
    // text.
    const zx::UniqueFd writeEnd(fds[1]);
    ASSERT_TRUE(zx::writeAll(writeEnd.get(), text));  // fits in the pipe's buffer
  }
  // /dev/fd/N names the open read end, the same kind of path a shell gives for process
  // substitution.
  const Outcome loaded = loadWithEngine("/dev/fd/" + std::to_string(readEnd.get()), "");
  ASSERT_TRUE(loaded.key) << loaded.messages;
  // The key must equal the P-256 key read from the same ec.key file, which shows that xmlsec's
  // loader still received the bytes after the certificate.
  EXPECT_EQ(EVP_PKEY_eq(evpOf(loaded.key), sources().ec256.get()), 1);
}

}  // namespace

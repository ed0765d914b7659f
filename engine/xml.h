#pragma once
// The XML signature engine (namespace xml): library lifecycle, the process's
// error collector, schema check, signature lookup, signing and verification
// through xmlsec, and the GOST substitution for the "cryptopro" provider.
//
// Engine operations print nothing and throw nothing: a failing step hands its
// message to errorFunc and returns its failure value; sign and verify leave
// the collected text in params["out"].
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/xmldsig.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/handles.h"
#include "engine/param_map.h"

namespace xml {

// ---- Lifecycle and error collector (lifecycle.cpp) ----

// Starts libxml2, xmlsec and xmlsec's OpenSSL binding, once per process. On
// false the reason is in the collector; done() must still be called.
bool init();
// Loads OpenSSL's "gost" engine and makes it the default for what it
// implements, on the first call; later calls give the first one's result.
// Everything that may meet a GOST key or algorithm calls it first: the engine
// costs every run that does not need it a good part of its start-up. On false
// the reason is in the collector.
bool useGostEngine();
// Stops what init started, also after a failed init. Leaves the collector.
void done();

// Appends one printf-style message to the collector. `ctx` is ignored. A
// message that formats to nothing is appended as
// "Error in error format string. " followed by `msg` unformatted.
void errorFunc(void* ctx, const char* msg, ...) __attribute__((format(printf, 2, 3)));
// Same as errorFunc, then returns false: lets a failing step end in one line.
bool fail(const char* msg, ...) __attribute__((format(printf, 1, 2)));
// A copy of everything collected since start or the last clearErrors.
std::string getErrors();
void clearErrors();

// Moves OpenSSL's pending errors into the collector, oldest first, one line
// each, and empties OpenSSL's queue.
void drainOpenSSLErrors();

// ---- Parsing untrusted documents (parse.cpp) ----

// Installs an external entity loader that refuses everything: a document can
// make libxml2 open no file and fetch no URL (external DTD subset, external
// entities). Called by init; calling it again reinstalls it over a loader
// that another library put in place, keeping libxml2's own loader from the
// first call for TrustedLoads.
void refuseExternalLoads();

// While an instance lives, external loads are allowed again. Only for parsing
// a schema that the caller named.
class TrustedLoads {
 public:
  TrustedLoads();
  ~TrustedLoads();
  TrustedLoads(const TrustedLoads&) = delete;
  TrustedLoads& operator=(const TrustedLoads&) = delete;
};

// Parses `bytes` with parser options 0 and no base URL. Refused with a
// message, before or while parsing: a document longer than the parser's int
// length (never cut), one that fails checkMarkup, and one whose DOCTYPE has
// an internal subset that declares anything (entity, attribute list, element,
// notation), which a DTD-aware reader would apply but the signature does not
// cover. Null on failure (the messages are in the collector).
Doc parseDocument(const std::string& bytes);
// The same for a document needed only as a tree: the memory of `bytes` is
// given back while the parser reads it, and `bytes` is empty afterwards
// whenever parsing was started (it stays as it was when the document is
// refused before parsing: empty, or beyond the parser's length limit).
Doc parseConsuming(std::string& bytes);

// The most attributes and namespace declarations, together, that one element
// may carry.
inline constexpr std::size_t kMaxAttributes = 1024;

// A linear pass over the bytes before parsing (markup_scan.cpp): refuses an
// element with more than kMaxAttributes attributes and namespace
// declarations, and a document in an encoding in which markup characters may
// be hidden (only ASCII-compatible ones and UTF-16 are read).
bool checkMarkup(const std::string& bytes);

// Whether `name` is an encoding accepted for a document whose markup
// characters are single ASCII bytes.
bool asciiCompatibleEncoding(const std::string& name);

// With a libxml2 built without ICU (encoding_aliases.cpp): when libxml2 does
// not know `name` but ICU would read it as a Latin or ISO 8859 encoding that
// iconv knows under another spelling, registers `name` as an alias of that
// spelling. Does nothing with a libxml2 that has ICU.
void aliasEncodingForIconv(const std::string& name);

// ---- Schema check (schema.cpp) ----

// Validates `doc` against the schema at `xsd`; 0 when valid, non-zero
// otherwise (also when the schema cannot be read). Every message of schema
// parsing and validation goes to the collector.
int checkSchema(xmlDoc* doc, const char* xsd);

// ---- Namespaces and signature lookup (lookup.cpp) ----

// Attribute names registered as XML IDs right after parsing: "Id" only.
extern const xmlChar* ids[];

// Registers params["xmlns_0"] .. ["xmlns_<xmlns_no - 1>"] ("prefix|uri") in
// `context`. 0 when all were registered, -1 when any failed; every failure
// is reported, in index order.
int registerNS(xmlXPathContext* context, ParamMap& params);

// Evaluates params["sigpath"] on `document`. Returns a result holding exactly
// one node, owned by the caller (xmlXPathFreeObject before the document is
// freed), or null after reporting why.
xmlXPathObject* getSingleXPathNode(xmlDoc* document, ParamMap& params);

// ---- The request's document (request_document.cpp) ----

// Refuses, with a message naming the value, a document in which two elements
// under `root` carry the same ID value ("Id" or xml:id).
bool checkUniqueIds(xmlNode* root);

// The parsed document and its one signature element. The lookup result is
// declared after the document, so it is released first.
struct RequestDocument {
  RequestDocument() = default;
  RequestDocument(const RequestDocument&) = delete;
  RequestDocument& operator=(const RequestDocument&) = delete;
  ~RequestDocument();

  Doc doc;
  XPathObject found;
  xmlNode* signature = nullptr;  // the one node of `found`
};

// From the call on, request documents are not freed when the request is
// done: for a process that ends right after its one request, where freeing a
// big tree node by node would take a tenth of the whole run and the system
// takes the memory back at once anyway. Off unless called (tests and
// fuzzers run many requests in one process).
void leaveDocumentsToExit();

// Parses params["in"], refuses it when an ID value occurs twice, registers
// its "Id" attributes, validates it against
// params["xsd"] when that is given and selects params["sigpath"]. On failure
// collects the step's message (`parseError` when the document does not
// parse) and returns false; `out` then holds what was made so far.
// params["in"] is consumed by the parser (see parseConsuming).
bool loadRequestDocument(ParamMap& params, const char* parseError, RequestDocument& out);

// The whole document as libxml2 writes it unformatted in its own encoding,
// into `out` (with room for `sizeHint` bytes made first). False, with `out`
// untouched, when no text results.
bool serialiseDocument(xmlDoc* doc, std::string& out, std::size_t sizeHint);

// Whether params["manifest"] asks for Manifest references to be processed:
// any value but the empty one and "0".
bool manifestsProcessed(ParamMap& params);

// ---- What a document may make the engine do (reference_policy.cpp) ----

// Limits every reference that `ctx` processes, in SignedInfo and in
// Manifests, to the empty URI and same-document ("#...") URIs.
void allowOnlySameDocument(xmlSecDSigCtx* ctx);

// Checks the References that xmlsec will process under `signature` (those of
// SignedInfo, and with `manifests` those of Manifest elements) before it
// runs: a selected node that is not an element, a URI naming a file or URL
// or an XPointer other than "#xpointer(/)" and "#xpointer(id('ID'))", a
// transform other than canonicalisation, enveloped signature and Base64, or
// an MD5 digest or signature method, is refused with a message. True when
// nothing was refused.
bool checkReferences(xmlNode* signature, bool manifests);

// ---- When the GOST engine is needed (gost_need.cpp) ----

// Whether an Algorithm under `signature` (itself included) names a GOST
// algorithm, which xmlsec can only run with the GOST engine loaded.
bool signatureUsesGost(xmlNode* signature);
// Whether the certificate in the PEM file at `path` may need the GOST engine
// to be read: true unless its key is plainly RSA, RSA-PSS, EC or DSA. Only a
// regular file is read; for anything else (a pipe stays whole for xmlsec's
// loader) and for a file that cannot be read, the answer is true, and the
// loader reads it or reports it as before.
bool certificateUsesGost(const std::string& path);

// ---- Keys from the caller's PEM files (pem_files.cpp) ----

// Loads the key in the file at `path` (format xmlSecKeyDataFormatPem with
// `pwd`, or xmlSecKeyDataFormatCertPem for a certificate's public key).
// Null on failure, with OpenSSL's and xmlsec's reasons collected.
Key loadKeyFile(const std::string& path, xmlSecKeyDataFormat format, const char* pwd);
// Attaches the PEM certificate in the file at `path` to `key`.
bool attachCertFile(xmlSecKey* key, const std::string& path);
// Whether every certificate attached to `key` is one of its own public key
// (and there is at least one): a signature must never go out under another
// party's certificate.
bool certificatesMatchKey(xmlSecKey* key);

// ---- Placeholder key material (placeholder_keys.cpp) ----

// The placeholder key pairs, one per GOST signature method: GOST R 34.10-2001
// (dumb_key.pem encrypted with dumb_pwd, dumb_cert.pem) and R 34.10-2012
// with 256- and 512-bit keys (dumb_key_2012_256.pem, dumb_cert_2012_256.pem,
// and _512; the same dumb_pwd).
enum class Placeholder { gost2001, gost2012_256, gost2012_512 };

// The pair that serves the SignatureMethod of `signature`'s SignedInfo: a
// 2012 pair for the GOST R 34.10-2012 methods, the 2001 pair for every other
// method (which then fails in xmlsec, as it always did, unless it is 2001).
Placeholder placeholderFor(xmlNode* signature);

// Read from <folder of the executable>/../share/zandrix-crypt when needed.
// Each returns null (or false) after collecting why, a missing or unreadable
// file included; the caller adds its step's message.
Key loadDumbKey(Placeholder which = Placeholder::gost2001);
bool attachDumbCert(xmlSecKey* key, Placeholder which = Placeholder::gost2001);
Key loadDumbCert(Placeholder which = Placeholder::gost2001);

// ---- Signing and verification (sign.cpp, verify.cpp) ----

// Signs the template selected by params["sigpath"] in params["in"]. True: the
// signed document is in params["out"]. False: params["out"] holds the
// collected error text; no document is ever left there.
bool sign(ParamMap& params);

// Verifies the signature selected by params["sigpath"] in params["in"] with
// the certificate params["cert"] (PEM provider) or through the GOST back end
// (provider "cryptopro"). True: valid, "out" untouched. False: invalid or not
// verifiable, params["out"] holds the collected error text.
bool verify(ParamMap& params);

// ---- GOST substitution (gost_sign.cpp, gost_verify.cpp) ----

// Where the i-th Reference's digest stands in a canonical SignedInfo text.
// Positions are byte offsets; `valueEnd` is npos when no end tag follows.
struct DigestSlot {
  std::size_t method;      // local name "DigestMethod" in its start tag
  std::size_t valueTag;    // local name "DigestValue" in its start tag
  std::size_t valueBegin;  // first byte after the DigestValue start tag
  std::size_t valueEnd;    // the "</" of the DigestValue end tag
};
// Finds the DigestMethod/DigestValue start tags that are children of the
// Reference elements of a canonical SignedInfo, in text order. Prefixes,
// attribute values, comments and elements nested deeper are not mistaken
// for them.
std::vector<DigestSlot> findDigestSlots(const std::string& canonicalSignedInfo);

// After xmlSecDSigCtxSign with the placeholder key (flags 14): replaces the
// digests of GOST R 34.11-94 and R 34.11-2012 SignedInfo references and the
// signature value with values computed by cpgostext for `cert` in `store`,
// and removes KeyInfo. A GOST R 34.11-2012 digest from the back end must
// equal xmlsec's own digest of the same data, so that an agent that ignores
// the algorithm and answers GOST R 34.11-94 is refused. `nodes` is the template lookup's node set.
// 0 on success, -1 after reporting why (the document is then half-edited and must be discarded).
int signWithCPro(xmlSecDSigCtx* ctx, xmlNodeSet* nodes, const std::string& cert,
                 const std::string& pwd, const std::string& store, const std::string& cpagent);

// Writes the non-empty entries of `hashes` into the DigestValue of the
// matching Reference of the SignedInfo at or after `node`. 0 when the number
// of References with a DigestValue equals hashes.size(), else -1.
int changeHashesInXML(xmlNode* node, const std::vector<std::string>& hashes);

// Removes the first element named "KeyInfo" among `node` and its following
// siblings.
void deleteKeyInfo(xmlNode* node);

// After xmlSecDSigCtxVerify with the placeholder certificate (flags 0xE):
// checks SignatureValue over the canonical SignedInfo through cpgostext with
// the certificate `cert` selects in `store`. 0 when valid, -1 after reporting
// why.
int verifyWithCPro(xmlSecDSigCtx* ctx, const std::string& cert, const std::string& store,
                   const std::string& cpagent);

}  // namespace xml

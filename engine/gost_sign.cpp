// GOST substitution on signing: xmlsec has signed with the placeholder key
// and kept what it digested and signed; the digests of GOST R 34.11-94 and
// R 34.11-2012 references and the signature value are recomputed through
// cpgostext and written in place of xmlsec's.
#include <xmlsec/buffer.h>
#include <xmlsec/list.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/byte_order.h"
#include "codec/base64.h"
#include "engine/xml.h"
#include "gost/cpgostext.h"

namespace xml {
namespace {

constexpr auto npos = std::string::npos;

using cpgost::DigestAlgorithm;

// The GOST digest xmlsec computed for the reference, by the digest
// transform it ran rather than by the look of the Algorithm URI; nullopt
// for any other digest, which stays xmlsec's.
std::optional<DigestAlgorithm> gostDigestOf(const xmlSecDSigReferenceCtx* ref) {
  if (ref == nullptr || ref->digestMethod == nullptr || ref->digestMethod->id == nullptr)
    return std::nullopt;
  const xmlChar* href = ref->digestMethod->id->href;
  if (xmlStrEqual(href, xmlSecHrefGostR3411_94)) return DigestAlgorithm::gostr3411_94;
  if (xmlStrEqual(href, xmlSecHrefGostR3411_2012_256)) return DigestAlgorithm::gostr3411_2012_256;
  if (xmlStrEqual(href, xmlSecHrefGostR3411_2012_512)) return DigestAlgorithm::gostr3411_2012_512;
  return std::nullopt;
}

bool bufferText(xmlSecBuffer* buffer, std::string& text) {
  if (buffer == nullptr || xmlSecBufferGetData(buffer) == nullptr ||
      xmlSecBufferGetSize(buffer) == 0)
    return false;
  text.assign(reinterpret_cast<const char*>(xmlSecBufferGetData(buffer)),
              xmlSecBufferGetSize(buffer));
  return true;
}

// End of the start tag whose name ends at `from`: the '>' outside quoted
// attribute values (canonical XML leaves '>' unescaped inside them).
std::size_t tagEnd(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '>') return i;
    if (text[i] == '"' || text[i] == '\'') {
      i = text.find(text[i], i + 1);
      if (i == npos) return npos;
    }
  }
  return npos;
}

struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string value;
};

}  // namespace

std::vector<DigestSlot> findDigestSlots(const std::string& text) {
  // Canonical XML escapes '<' in text and attribute values, so outside
  // comments and processing instructions every '<' opens a tag. Only the
  // children of a Reference (depth 2 under SignedInfo) are digest elements.
  std::vector<std::string_view> open;
  std::vector<std::size_t> methods;
  std::vector<DigestSlot> values;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != npos) {
    if (text.compare(i, 4, "<!--") == 0 || text.compare(i, 2, "<?") == 0) {
      const bool comment = text[i + 1] == '!';
      const std::size_t close = text.find(comment ? "-->" : "?>", i + 2);
      if (close == npos) break;
      i = close + (comment ? 3 : 2);
      continue;
    }
    if (text.compare(i, 2, "</") == 0) {
      if (!open.empty()) open.pop_back();
      i += 2;
      continue;
    }
    const std::size_t nameBegin = i + 1;
    const std::size_t nameEnd = text.find_first_of(" \t\r\n/>", nameBegin);
    if (nameEnd == npos) break;
    const std::string_view qname(text.data() + nameBegin, nameEnd - nameBegin);
    const std::size_t colon = qname.find(':');
    const std::size_t local = colon == std::string_view::npos ? nameBegin : nameBegin + colon + 1;
    const std::string_view name(text.data() + local, nameEnd - local);
    const std::size_t end = tagEnd(text, nameEnd);
    if (end == npos) break;

    if (open.size() == 2 && open[1] == "Reference") {
      if (name == "DigestMethod") methods.push_back(local);
      if (name == "DigestValue") values.push_back({0, local, end + 1, text.find("</", end + 1)});
    }
    if (text[end - 1] != '/') open.push_back(name);
    i = end + 1;
  }
  values.resize(std::min(values.size(), methods.size()));
  for (std::size_t n = 0; n < values.size(); ++n) values[n].method = methods[n];
  return values;
}

int changeHashesInXML(xmlNode* node, const std::vector<std::string>& hashes) {
  xmlNode* signedInfo = xmlSecGetNextElementNode(node);
  std::size_t counter = 0;
  for (xmlNode* ref = signedInfo ? xmlSecGetNextElementNode(signedInfo->children) : nullptr;
       ref != nullptr; ref = xmlSecGetNextElementNode(ref->next)) {
    if (!xmlStrEqual(ref->name, BAD_CAST "Reference")) continue;
    xmlNode* value = xmlSecGetNextElementNode(ref->children);
    while (value != nullptr && !xmlStrEqual(value->name, BAD_CAST "DigestValue"))
      value = xmlSecGetNextElementNode(value->next);
    if (value == nullptr) continue;
    if (counter < hashes.size() && !hashes[counter].empty())
      xmlNodeSetContentLen(value, BAD_CAST hashes[counter].data(),
                           static_cast<int>(hashes[counter].size()));
    ++counter;
  }
  return counter == hashes.size() ? 0 : -1;
}

void deleteKeyInfo(xmlNode* node) {
  for (xmlNode* cur = xmlSecGetNextElementNode(node); cur != nullptr;
       cur = xmlSecGetNextElementNode(cur->next)) {
    if (xmlStrEqual(cur->name, BAD_CAST "KeyInfo")) {
      xmlUnlinkNode(cur);
      xmlFreeNode(cur);
      return;
    }
  }
}

int signWithCPro(xmlSecDSigCtx* ctx, xmlNodeSet* nodes, const std::string& cert,
                 const std::string& pwd, const std::string& store, const std::string& cpagent) {
  xmlSecPtrList* refs = &ctx->signedInfoReferences;
  const xmlSecSize count = xmlSecPtrListGetSize(refs);
  std::vector<std::string> hashes(count);

  std::string text;
  if (!bufferText(xmlSecDSigCtxGetPreSignBuffer(ctx), text)) {
    errorFunc(nullptr, "Can't get presigned text.");
    return -1;
  }

  const std::vector<DigestSlot> slots = findDigestSlots(text);
  std::vector<Edit> edits;
  for (xmlSecSize i = 0; i < count; ++i) {
    if (i >= slots.size()) {
      errorFunc(nullptr, "can't find hashes in presigned message");
      return -1;
    }
    const DigestSlot& slot = slots[i];
    if (slot.valueEnd == npos) {
      errorFunc(nullptr, "can't find the end of Digest Value. %s",
                text.substr(slot.valueTag).c_str());
      return -1;
    }
    auto* ref = static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(refs, i));
    const auto algorithm = gostDigestOf(ref);
    if (!algorithm) continue;

    xmlSecBuffer* digested = xmlSecDSigReferenceCtxGetPreDigestBuffer(ref);
    if (digested == nullptr) {
      errorFunc(nullptr, "can't get the digested data of reference %u. ", i + 1);
      return -1;
    }
    std::string data;
    bufferText(digested, data);  // empty data is data too
    std::string digest;
    std::string error;
    if (cpgostext::Hash(cpagent, data, digest, error, *algorithm) != 0) {
      errorFunc(nullptr, "%s", error.c_str());
      return -1;
    }
    // An agent that knows only GOST R 34.11-94 may ignore the algorithm it
    // was asked for and answer a 94 digest, of the same length as a
    // 2012-256 one. xmlsec has digested the same bytes with the same
    // algorithm, and verifiers check against that value, so any other
    // answer is refused rather than signed.
    if (*algorithm != DigestAlgorithm::gostr3411_94 &&
        digest != base64decode(text.substr(slot.valueBegin, slot.valueEnd - slot.valueBegin))) {
      errorFunc(nullptr,
                "the GOST back end's digest of reference %u is not its GOST R 34.11-2012 "
                "digest (%zu bytes where %zu are due); does the agent support the hash "
                "algorithm %s? ",
                i + 1, digest.size(), cpgost::digestSize(*algorithm),
                cpgost::protocolName(*algorithm).c_str());
      return -1;
    }
    hashes[i] = base64encode(digest, false);
    edits.push_back({slot.valueBegin, slot.valueEnd, hashes[i]});
  }
  // Back to front, so that earlier positions stay valid.
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
    text.replace(edit->begin, edit->end - edit->begin, edit->value);

  std::string signature;
  std::string error;
  if (cpgostext::Sign(cpagent, store, cert, pwd, text, signature, error) != 0) {
    errorFunc(nullptr, "%s", error.c_str());
    return -1;
  }
  const std::string value = base64encode(zx::reverseBytes(std::move(signature)), false);
  xmlNodeSetContentLen(ctx->signValueNode, BAD_CAST value.data(), static_cast<int>(value.size()));

  xmlNode* first = nodes->nodeTab[0]->children;
  if (changeHashesInXML(first, hashes) != 0) {
    errorFunc(nullptr, "can't replace hashes.");
    return -1;
  }
  deleteKeyInfo(first);
  return 0;
}

}  // namespace xml

// A linear pass over the request's bytes before libxml2 sees them. libxml2
// 2.9 compares each attribute of a start tag with every earlier one, and its
// tree builder appends each to the end of a list, so one element with many
// attributes costs quadratic time inside a single parser call; the pass
// bounds that before the parser runs. To see markup exactly it reads the
// document in the code units libxml2 will use, and refuses encodings in which
// markup characters may stand for something else (UTF-7, ISO-2022, EBCDIC).
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/xml.h"

namespace xml {
namespace {

// How the bytes form characters, as libxml2 decides from the first bytes.
struct Units {
  std::size_t width = 1;  // 1 (ASCII-compatible), 2 (UTF-16), 0 (refused)
  bool bigEndian = false;
  std::size_t start = 0;  // bytes of a byte order mark
};

Units detectUnits(const std::string& b) {
  auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return {1, false, 3};
  if (at(0) == 0xFE && at(1) == 0xFF) return {2, true, 2};
  if (at(0) == 0xFF && at(1) == 0xFE) return {2, false, 2};
  if (at(0) == 0x00 && at(1) == 0x3C && at(2) == 0x00 && at(3) == 0x3F) return {2, true, 0};
  if (at(0) == 0x3C && at(1) == 0x00 && at(2) == 0x3F && at(3) == 0x00) return {2, false, 0};
  // UCS-4 in any byte order, and EBCDIC.
  if ((at(0) == 0 && at(1) == 0) || (at(0) == 0x3C && at(1) == 0 && at(2) == 0) ||
      (at(0) == 0 && at(1) == 0x3C && at(2) == 0 && at(3) == 0) ||
      (at(0) == 0x4C && at(1) == 0x6F && at(2) == 0xA7 && at(3) == 0x94))
    return {0, false, 0};
  return {};
}

class Reader {
 public:
  Reader(const std::string& bytes, Units units) : b_(bytes), u_(units) {}
  std::size_t size() const { return (b_.size() - u_.start) / u_.width; }
  std::uint32_t operator[](std::size_t i) const {
    const std::size_t at = u_.start + i * u_.width;
    if (u_.width == 1) return static_cast<unsigned char>(b_[at]);
    const auto lo = static_cast<unsigned char>(b_[at + (u_.bigEndian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(b_[at + (u_.bigEndian ? 0 : 1)]);
    return lo | (static_cast<std::uint32_t>(hi) << 8);
  }
  bool startsWith(std::size_t i, const char* text) const {
    for (; *text != '\0'; ++text, ++i)
      if (i >= size() || (*this)[i] != static_cast<unsigned char>(*text)) return false;
    return true;
  }
  // The first position at or after `i` where `text` starts, or size().
  std::size_t find(std::size_t i, const char* text) const {
    for (; i < size(); ++i)
      if (startsWith(i, text)) return i;
    return size();
  }

 private:
  const std::string& b_;
  Units u_;
};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of the first ` encoding = "..."` (either quote, white space
// before the name and around "=") in `decl`, or empty.
std::string encodingPseudoAttribute(const std::string& decl) {
  static constexpr std::string_view name = "encoding";
  for (std::size_t p = 0; p < decl.size(); ++p) {
    if (!isSpace(decl[p]) || decl.compare(p + 1, name.size(), name) != 0) continue;
    std::size_t i = p + 1 + name.size();
    while (i < decl.size() && isSpace(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && isSpace(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    const char quote = decl[i];
    const std::size_t end = decl.find_first_of("\"'", i + 1);
    if (end != std::string::npos && decl[end] == quote) return decl.substr(i + 1, end - i - 1);
  }
  return "";
}

// The encoding named in the XML declaration, empty when there is none.
std::string declaredEncoding(const Reader& r) {
  if (!r.startsWith(0, "<?xml")) return "";
  const std::size_t end = std::min(r.find(0, "?>"), std::size_t{512});
  std::string decl;
  for (std::size_t i = 0; i < end && i < r.size(); ++i)
    decl.push_back(r[i] < 0x80 ? static_cast<char>(r[i]) : '?');
  return encodingPseudoAttribute(decl);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool encodingAccepted(const std::string& name, const Units& units) {
  if (name.empty()) return true;
  const std::string n = upper(name);
  if (units.width == 2) {
    // libxml2 keeps its UTF-16 decoder for these names and switches for others.
    return n == "UTF-16" || n == "UTF16" || n == (units.bigEndian ? "UTF-16BE" : "UTF-16LE");
  }
  return asciiCompatibleEncoding(name) || n == "UTF-16" || n == "UTF16";
}

// Attributes and namespace declarations of one start tag, counted by their
// "=" signs from its "<" to its closing ">" (quotes respected) or to the next
// "<", where libxml2 ends the tag too: a value cannot hold a raw "<".
bool tagWithinBound(const Reader& r, std::size_t& i) {
  std::size_t count = 0;
  std::uint32_t quote = 0;
  for (++i; i < r.size(); ++i) {
    const std::uint32_t c = r[i];
    if (c == '<') return true;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      ++i;
      return true;
    } else if (c == '=' && ++count > kMaxAttributes) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool asciiCompatibleEncoding(const std::string& name) {
  const std::string n = upper(name);
  const std::string_view v = n;
  // `prefix` followed by one or more characters, each accepted by `more`.
  auto prefixThen = [&](std::string_view prefix, auto more) {
    if (!v.starts_with(prefix) || v.size() == prefix.size()) return false;
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(prefix.size()), v.end(),
                       [&](char c) { return more(c); });
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto oneOf = [&](std::string_view prefix, char low, char high) {
    return v.size() == prefix.size() + 1 && v.starts_with(prefix) && v.back() >= low &&
           v.back() <= high;
  };
  static constexpr std::string_view exact[] = {
      "UTF8",   "UTF-8",  "US-ASCII", "ASCII", "CP866",   "IBM866", "SHIFT_JIS",
      "EUC-JP", "EUC-KR", "GB2312",   "GBK",   "GB18030", "BIG5"};
  if (std::find(std::begin(exact), std::end(exact), v) != std::end(exact)) return true;
  return prefixThen("ISO8859-", digit) || prefixThen("ISO-8859-", digit) ||
         prefixThen("ISO_8859-", digit) || prefixThen("LATIN", digit) ||
         prefixThen("LATIN-", digit) || oneOf("WINDOWS-125", '0', '8') ||
         oneOf("CP125", '0', '8') || prefixThen("KOI8-", letter);
}

bool checkMarkup(const std::string& bytes) {
  const Units units = detectUnits(bytes);
  if (units.width == 0) return fail("Error: documents in UCS-4 or EBCDIC are not accepted. ");
  const Reader r(bytes, units);
  const std::string encoding = declaredEncoding(r);
  if (!encodingAccepted(encoding, units))
    return fail("Error: documents in the encoding \"%s\" are not accepted. ", encoding.c_str());
  aliasEncodingForIconv(encoding);

  for (std::size_t i = 0; i < r.size();) {
    if (r[i] != '<') {
      ++i;
    } else if (r.startsWith(i, "<!--")) {
      i = r.find(i + 4, "-->");
    } else if (r.startsWith(i, "<![CDATA[")) {
      i = r.find(i + 9, "]]>");
    } else if (r.startsWith(i, "<?")) {
      i = r.find(i + 2, "?>");
    } else if (!tagWithinBound(r, i)) {
      return fail(
          "Error: an element has more than %zu attributes and namespace declarations; the "
          "document is not accepted. ",
          kMaxAttributes);
    }
  }
  return true;
}

}  // namespace xml

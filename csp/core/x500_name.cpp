/*
 * Converts between CryptoAPI-style distinguished-name text and the DER of an X.509 Name, using
 * OpenSSL. encodeX500 runs parse to get values with their offsets, groups them into relative
 * names, maps each key to an OID through attributeObject, and adds the values to a new X509_NAME.
 * x500Text and simpleNameText decode the DER through decodeName and walk its entries in render.
 * The kAttributes table serves both directions: keys are looked up on the way in, OIDs on the way
 * out. foldCase lower-cases UTF-8 text for the ranges that lower handles.
 */
#include "core/x500_name.h"

#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <string_view>
#include <vector>

#include "core/openssl_ptr.h"

namespace zxcsp {

namespace {

struct Attribute {
  std::string_view key;
  const char* oid;
};

// The first name of an OID is the one written back.
constexpr std::array<Attribute, 27> kAttributes{{
    {"CN", "2.5.4.3"},
    {"L", "2.5.4.7"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"E", "1.2.840.113549.1.9.1"},
    {"EMAIL", "1.2.840.113549.1.9.1"},
    {"C", "2.5.4.6"},
    {"S", "2.5.4.8"},
    {"ST", "2.5.4.8"},
    {"STREET", "2.5.4.9"},
    {"T", "2.5.4.12"},
    {"TITLE", "2.5.4.12"},
    {"G", "2.5.4.42"},
    {"GN", "2.5.4.42"},
    {"GIVENNAME", "2.5.4.42"},
    {"I", "2.5.4.43"},
    {"INITIALS", "2.5.4.43"},
    {"SN", "2.5.4.4"},
    {"DC", "0.9.2342.19200300.100.1.25"},
    {"SERIALNUMBER", "2.5.4.5"},
    {"POSTALCODE", "2.5.4.17"},
    {"UNSTRUCTUREDNAME", "1.2.840.113549.1.9.2"},
    {"INN", "1.2.643.3.131.1.1"},
    {"OGRN", "1.2.643.100.1"},
    {"SNILS", "1.2.643.100.3"},
    {"OGRNIP", "1.2.643.100.5"},
    {"INNLE", "1.2.643.100.4"},
}};

// Letters compare case-insensitively. The cast to unsigned char keeps bytes of 0x80 and above from
// reaching toupper as negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Accepts only digits and single dots, with no dot at either end, so "1.2.643" passes and "1..2"
// fails. Because the first character is never a dot, s[i - 1] is only read when i is above 0.
bool isDottedOid(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' ? s[i - 1] == '.' : !std::isdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// Table keys win, so "cn" gives 2.5.4.3. Otherwise an "OID." prefix is stripped only when
// something follows it. OBJ_txt2obj with no_name 1 takes numeric text only. An empty result marks
// an unknown key.
Asn1Object attributeObject(std::string_view key) {
  for (const auto& a : kAttributes) {
    if (equalsIgnoringCase(key, a.key)) return Asn1Object{OBJ_txt2obj(a.oid, 1)};
  }
  if (key.size() > 4 && equalsIgnoringCase(key.substr(0, 4), "OID.")) key.remove_prefix(4);
  if (!isDottedOid(key)) return Asn1Object{};
  return Asn1Object{OBJ_txt2obj(std::string(key).c_str(), 1)};
}

// keyAt and valueAt are offsets into the input text, reported through errorAt. startsRdn is false
// for a value that follows "+".
struct Value {
  std::string object;  // key as written
  std::size_t keyAt = 0;
  std::string text;
  std::size_t valueAt = 0;
  bool startsRdn = false;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits `text` into attribute values; nullopt with *errorAt on bad syntax.
std::optional<std::vector<Value>> parse(const std::string& text, std::size_t* errorAt) {
  std::vector<Value> values;
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && isBlank(text[i])) ++i;
  };
  const auto failAt = [&](std::size_t at) {
    *errorAt = at;
    return std::nullopt;
  };
  skipBlanks();
  // Blank or empty text is not an error: it yields no values, which encode as an empty Name.
  if (i == text.size()) return values;
  bool startsRdn = true;
  while (true) {
    skipBlanks();
    Value v;
    v.startsRdn = startsRdn;
    v.keyAt = i;
    // The key ends at "=", a blank, a separator or a quote. For "CN =x" the key is "CN".
    while (i < text.size() && text[i] != '=' && !isBlank(text[i]) &&
           std::string_view(",;+\"").find(text[i]) == std::string_view::npos) {
      ++i;
    }
    v.object = text.substr(v.keyAt, i - v.keyAt);
    skipBlanks();
    // An empty key or a missing "=" is reported at the key's start. For example, "CN=a," fails at
    // the offset just past the comma.
    if (v.object.empty() || i == text.size() || text[i] != '=') return failAt(v.keyAt);
    ++i;
    skipBlanks();
    v.valueAt = i;
    // Inside quotes, a doubled quote is one quote, so "a""b" gives a"b. An unterminated quote is
    // reported at the opening quote.
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        if (i == text.size()) return failAt(v.valueAt);
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            v.text.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        v.text.push_back(text[i++]);
      }
      skipBlanks();
    } else {
      // An unquoted value keeps its inner blanks. Leading blanks were already skipped and trailing
      // ones are trimmed below. A "=" or quote inside the value fails at that character.
      while (i < text.size() && std::string_view(",;+").find(text[i]) == std::string_view::npos) {
        if (text[i] == '=' || text[i] == '"') return failAt(i);
        v.text.push_back(text[i++]);
      }
      while (!v.text.empty() && isBlank(v.text.back())) v.text.pop_back();
    }
    values.push_back(std::move(v));
    if (i == text.size()) return values;
    // After a quoted value, only a separator may follow, so CN="a"b fails at the b.
    if (text[i] != ',' && text[i] != ';' && text[i] != '+') return failAt(i);
    startsRdn = text[i] != '+';
    ++i;
  }
}

// Bytes left over after the Name count as not a Name. Such DER renders empty and never compares
// equal.
X509Name decodeName(const std::string& der) {
  if (der.size() > LONG_MAX) return X509Name{};
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Name name{d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()))};
  if (name && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) name.reset();
  return name;
}

// OBJ_obj2txt returns the full length it needs, so a value of 128 or more means the text was
// truncated. That case gives "OID.?".
std::string keyOf(const ASN1_OBJECT* obj) {
  char oid[128];
  const int n = OBJ_obj2txt(oid, sizeof oid, obj, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof oid)) return "OID.?";
  // The table is scanned in order, so an OID with several keys comes back as its first key: E
  // rather than EMAIL, S rather than ST. An unknown OID comes back as "OID." plus its dotted text,
  // which attributeObject reads back.
  for (const auto& a : kAttributes) {
    if (std::string_view(oid) == a.oid) return std::string(a.key);
  }
  return "OID." + std::string(oid);
}

// Any string type is converted to UTF-8. The buffer is freed through owned, and a failed
// conversion shows as "?".
std::string valueOf(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  const OpensslBytes owned{utf8};
  return n < 0 ? "?"
               : std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
}

// A value is quoted when it is empty, starts or ends with a blank (parse would trim it), or
// contains a separator, "=" or a quote. Quotes are doubled, so a"b becomes "a""b".
std::string quoted(const std::string& value) {
  const bool plain = !value.empty() && !isBlank(value.front()) && !isBlank(value.back()) &&
                     value.find_first_of(",;+=\"") == std::string::npos;
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// X509_NAME_ENTRY_set gives each entry's relative-name index. Entries in sets 0, 1, 1 render as
// "CN=a, O=b + OU=c". An empty Name also renders as an empty string.
std::string render(const std::string& der, bool simple) {
  X509Name name = decodeName(der);
  if (!name) return {};
  std::string out;
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (i > 0) out += set == previousSet ? " + " : ", ";
    previousSet = set;
    if (simple) {
      out += valueOf(entry);
    } else {
      out += keyOf(X509_NAME_ENTRY_get_object(entry)) + "=" + quoted(valueOf(entry));
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Adds 0x20 for A-Z, for 0xC0-0xDE except 0xD7, and for 0x410-0x42F. Adds 0x50 for 0x400-0x40F.
// For example, 0x410 becomes 0x430.
char32_t lower(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

}  // namespace

std::optional<std::string> encodeX500(const std::string& text, bool reverse, std::size_t* errorAt) {
  std::size_t ignored = 0;
  // A null errorAt is redirected to a local, so later stores need no checks.
  if (errorAt == nullptr) errorAt = &ignored;
  auto values = parse(text, errorAt);
  if (!values) return std::nullopt;
  // Group into relative names so that they can be reversed as a whole.
  std::vector<std::vector<Value>> rdns;
  for (auto& v : *values) {
    // The first value always starts a relative name, so rdns.back() exists.
    if (v.startsRdn) rdns.emplace_back();
    rdns.back().push_back(std::move(v));
  }
  // Reversal changes only the order of the relative names; the values inside each one keep their
  // order.
  if (reverse) std::reverse(rdns.begin(), rdns.end());

  X509Name name{X509_NAME_new()};
  if (!name) return std::nullopt;
  for (const auto& rdn : rdns) {
    bool first = true;
    for (const auto& v : rdn) {
      Asn1Object obj = attributeObject(v.object);
      if (!obj) {
        *errorAt = v.keyAt;
        return std::nullopt;
      }
      // With loc -1 the entry is appended. Set 0 starts a new relative name, and -1 joins the
      // previous one, which keeps "+" groups together. A rejected value is reported at its offset.
      if (v.text.size() > INT_MAX ||
          !X509_NAME_add_entry_by_OBJ(name.get(), obj.get(), MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(v.text.data()),
                                      static_cast<int>(v.text.size()), -1, first ? 0 : -1)) {
        *errorAt = v.valueAt;
        return std::nullopt;
      }
      first = false;
    }
  }
  std::string der = toDer(i2d_X509_NAME, static_cast<const X509_NAME*>(name.get()));
  // An empty encoding is treated as a failure.
  if (der.empty()) return std::nullopt;
  return der;
}

std::string x500Text(const std::string& der) { return render(der, false); }

std::string simpleNameText(const std::string& der) { return render(der, true); }

bool sameName(const std::string& derA, const std::string& derB) {
  X509Name a = decodeName(derA);
  X509Name b = decodeName(derB);
  // If either side fails to decode, the names differ, even when both inputs are the same bytes.
  return a && b && X509_NAME_cmp(a.get(), b.get()) == 0;
}

std::string foldCase(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length. A byte that cannot start a sequence gives 0 and is
    // marked invalid.
    const std::size_t length = b < 0x80         ? 1
                               : (b >> 5) == 6  ? 2
                               : (b >> 4) == 14 ? 3
                               : (b >> 3) == 30 ? 4
                                                : 0;
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    bool valid = length > 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // A bad lead byte, a truncated sequence or a bad continuation byte copies a single byte and
    // resumes at the next one.
    if (!valid) {
      out.push_back(utf8[i++]);
      continue;
    }
    const char32_t folded = lower(c);
    // Characters that lower leaves unchanged keep their original bytes. A changed one is
    // re-encoded: D0 90 decodes to 0x410, folds to 0x430 and is written as D0 B0.
    if (folded == c) {
      out.append(utf8, i, length);
    } else {
      appendUtf8(out, folded);
    }
    i += length;
  }
  return out;
}

}  // namespace zxcsp

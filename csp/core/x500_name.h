#pragma once
// X.500 distinguished names in CryptoAPI's string form, for example
// "CN=Test CA, O=Example, C=RU": relative names separated by "," or ";",
// multi-valued ones joined by "+", values optionally in double quotes (""
// inside quotes is one quote), attribute names case-insensitive (CN, L, O,
// OU, E, C, S, ST, STREET, T, G, I, SN, DC, SERIALNUMBER, POSTALCODE, INN,
// OGRN, SNILS, OGRNIP, INNLE) or "OID." followed by a dotted OID.
#include <cstddef>
#include <optional>
#include <string>

namespace zxcsp {

struct X500Encoding {
  std::string der;          // DER of the Name when encoded
  std::size_t errorAt = 0;  // offset of the offending part otherwise
};

// Values are UTF-8 and take the string type OpenSSL gives the attribute
// (UTF8String for most, PrintableString for C, NumericString for INN).
// `reverse` encodes the relative names in the opposite order.
std::optional<std::string> encodeX500(const std::string& text, bool reverse,
                                      std::size_t* errorAt = nullptr);

// "CN=..., O=..., C=..." in encoded order, values quoted where needed, so
// the text reads back with encodeX500. Empty when `der` is not a Name.
std::string x500Text(const std::string& der);
// The attribute values alone, joined by ", " (CryptoAPI's simple name).
std::string simpleNameText(const std::string& der);

// Name comparison of RFC 5280 (string types, letter case and inner blanks
// of values do not matter).
bool sameName(const std::string& derA, const std::string& derB);

// Lower case of UTF-8 text for Latin, Latin-1 and Cyrillic letters; bytes
// that are not UTF-8 are kept.
std::string foldCase(const std::string& utf8);

}  // namespace zxcsp

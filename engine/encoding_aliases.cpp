// A libxml2 built without ICU finds encodings through iconv alone. ICU
// compares names ignoring case, punctuation and leading zeros of numbers,
// iconv knows fewer spellings: "LATIN-1", "ISO_8859-13" or "ISO-8859-01"
// name an encoding for ICU and nothing for iconv. For those, an alias to the
// name iconv knows lets the document be read as a libxml2 with ICU reads it.
#include <libxml/encoding.h>
#include <libxml/xmlversion.h>

#include <cctype>
#include <string>
#include <string_view>

#include "engine/xml.h"

namespace xml {
namespace {

// The name as ICU compares it: letters in lower case and digits, without
// other characters and without a zero that starts a number of more digits.
std::string icuKey(std::string_view name) {
  std::string key;
  bool afterDigit = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) {
      afterDigit = false;
      continue;
    }
    if (c == '0') {
      if (!afterDigit && i + 1 < name.size() &&
          std::isdigit(static_cast<unsigned char>(name[i + 1])))
        continue;
    } else if (std::isdigit(c)) {
      afterDigit = true;
    } else {
      afterDigit = false;
      key.push_back(static_cast<char>(std::tolower(c)));
      continue;
    }
    key.push_back(static_cast<char>(c));
  }
  return key;
}

// ICU's names of the Latin encodings and of ISO 8859 parts that iconv may
// not know in a given spelling, with the name iconv knows.
std::string iconvName(const std::string& key) {
  static constexpr struct {
    std::string_view icu;
    const char* iconv;
  } latin[] = {{"latin0", "ISO-8859-15"}, {"latin1", "ISO-8859-1"},  {"latin2", "ISO-8859-2"},
               {"latin3", "ISO-8859-3"},  {"latin4", "ISO-8859-4"},  {"latin5", "ISO-8859-9"},
               {"latin6", "ISO-8859-10"}, {"latin8", "ISO-8859-14"}, {"latin9", "ISO-8859-15"}};
  for (const auto& l : latin)
    if (key == l.icu) return l.iconv;
  // ICU has ISO 8859 parts 1 to 11 and 13 to 15.
  for (int part : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15})
    if (key == "iso8859" + std::to_string(part)) return "ISO-8859-" + std::to_string(part);
  return "";
}

}  // namespace

void aliasEncodingForIconv([[maybe_unused]] const std::string& name) {
#ifndef LIBXML_ICU_ENABLED
  if (name.empty()) return;
  if (xmlCharEncodingHandler* found = xmlFindCharEncodingHandler(name.c_str())) {
    xmlCharEncCloseFunc(found);
    return;
  }
  const std::string target = iconvName(icuKey(name));
  if (!target.empty()) xmlAddEncodingAlias(target.c_str(), name.c_str());
#endif
}

}  // namespace xml

// The signed document as bytes: the whole tree, unformatted, as
// xmlDocDumpFormatMemoryEnc writes it, but streamed straight into the
// answer string instead of through libxml2's buffer and a copy of it.
#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include "engine/xml.h"

namespace xml {
namespace {

int appendTo(void* context, const char* bytes, int len) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(len));
  return len;
}

// libxml2's own path, which also reports an encoding it does not know.
bool dumpToMemory(xmlDoc* doc, const char* encoding, std::string& out) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &text, &size, encoding, 0);
  XmlText owned(text);
  if (!owned || size <= 0) return false;
  out.assign(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(size));
  return true;
}

}  // namespace

// The signed document keeps its declared encoding when that is
// ASCII-compatible. A UTF-16 document is written in UTF-8 with its
// declaration saying so: the caller reads the answer as lines of an
// ASCII-compatible text, and the signature, made over canonical UTF-8, stays
// valid.
bool serialiseDocument(xmlDoc* doc, std::string& out, std::size_t sizeHint) {
  const char* declared = reinterpret_cast<const char*>(doc->encoding);
  const char* encoding =
      declared != nullptr && !asciiCompatibleEncoding(declared) ? "UTF-8" : declared;
  xmlCharEncodingHandler* encoder = nullptr;
  if (encoding != nullptr) {
    encoder = xmlFindCharEncodingHandler(encoding);
    if (encoder == nullptr) return dumpToMemory(doc, encoding, out);
  }
  std::string text;
  text.reserve(sizeHint);
  // The output buffer owns the encoder from here, and xmlSaveFormatFileTo
  // closes the buffer.
  xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(appendTo, nullptr, &text, encoder);
  if (buffer == nullptr) {
    xmlCharEncCloseFunc(encoder);
    return false;
  }
  if (xmlSaveFormatFileTo(buffer, doc, encoding, 0) < 0 || text.empty()) return false;
  out = std::move(text);
  return true;
}

}  // namespace xml

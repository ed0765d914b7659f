// Signs GOST templates with the "cryptopro" provider while the agent's
// answers come from the input: the decoding of an agent's answer and
// everything the engine does with it (digests edited into SignedInfo, the
// reversed signature value) meet arbitrary bytes. A signed document is then
// verified the same way.
//
// This program provides the two agent transports itself, so the linker
// takes them from here instead of starting programs or sending requests.
//
// Input: the first byte picks the template; the rest is a list of answers
// separated by NUL bytes, one per agent call, each a status byte ('0' for
// success, any other byte b for the failure status b) followed by the
// agent's output. Calls past the end of the list get an empty successful
// answer.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/xml.h"
#include "fuzz/harness.h"
#include "gost/transport.h"

namespace {

std::string answers;
std::size_t nextAnswer = 0;

int answerFromInput(std::string& output) {
  if (nextAnswer >= answers.size()) return 0;
  std::size_t end = answers.find('\0', nextAnswer);
  if (end == std::string::npos) end = answers.size();
  const char status = answers[nextAnswer];
  output.append(answers, nextAnswer + 1, end - nextAnswer - 1);
  nextAnswer = end + 1;
  return status == '0' ? 0 : static_cast<unsigned char>(status);
}

std::string readTemplate(const char* name) {
  std::ifstream in(std::string(ZANDRIX_SOURCE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ParamMap gostRequest(const std::string& document) {
  ParamMap p;
  p["in"] = document;
  p["cert"] = "Zandrix Test GOST";
  p["pwd"] = "pin";
  p["provider"] = "cryptopro";
  p["cpagent"] = "/fuzz-agent";
  p["sigpath"] = "//ds:Signature";
  p["xmlns_no"] = "1";
  p["xmlns_0"] = "ds|http://www.w3.org/2000/09/xmldsig#";
  p["store"] = "My";
  return p;
}

}  // namespace

namespace cpgostext {

int execLocal(char* const*, char* const*, const std::string&, std::string& output) {
  return answerFromInput(output);
}
int execRemote(const std::string&, const std::string&, std::string& output) {
  return answerFromInput(output);
}
std::size_t write_cb(char*, std::size_t, std::size_t count, void*) { return count; }

}  // namespace cpgostext

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> templates = {readTemplate("tests/data/xml/gost2001.tmpl"),
                                                     readTemplate("tests/data/xml/gost-multi.tmpl"),
                                                     readTemplate("examples/invoice-gost.xml")};
  if (size == 0) return 0;
  fuzz::freshRequest();
  answers.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  nextAnswer = 0;

  ParamMap signing = gostRequest(templates[data[0] % templates.size()]);
  if (signing["in"].empty()) __builtin_trap();
  if (!xml::sign(signing)) return 0;
  fuzz::freshRequest();
  ParamMap verifying = gostRequest(signing["out"] + "\n");
  verifying.erase("pwd");
  xml::verify(verifying);
  return 0;
}

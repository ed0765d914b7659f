/*
 * Decides the HTTP reply for a form POST in two stages. checkHead refuses a request from its head
 * alone: a wrong method, a multipart body, or a declared length over maxBody. Once the body has
 * arrived, answer checks the path and media type, parses the form, checks cmd and the fields that
 * command needs, and maps the back end's Answer kind to 200, 400 or 500.
 */
#include "agents/http_agent.h"

#include <zandrix/cryptoapi.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "agents/form.h"
#include "agents/operations.h"

namespace agent {
namespace {

constexpr const char* kNotAForm = "the request body must be application/x-www-form-urlencoded";

// Keeps the part before ';', drops all whitespace and lowercases the rest. For example,
// "Application/X-WWW-Form-Urlencoded ; charset=utf-8" becomes "application/x-www-form-urlencoded".
std::string mediaType(std::string type) {
  type = type.substr(0, type.find(';'));
  type.erase(
      std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
      type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

// `field` records only the first missing name, in the order the fields are asked for. For example,
// a sign form holding only cmd and in reports "cert". The Answer returned when a field is missing
// is never looked at, because handleForm checks `missing` first.
Answer run(const std::map<std::string, std::string>& form, std::string& missing) {
  auto field = [&](const char* name) -> const std::string* {
    auto it = form.find(name);
    if (it == form.end() && missing.empty()) missing = name;
    return it == form.end() ? nullptr : &it->second;
  };
  // `at` cannot throw here, because handleForm has already found cmd and checked it is one of the
  // three commands. Anything reaching the end of this function is therefore verify.
  const std::string& cmd = form.at("cmd");
  const std::string* in = field("in");
  if (cmd == "hash") {
    if (!missing.empty()) return {};
    const auto alg = form.find("alg");  // optional: absent for GOST R 34.11-94
    return hash(*in, alg == form.end() ? nullptr : &alg->second);
  }
  const std::string* cert = field("cert");
  const std::string* store = field("store");
  if (cmd == "sign") {
    const std::string* pwd = field("pwd");
    if (!missing.empty()) return {};
    return sign(*store, *cert, *pwd, *in);
  }
  const std::string* signature = field("signature");
  if (!missing.empty()) return {};
  return verify(*store, *cert, *in, *signature);
}

Reply handleForm(const std::string& body) {
  std::string error;
  auto form = parseForm(body, error);
  if (!form) return {400, error};
  auto cmd = form->find("cmd");
  if (cmd == form->end()) return {400, "the form has no cmd"};
  if (cmd->second != "hash" && cmd->second != "sign" && cmd->second != "verify")
    return {400, "unknown cmd"};
  std::string missing;
  // The back end reports the thread's last error in its messages; a worker
  // serves many callers, so each request starts from a clean one.
  SetLastError(ERROR_SUCCESS);
  Answer answer = run(*form, missing);
  if (!missing.empty()) return {400, "the form has no " + missing};
  // A kind outside these three falls through to the 500 after the switch.
  switch (answer.kind) {
    case Answer::kOk:
      return {200, answer.text};
    case Answer::kBadRequest:
      return {400, answer.text};
    case Answer::kFailed:
      return {500, answer.text};
  }
  return {500, "internal error"};
}

}  // namespace

Reply bodyTooLarge(const HttpAgentSettings& settings) {
  return {413, "the request body is over " + std::to_string(settings.maxBody) + " bytes"};
}

Reply checkHead(const HttpAgentSettings& settings, const std::string& method,
                const std::string& path, const std::string& contentType, long long contentLength) {
  // A request that is not a POST gets 404 on any other path and 405 with "Allow: POST" on the
  // agent's own path.
  if (method != "POST") {
    if (path != settings.path) return {404, "not found"};
    return {405, "only POST is served", "POST"};
  }
  // Only multipart is refused from the head. Any other media type that is not urlencoded is caught
  // by answer once the body has been read.
  if (mediaType(contentType) == "multipart/form-data") return {415, kNotAForm};
  // A length of -1 (none given) or 0 passes. Otherwise the length is compared as unsigned, so a
  // declared 16777217 against the default 16 MiB limit gets 413 before any body is read.
  if (contentLength > 0 && static_cast<unsigned long long>(contentLength) > settings.maxBody)
    return bodyTooLarge(settings);
  return {0, ""};
}

Reply answer(const HttpAgentSettings& settings, const std::string& path,
             const std::string& contentType, const std::string& body) {
  // The path is checked again here because a POST to another path passes checkHead.
  if (path != settings.path) return {404, "not found"};
  if (mediaType(contentType) != "application/x-www-form-urlencoded") return {415, kNotAForm};
  return handleForm(body);
}

}  // namespace agent

#include "agents/http_agent.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "agents/form.h"
#include "agents/operations.h"

namespace agent {
namespace {

constexpr const char* kNotAForm = "the request body must be application/x-www-form-urlencoded";

std::string overLimit(std::size_t max) {
  return "the request body is over " + std::to_string(max) + " bytes";
}

void reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

bool isForm(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  type.erase(
      std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
      type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type == "application/x-www-form-urlencoded";
}

Answer run(const std::map<std::string, std::string>& form, std::string& missing) {
  auto field = [&](const char* name) -> const std::string* {
    auto it = form.find(name);
    if (it == form.end() && missing.empty()) missing = name;
    return it == form.end() ? nullptr : &it->second;
  };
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

void handleForm(const std::string& body, httplib::Response& res) {
  std::string error;
  auto form = parseForm(body, error);
  if (!form) return reply(res, 400, error);
  auto cmd = form->find("cmd");
  if (cmd == form->end()) return reply(res, 400, "the form has no cmd");
  if (cmd->second != "hash" && cmd->second != "sign" && cmd->second != "verify")
    return reply(res, 400, "unknown cmd");
  std::string missing;
  Answer answer = run(*form, missing);
  if (!missing.empty()) return reply(res, 400, "the form has no " + missing);
  switch (answer.kind) {
    case Answer::kOk:
      return reply(res, 200, answer.text);
    case Answer::kBadRequest:
      return reply(res, 400, answer.text);
    case Answer::kFailed:
      return reply(res, 500, answer.text);
  }
}

void logLine(const httplib::Request& req, const httplib::Response& res) {
  const std::string line =
      "zandrix-agentd: " + req.method + " " + req.path + " " + std::to_string(res.status) + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

void serveAgent(httplib::Server& server, const HttpAgentSettings& settings) {
  const std::string path = settings.path;
  const std::size_t max = settings.maxBody;
  // The library's own reading of form bodies stops at 8 KiB, far below the
  // documents an agent hashes; the body is read here, up to our own limit.
  server.Post(".*", [path, max](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    if (req.is_multipart_form_data()) {
      res.set_header("Connection", "close");  // its body stays unread
      return reply(res, 415, kNotAForm);
    }
    std::string body;
    bool tooLarge = false;
    const bool complete = read([&](const char* data, std::size_t n) {
      if (n > max - body.size()) return !(tooLarge = true);
      body.append(data, n);
      return true;
    });
    if (tooLarge || res.status == 413) return reply(res, 413, overLimit(max));
    if (!complete) return reply(res, 400, "the request body could not be read");
    if (req.path != path) return reply(res, 404, "not found");
    if (!isForm(req)) return reply(res, 415, kNotAForm);
    handleForm(body, res);
  });
  auto notPost = [path](const httplib::Request& req, httplib::Response& res) {
    if (req.path != path) return reply(res, 404, "not found");
    res.set_header("Allow", "POST");
    reply(res, 405, "only POST is served");
  };
  server.Get(".*", notPost);
  server.Put(".*", notPost);
  server.Patch(".*", notPost);
  server.Delete(".*", notPost);
  server.Options(".*", notPost);

  server.set_payload_max_length(max);
  // Errors that the library answers itself get a text body like ours.
  server.set_error_handler([max](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    reply(res, res.status, res.status == 413 ? overLimit(max) : "malformed request");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) { reply(res, 500, "internal error"); });
  server.set_logger(logLine);
}

}  // namespace agent

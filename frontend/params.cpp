/*
 * Reads the options into the parameter map with getopt_long_only, then checks the command and the
 * options it requires. The first check that fails decides the message.
 */
#include "frontend/params.h"

#include <cstring>

#include "frontend/banner.h"

// Each entry has a null flag and value 0, so a match is reported only through the index written
// back, and the value is stored under the entry's own name.
const struct option long_options[] = {
    {"cert", required_argument, nullptr, 0},     {"sigpath", required_argument, nullptr, 0},
    {"provider", required_argument, nullptr, 0}, {"key", optional_argument, nullptr, 0},
    {"xsd", optional_argument, nullptr, 0},      {"xmlns", optional_argument, nullptr, 0},
    {"store", optional_argument, nullptr, 0},    {"facility", optional_argument, nullptr, 0},
    {"manifest", optional_argument, nullptr, 0}, {"cpagent", optional_argument, nullptr, 0},
    {"timeout", optional_argument, nullptr, 0},  {nullptr, 0, nullptr, 0},
};

namespace {

bool reject(std::string& message, std::string text) {
  message = std::move(text);
  return false;
}

}  // namespace

bool read_params(int argc, char** argv, ParamMap& params, commands& command, std::string& message) {
  message.clear();

  std::string ident = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (ident.starts_with("./")) ident.erase(0, 2);
  params["ident"] = ident;

  opterr = 0;
  int xmlns = 0;
  for (;;) {
    int index = 0;
    // The empty short-option string together with the _only variant also accepts single-dash long
    // options such as -cert.
    if (getopt_long_only(argc, argv, "", long_options, &index) == -1) break;
    // Unknown or ambiguous options and options without a value leave optarg
    // null and are skipped.
    if (optarg == nullptr) continue;
    if (std::strcmp(long_options[index].name, "xmlns") == 0) {
      // Repeated --xmlns values are kept apart: three of them give xmlns_0 to xmlns_2 and xmlns_no
      // "3". Any other repeated option keeps its last value.
      params["xmlns_" + std::to_string(xmlns++)] = optarg;
    } else {
      params[long_options[index].name] = optarg;
    }
  }
  params["xmlns_no"] = std::to_string(xmlns);
  // A command is taken only when exactly one argument is left after the options; two leftovers
  // give "No command specified".
  if (argc == optind + 1) params["cmd"] = argv[argc - 1];

  const std::string& cmd = params["cmd"];
  if (cmd.empty()) return reject(message, "No command specified");
  if (cmd == "sign") {
    command = commands::sign;
  } else if (cmd == "verify") {
    command = commands::verify;
  } else if (cmd == "version") {
    // The banner leaves through the failure path, so main prints it on standard error.
    return reject(message, versionBanner());
  } else {
    return reject(message, "Unknown command");
  }

  const bool cryptopro = params["provider"] == "cryptopro";
  if (params["cert"].empty()) return reject(message, "No 'cert' parameter");
  if (params["sigpath"].empty()) return reject(message, "No 'sigpath' parameter");
  if (params["provider"].empty()) return reject(message, "No 'provider' parameter");
  if (cryptopro && params["cpagent"].empty()) return reject(message, "No 'cpagent' parameter");
  if (command == commands::sign && !cryptopro && params["key"].empty())
    return reject(message, "No 'key' parameter");

  if (params["store"].empty()) params["store"] = "My";
  return true;
}

#include "tool_options.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace zxtool {

const char* const kUsage =
    "usage: zandrix-csp import [--store NAME] --cert CERT [--key KEY]\n"
    "       zandrix-csp list [--store NAME]\n"
    "       zandrix-csp export [--store NAME] --thumbprint HEX\n"
    "       zandrix-csp remove [--store NAME] --thumbprint HEX\n"
    "       zandrix-csp genkey [--store NAME] --subject DN [--alg ALG]\n"
    "The store is \"My\" unless given. import with --key and genkey read the key\n"
    "container's PIN as one line from standard input (an empty line for none);\n"
    "import also uses it to open an encrypted key file. genkey makes a GOST R\n"
    "34.10-2001 key unless --alg says gost2012-256 or gost2012-512. list names\n"
    "a key that is not GOST R 34.10-2001 in a fifth column.\n";

namespace {

struct Command {
  std::string_view name;
  std::vector<std::string_view> required, optional;
};

const std::vector<Command> kCommands = {
    {"import", {"cert"}, {"store", "key"}},    {"list", {}, {"store"}},
    {"export", {"thumbprint"}, {"store"}},     {"remove", {"thumbprint"}, {"store"}},
    {"genkey", {"subject"}, {"store", "alg"}},
};

std::optional<std::string>* slot(Options& options, std::string_view name) {
  if (name == "cert") return &options.cert;
  if (name == "key") return &options.key;
  if (name == "thumbprint") return &options.thumbprint;
  if (name == "subject") return &options.subject;
  if (name == "alg") return &options.alg;
  return nullptr;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

Options parseOptions(int argc, char** argv) {
  if (argc < 2) throw std::invalid_argument("no command given");
  Options options;
  options.command = argv[1];
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == options.command) command = &c;
  }
  if (command == nullptr)
    throw std::invalid_argument("unknown command \"" + options.command + "\"");

  std::optional<std::string> store;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--")
      throw std::invalid_argument("unexpected argument \"" + std::string(arg) + "\"");
    arg.remove_prefix(2);
    std::string name(arg.substr(0, arg.find('=')));
    std::string value;
    if (arg.find('=') != std::string_view::npos) {
      value = arg.substr(arg.find('=') + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      throw std::invalid_argument("--" + name + " needs a value");
    }
    if (!contains(command->required, name) && !contains(command->optional, name)) {
      throw std::invalid_argument(options.command + " takes no --" + name);
    }
    std::optional<std::string>* target = name == "store" ? &store : slot(options, name);
    if (target->has_value()) throw std::invalid_argument("--" + name + " given twice");
    *target = value;
  }
  for (auto name : command->required) {
    if (!slot(options, name)->has_value()) {
      throw std::invalid_argument(options.command + " needs --" + std::string(name));
    }
  }
  if (store) options.store = *store;
  return options;
}

}  // namespace zxtool

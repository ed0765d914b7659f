/*
 * Turns argv into Options for one of five subcommands. cmdline::parse reads the flags against
 * kOptions; parseOptions then takes the first plain word as the command, looks it up in kCommands,
 * and refuses an extra word, any flag the command does not list, and a missing required flag.
 * --help or --version returns before any of these checks. Flag values reach Options through slot,
 * while store is copied on its own so that its "My" default holds. usage joins the synopsis with
 * the table that cmdline::describe builds from the same kOptions.
 */
#include "tool_options.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "cmdline/option_table.h"

namespace zxtool {

namespace {

constexpr std::array kOptions = {
    cmdline::Option{"store", "NAME", "certificate store (default My)"},
    cmdline::Option{"cert", "CERT", "certificate file (PEM or DER) to import"},
    cmdline::Option{"key", "KEY", "private key file (PEM) to import with the certificate"},
    cmdline::Option{"thumbprint", "HEX", "SHA-1 thumbprint of a certificate in the store"},
    cmdline::Option{"subject", "DN", "subject of the new certificate (\"CN=..., O=..., C=...\")"},
    cmdline::Option{"alg", "ALG",
                    "key of genkey: gost2001 (default), gost2012-256 or gost2012-512"},
    cmdline::kHelp,
    cmdline::kVersion,
};

const char kSynopsis[] =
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

// A flag in required must appear, a flag in optional may appear, and any other flag is refused for
// that command.
struct Command {
  std::string_view name;
  std::vector<std::string_view> required, optional;
};

const std::vector<Command> kCommands = {
    {"import", {"cert"}, {"store", "key"}},    {"list", {}, {"store"}},
    {"export", {"thumbprint"}, {"store"}},     {"remove", {"thumbprint"}, {"store"}},
    {"genkey", {"subject"}, {"store", "alg"}},
};

// Gives the Options field of each flag whose value is kept as an optional; store, help and version
// give nullptr and are set elsewhere.
std::optional<std::string>* slot(Options& options, std::string_view name) {
  if (name == "cert") return &options.cert;
  if (name == "key") return &options.key;
  if (name == "thumbprint") return &options.thumbprint;
  if (name == "subject") return &options.subject;
  if (name == "alg") return &options.alg;
  return nullptr;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string usage() { return kSynopsis + std::string("Options:\n") + cmdline::describe(kOptions); }

Options parseOptions(int argc, char** argv) {
  const cmdline::Parsed parsed = cmdline::parse(kOptions, argc, argv);
  Options options;
  options.help = parsed.has("help");
  options.version = parsed.has("version");
  if (options.help || options.version) return options;

  // words holds the arguments that are not flags, so "zandrix-csp list extra" passes this check
  // and fails at the size check below.
  if (parsed.words.empty()) throw cmdline::UsageError("no command given");
  options.command = parsed.words[0];
  const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                    [&](const Command& c) { return c.name == options.command; });
  if (command == kCommands.end())
    throw cmdline::UsageError("unknown command \"" + options.command + "\"");
  if (parsed.words.size() > 1)
    throw cmdline::UsageError("unexpected argument \"" + parsed.words[1] + "\"");

  // For example, "export --key k --thumbprint ab" stops here with "export takes no --key", because
  // key is neither required nor optional for export.
  for (const std::string& name : parsed.names()) {
    if (!contains(command->required, name) && !contains(command->optional, name))
      throw cmdline::UsageError(options.command + " takes no --" + name);
    if (auto* target = slot(options, name)) *target = parsed.get(name);
  }
  // This runs after the loop, so an unknown flag is reported before a missing one.
  for (auto name : command->required)
    if (!parsed.has(name))
      throw cmdline::UsageError(options.command + " needs --" + std::string(name));
  // store is set only when given, so "My" stays otherwise.
  if (auto store = parsed.get("store")) options.store = *store;
  return options;
}

}  // namespace zxtool

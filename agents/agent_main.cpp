// zandrix-agent: the local GOST agent program.
//
//   zandrix-agent hash [--alg=gostr34112012-256|gostr34112012-512]
//                                                       stdin: B64(data)
//   zandrix-agent sign --cert=C --store=S               stdin: B64(PIN) "\n" B64(data)
//   zandrix-agent verify --cert=C --store=S --signature=HEX   stdin: B64(data)
//
// The signer builds exactly these argument vectors (each value after an
// equals sign); the option table also takes "--cert C" for people typing it.
// Writes the HEX digest or signature and exits 0, or writes the error text
// and exits 1.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "agents/operations.h"
#include "base/io.h"
#include "cmdline/option_table.h"
#include "codec/base64.h"

namespace {

// Writes the error text and gives the exit status for a failed request.
int exitWithError(const std::string& text) {
  zx::writeAll(STDERR_FILENO, text);
  return 1;
}

// The codec reads any text; an agent refuses text that held Base64
// characters yet decoded to nothing.
std::optional<std::string> fromBase64(const std::string& text) {
  std::string bytes = base64decode(text);
  if (bytes.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) return std::nullopt;
  return bytes;
}

constexpr std::array kOptions = {
    cmdline::Option{"cert", "SELECTOR", "certificate: thumbprint, SERIAL|ISSUER or subject text"},
    cmdline::Option{"store", "NAME", "certificate store (default My)"},
    cmdline::Option{"signature", "HEX", "the signature to check (verify)"},
    cmdline::Option{"alg", "NAME",
                    "hash: gostr34112012-256 or gostr34112012-512 (default GOST R 34.11-94)"},
    cmdline::kHelp,
    cmdline::kVersion,
};

const char kSynopsis[] =
    "usage: zandrix-agent hash [--alg=A]                               stdin: B64(data)\n"
    "       zandrix-agent sign --cert=C [--store=S]                    stdin: B64(PIN) LF "
    "B64(data)\n"
    "       zandrix-agent verify --cert=C [--store=S] --signature=HEX  stdin: B64(data)\n";

std::string usage() { return kSynopsis + std::string("Options:\n") + cmdline::describe(kOptions); }

struct Request {
  std::string command;
  std::string cert, store = "My";
  std::optional<std::string> signature, alg;
};

// Throws cmdline::UsageError for a command line the signer would never build.
Request readCommandLine(const cmdline::Parsed& parsed) {
  if (parsed.words.empty()) throw cmdline::UsageError("no command given");
  Request request;
  request.command = parsed.words[0];
  if (request.command != "hash" && request.command != "sign" && request.command != "verify")
    throw cmdline::UsageError("unknown command \"" + request.command + "\"");
  if (parsed.words.size() > 1)
    throw cmdline::UsageError("unexpected argument \"" + parsed.words[1] + "\"");
  for (const std::string& name : parsed.names()) {
    const bool allowed = request.command == "hash" ? name == "alg"
                         : name == "signature"     ? request.command == "verify"
                                                   : name != "alg";
    if (!allowed) throw cmdline::UsageError(request.command + " takes no --" + name);
  }
  request.cert = parsed.get("cert").value_or("");
  request.store = parsed.get("store").value_or("My");
  request.signature = parsed.get("signature");
  request.alg = parsed.get("alg");
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  try {
    const cmdline::Parsed parsed = cmdline::parse(kOptions, argc, argv);
    if (parsed.has("help")) {
      zx::writeAll(STDOUT_FILENO, usage());
      return 0;
    }
    if (parsed.has("version")) {
      zx::writeAll(STDOUT_FILENO, cmdline::versionLine("zandrix-agent"));
      return 0;
    }
    request = readCommandLine(parsed);
  } catch (const cmdline::UsageError& e) {
    return exitWithError("zandrix-agent: " + std::string(e.what()) + "\n" + usage());
  }

  std::string input;
  if (!zx::readAll(STDIN_FILENO, input))
    return exitWithError(std::string("cannot read the input: ") + std::strerror(errno));
  agent::Answer answer{agent::Answer::kFailed, ""};
  if (request.command == "sign") {
    const std::size_t newline = input.find('\n');
    if (newline == std::string::npos)
      return exitWithError("the PIN line is missing from the input");
    auto pin = fromBase64(input.substr(0, newline));
    auto data = fromBase64(input.substr(newline + 1));
    if (!pin || !data) return exitWithError("the input is not Base64");
    answer = agent::sign(request.store, request.cert, *pin, *data);
  } else {
    auto data = fromBase64(input);
    if (!data) return exitWithError("the input is not Base64");
    if (request.command == "hash") {
      answer = agent::hash(*data, request.alg ? &*request.alg : nullptr);
    } else {
      if (!request.signature) return exitWithError("--signature is missing");
      answer = agent::verify(request.store, request.cert, *data, *request.signature);
    }
  }
  if (answer.kind != agent::Answer::kOk) return exitWithError(answer.text);
  zx::writeAll(STDOUT_FILENO, answer.text);
  return 0;
}

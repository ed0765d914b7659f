// zandrix-agent: the local GOST agent program.
//
//   zandrix-agent hash [--alg=gostr34112012-256|gostr34112012-512]
//                                                       stdin: B64(data)
//   zandrix-agent sign --cert=C --store=S               stdin: B64(PIN) "\n" B64(data)
//   zandrix-agent verify --cert=C --store=S --signature=HEX   stdin: B64(data)
//
// Writes the HEX digest or signature and exits 0, or writes the error text
// and exits 1.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "agents/operations.h"
#include "base/io.h"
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

struct Options {
  std::string cert, store = "My", signature, alg;
  bool haveSignature = false;
  bool haveAlg = false;
};

bool takeOption(const std::string& command, const char* arg, Options& options) {
  auto value = [arg](const char* name, std::string& into) {
    std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    into = arg + n;
    return true;
  };
  if (command == "hash") {
    if (options.haveAlg || !value("--alg=", options.alg)) return false;
    options.haveAlg = true;
    return true;
  }
  if (value("--cert=", options.cert) || value("--store=", options.store)) return true;
  if (!value("--signature=", options.signature)) return false;
  options.haveSignature = true;
  return true;
}

const char kUsage[] =
    "usage: zandrix-agent hash [--alg=A] | sign --cert=C --store=S | "
    "verify --cert=C --store=S --signature=HEX (data in Base64 on standard input)";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return exitWithError(kUsage);
  const std::string command = argv[1];
  if (command != "hash" && command != "sign" && command != "verify") return exitWithError(kUsage);
  Options options;
  for (int i = 2; i < argc; ++i)
    if (!takeOption(command, argv[i], options))
      return exitWithError(std::string("unknown argument: ") + argv[i]);

  std::string input;
  if (!zx::readAll(STDIN_FILENO, input))
    return exitWithError(std::string("cannot read the input: ") + std::strerror(errno));
  agent::Answer answer{agent::Answer::kFailed, ""};
  if (command == "sign") {
    const std::size_t newline = input.find('\n');
    if (newline == std::string::npos)
      return exitWithError("the PIN line is missing from the input");
    auto pin = fromBase64(input.substr(0, newline));
    auto data = fromBase64(input.substr(newline + 1));
    if (!pin || !data) return exitWithError("the input is not Base64");
    answer = agent::sign(options.store, options.cert, *pin, *data);
  } else {
    auto data = fromBase64(input);
    if (!data) return exitWithError("the input is not Base64");
    if (command == "hash") {
      answer = agent::hash(*data, options.haveAlg ? &options.alg : nullptr);
    } else {
      if (!options.haveSignature) return exitWithError("--signature is missing");
      answer = agent::verify(options.store, options.cert, *data, options.signature);
    }
  }
  if (answer.kind != agent::Answer::kOk) return exitWithError(answer.text);
  zx::writeAll(STDOUT_FILENO, answer.text);
  return 0;
}

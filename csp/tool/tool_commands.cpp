#include "tool_commands.h"

#include <iostream>

#include "core/store_admin.h"
#include "tool_input.h"

namespace zxtool {

namespace admin = zxcsp::admin;

namespace {

// Wipes the PIN however the command ends.
struct Pin {
  std::string text = readPin();
  ~Pin() { wipe(text); }
};

void importCommand(const Options& o) {
  const std::string certificate = readWholeFile(*o.cert);
  std::optional<std::string> key;
  if (o.key) key = readWholeFile(*o.key);
  std::string thumbprint;
  if (key) {
    Pin pin;
    thumbprint = admin::importCertificate(o.store, certificate, key, pin.text);
    wipe(*key);
  } else {
    thumbprint = admin::importCertificate(o.store, certificate, std::nullopt, "");
  }
  std::cout << thumbprint << "\n";
}

// Entries that cannot be shown are named on standard error; the rest of the
// store is still listed and the status stays 0.
void listCommand(const Options& o) {
  std::vector<std::string> unreadable;
  for (const auto& e : admin::listStore(o.store, unreadable)) {
    std::cout << e.thumbprint << "\t" << e.serial << "\t" << e.issuer << "\t" << e.subject << "\n";
  }
  for (const std::string& entry : unreadable) std::cerr << "zandrix-csp: skipped " << entry << "\n";
}

void genkeyCommand(const Options& o) {
  Pin pin;
  std::cout << admin::generateKey(o.store, *o.subject, pin.text) << "\n";
}

}  // namespace

void runCommand(const Options& o) {
  if (o.command == "import") {
    importCommand(o);
  } else if (o.command == "list") {
    listCommand(o);
  } else if (o.command == "export") {
    std::cout << admin::exportCertificate(o.store, *o.thumbprint);
  } else if (o.command == "remove") {
    admin::removeCertificate(o.store, *o.thumbprint);
  } else if (o.command == "genkey") {
    genkeyCommand(o);
  }
}

}  // namespace zxtool

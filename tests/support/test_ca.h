#pragma once
// A certificate authority that exists for one test run: a CA, a server
// certificate for 127.0.0.1 and localhost, and a way to run a program that
// trusts this CA, and only it, through the usual system bundle path. The
// program runs in a private mount namespace with the test bundle bound over
// the system bundle, so the machine's own trust store is never touched and
// the program's certificate checks stay on.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

inline const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

class TestCa {
 public:
  // Writes ca.crt, server.crt, server.key and server.pem (certificate and
  // key together) into `dir`.
  explicit TestCa(const std::string& dir) : dir_(dir) {
    std::ofstream(dir_ + "/server.ext")
        << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", dir_ + "/ca.key", "-out", caCert(), "-days", "2", "-subj",
             "/CN=Zandrix Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             serverKey(), "-out", dir_ + "/server.csr", "-subj", "/CN=127.0.0.1"});
    openssl({"x509", "-req", "-in", dir_ + "/server.csr", "-CA", caCert(), "-CAkey",
             dir_ + "/ca.key", "-CAcreateserial", "-out", serverCert(), "-days", "2", "-extfile",
             dir_ + "/server.ext"});
    std::ofstream pem(dir_ + "/server.pem");
    pem << std::ifstream(serverCert()).rdbuf() << std::ifstream(serverKey()).rdbuf();
  }

  std::string caCert() const { return dir_ + "/ca.crt"; }
  std::string serverCert() const { return dir_ + "/server.crt"; }
  std::string serverKey() const { return dir_ + "/server.key"; }
  std::string serverPem() const { return dir_ + "/server.pem"; }

  // For ProcessOptions::beforeExec: the child sees only the test CA at the
  // system bundle path.
  std::function<bool()> trustOnlyThisCa() const {
    const std::string bundle = caCert();
    return [bundle] {
      if (unshare(CLONE_NEWNS) != 0) return false;
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      return mount(bundle.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) == 0;
    };
  }

  // True when this machine lets a test make private mount namespaces.
  static bool namespacesWork() {
    const pid_t pid = fork();
    if (pid == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ProcessOptions options;
    options.env = {"PATH=/usr/bin:/bin"};
    options.inheritEnv = false;
    args[0] = "/usr/bin/openssl";
    const auto r = runProcess(args, options);
    if (r.exitCode() != 0) throw std::runtime_error("openssl: " + r.err);
  }

  std::string dir_;
};

}  // namespace testsupport

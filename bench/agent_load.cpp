// Request rate of GOST signing, for the benchmark script:
//
//   zx_agent_load http URL CLIENTS COUNT STORE CERT    stdin: PIN line
//   zx_agent_load inproc COUNT STORE CERT              stdin: PIN line
//
// "http" has CLIENTS threads post COUNT sign requests each to the HTTP agent
// at URL; "inproc" signs COUNT times in this process, one after another.
// Exits 1 at the first failed signature.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "codec/url.h"
#include "gost/cpgost.h"

namespace {

const std::string kData(1024, 'x');

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool postSigns(const std::string& url, const std::string& body, int count) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return false;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    long code = 0;
    ok = curl_easy_perform(h) == CURLE_OK &&
         curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
  }
  curl_easy_cleanup(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pin;
  std::getline(std::cin, pin);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "http") {
    const int clients = std::stoi(args[2]), count = std::stoi(args[3]);
    const std::string body = "cmd=sign&cert=" + url_encode(args[5]) +
                             "&store=" + url_encode(args[4]) + "&pwd=" + url_encode(pin) +
                             "&in=" + url_encode(kData);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        if (!postSigns(args[1], body, count)) ok = false;
      });
    for (auto& t : threads) t.join();
    curl_global_cleanup();
    return ok ? 0 : 1;
  }
  if (args.size() == 4 && args[0] == "inproc") {
    const int count = std::stoi(args[1]);
    for (int i = 0; i < count; ++i) {
      std::string signature, error;
      if (cpgost::Sign(args[2], args[3], pin, kData, signature, error) != 0) {
        std::cerr << error << "\n";
        return 1;
      }
    }
    return 0;
  }
  std::cerr << "usage: zx_agent_load http URL CLIENTS COUNT STORE CERT | inproc COUNT STORE CERT\n";
  return 2;
}

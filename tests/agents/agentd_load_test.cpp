// A bounded load on one zandrix-agentd: eight callers, a few thousand
// requests, every answer checked, and the daemon's memory flat over the
// run. The counts and rate are printed, not asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gost/cpgost.h"
#include "gost/cpgostext.h"
#include "tests/support/agentd_process.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_home.h"

namespace {

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(AgentdLoad, EightCallersThousandsOfRequestsAllRight) {
  testsupport::dropProxyEnvironment();
  testsupport::TempHome home;
  testsupport::ProcessOptions options;
  options.input = "load-pin";
  options.env = {"HOME=" + home.path()};
  ASSERT_EQ(testsupport::runProcess({ZANDRIX_BIN_DIR "/zandrix-csp", "genkey", "--store", "My",
                                     "--subject", "CN=Load Test"},
                                    options)
                .status,
            0);
  testsupport::AgentdProcess agentd({}, {"HOME=" + home.path()});

  constexpr int kCallers = 8;
  constexpr int kPerCaller = 300;
  constexpr int kWarmUp = 50;  // per caller, before the first memory reading
  std::atomic<int> ok{0}, failed{0}, wrong{0}, warmedUp{0};
  std::atomic<long> warmKiB{-1};
  std::mutex lock;
  std::map<std::string, int> failures;  // error text -> count
  auto fail = [&](const std::string& error) {
    std::lock_guard<std::mutex> hold(lock);
    ++failures[error];
    ++failed;
  };
  auto caller = [&](int id) {
    for (int i = 0; i < kPerCaller; ++i) {
      if (i == kWarmUp && ++warmedUp == kCallers) warmKiB = residentKiB(agentd.pid());
      const std::string data = "load " + std::to_string(id) + "/" + std::to_string(i);
      std::string result, error, expected;
      if (i % 2 == 0) {
        if (cpgostext::Hash(agentd.url(), data, result, error) != 0) {
          fail(error);
          continue;
        }
        cpgost::Hash(data, expected, error);
        ++(result == expected ? ok : wrong);
      } else {
        if (cpgostext::Sign(agentd.url(), "My", "Load Test", "load-pin", data, result, error) !=
            0) {
          fail(error);
          continue;
        }
        ++(cpgost::Verify("My", "Load Test", data, result, error) == 0 ? ok : wrong);
      }
    }
  };
  // OpenSSL's GOST engine fills its cache of curve groups on first use
  // without a lock: callers racing there leak the groups that lose. One
  // request in each process first, alone.
  {
    std::string signature, error;
    ASSERT_EQ(
        cpgostext::Sign(agentd.url(), "My", "Load Test", "load-pin", "warm", signature, error), 0)
        << error;
    ASSERT_EQ(cpgost::Verify("My", "Load Test", "warm", signature, error), 0) << error;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int id = 0; id < kCallers; ++id) callers.emplace_back(caller, id);
  for (auto& t : callers) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long endKiB = residentKiB(agentd.pid());

  EXPECT_EQ(failed, 0);
  for (const auto& [error, count] : failures) ADD_FAILURE() << count << " times: " << error;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ok, kCallers * kPerCaller);
  std::cout << "load: " << ok << " right, " << wrong << " wrong, " << failed << " failed of "
            << kCallers * kPerCaller << " requests (half hash, half sign) from " << kCallers
            << " callers in " << seconds << " s, " << (kCallers * kPerCaller) / seconds
            << " requests/s; agent resident memory " << warmKiB << " KiB after warm-up, " << endKiB
            << " KiB at the end\n";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "memory is not flat under AddressSanitizer's quarantine";
#else
  ASSERT_GT(warmKiB, 0);
  EXPECT_LT(endKiB - warmKiB, 8 * 1024) << "resident memory grew over the run";
#endif
}

}  // namespace

#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace {

struct PipeEnds {
  zx::UniqueFd read, write;
  PipeEnds() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(Io, WritesAndReadsMoreThanAPipeHolds) {
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  PipeEnds pipe;
  std::thread writer([&] {
    EXPECT_TRUE(zx::writeAll(pipe.write.get(), data));
    pipe.write.reset();
  });
  std::string got = "kept:";
  EXPECT_TRUE(zx::readAll(pipe.read.get(), got));
  writer.join();
  EXPECT_EQ(got, "kept:" + data);
}

TEST(Io, FailuresLeaveErrno) {
  PipeEnds pipe;
  std::string got;
  errno = 0;
  EXPECT_FALSE(zx::readAll(pipe.write.get(), got));  // the write end cannot be read
  EXPECT_EQ(errno, EBADF);

  pipe.read.reset();
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  errno = 0;
  EXPECT_FALSE(zx::writeAll(pipe.write.get(), "x"));
  EXPECT_EQ(errno, EPIPE);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Io, ReadsWholeFilesAndReportsWhyNot) {
  char dir[] = "/tmp/zx-base-io-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/f";
  {
    zx::UniqueFd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    ASSERT_TRUE(fd);
    ASSERT_TRUE(zx::writeAll(fd.get(), std::string("a\0b", 3)));
    EXPECT_TRUE(fd.close());
  }
  EXPECT_EQ(zx::readFile(file), std::string("a\0b", 3));

  errno = 0;
  EXPECT_FALSE(zx::readFile(std::string(dir) + "/missing"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(zx::readFile(dir));  // opens, but a directory cannot be read
  EXPECT_EQ(errno, EISDIR);

  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace

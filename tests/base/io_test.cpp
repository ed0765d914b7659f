/*
 * Tests the descriptor helpers on pipes and temporary files. writeAll and readAll must move a
 * megabyte through a pipe, more than it buffers, so a writer thread runs alongside the reader.
 * Failures return false and leave errno set. readFile returns the whole contents or nothing.
 * readRegularFile reports why it refused a missing, oversized or non-regular path, and leaves a
 * pipe's data unread.
 */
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

// Both ends are close-on-exec. The test aborts if pipe2 fails, since nothing can run without the
// pipe.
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
    // Closing the write end gives the reader end of file. Without it, readAll would wait forever.
    pipe.write.reset();
  });
  // readAll appends, so "kept:" must stay in front of the data.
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
  // SIGPIPE is ignored so that writing with no reader fails with EPIPE instead of ending the test
  // process. The previous action is restored afterwards.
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

TEST(Io, ReadsOnlyRegularFilesUpToALimit) {
  char dir[] = "/tmp/zx-base-io-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/f";
  {
    zx::UniqueFd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    ASSERT_TRUE(fd && zx::writeAll(fd.get(), std::string("a\0b", 3)));
  }
  PipeEnds pipe;
  ASSERT_TRUE(zx::writeAll(pipe.write.get(), "left for the next reader"));
  pipe.write.reset();
  // Opened through /dev/fd so that the path names a pipe. Its data must still be there afterwards,
  // which shows it was refused without being read.
  const std::string pipePath = "/dev/fd/" + std::to_string(pipe.read.get());

  const struct {
    std::string path;
    std::size_t limit;
    zx::FileRefusal refusal;
    int error;
  } cases[] = {
      {file, 3, zx::FileRefusal::none, 0},
      {file, 2, zx::FileRefusal::tooLarge, 0},
      {std::string(dir) + "/missing", 10, zx::FileRefusal::cannotOpen, ENOENT},
      {dir, 10, zx::FileRefusal::notRegular, 0},
      {pipePath, 100, zx::FileRefusal::notRegular, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const zx::RegularFile got = zx::readRegularFile(c.path, c.limit);
    EXPECT_EQ(got.refusal, c.refusal);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.data, c.refusal == zx::FileRefusal::none ? std::string("a\0b", 3) : "");
  }
  std::string rest;
  EXPECT_TRUE(zx::readAll(pipe.read.get(), rest));
  EXPECT_EQ(rest, "left for the next reader");

  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace

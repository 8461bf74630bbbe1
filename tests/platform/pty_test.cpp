// The pseudo-terminal layer on a real pty: size, resize, the byte path both ways and its end.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/pty.h"

namespace {

std::string read_some(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 5000) <= 0) return "";
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(Pty, OpensAtItsSizeAndResizes) {
  auto pty = open_pty(100, 30);
  ASSERT_TRUE(pty) << pty.error();
  winsize size{};
  ASSERT_EQ(::ioctl(pty->slave.get(), TIOCGWINSZ, &size), 0);
  EXPECT_EQ(size.ws_col, 100);
  EXPECT_EQ(size.ws_row, 30);

  ASSERT_TRUE(resize_pty(pty->master.get(), 132, 43));
  ASSERT_EQ(::ioctl(pty->slave.get(), TIOCGWINSZ, &size), 0);
  EXPECT_EQ(size.ws_col, 132);
  EXPECT_EQ(size.ws_row, 43);

  termios modes{};
  ASSERT_EQ(::tcgetattr(pty->slave.get(), &modes), 0);
  EXPECT_TRUE(modes.c_iflag & IUTF8);
  EXPECT_TRUE(::fcntl(pty->master.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pty->slave.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(Pty, BytesFlowBothWaysAndTheEndReadsAsAnError) {
  auto pty = open_pty(80, 24);
  ASSERT_TRUE(pty);
  // Input written to the master reaches the slave's reader as a line.
  const std::string typed = "hello\r";
  ASSERT_TRUE(pty_write_all(pty->master.get(), {reinterpret_cast<const uint8_t*>(typed.data()), typed.size()}));
  EXPECT_EQ(read_some(pty->slave.get()), "hello\n");
  EXPECT_EQ(read_some(pty->master.get()), "hello\r\n");  // the echo

  // Output written to the slave comes out of the master, still readable after the slave closes.
  ASSERT_EQ(::write(pty->slave.get(), "out\n", 4), 4);
  pty->slave.reset();
  EXPECT_EQ(read_some(pty->master.get()), "out\r\n");
  char byte;
  EXPECT_EQ(::read(pty->master.get(), &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
}

TEST(Pty, ResizeOfAClosedDescriptorFailsWithTheSystemText) {
  Status resized = resize_pty(-1, 80, 24);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error(), "Bad file descriptor (os error 9)");
}

}  // namespace

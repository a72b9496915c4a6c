/*
 * Checks connecting, sending and reading over a real Unix-domain stream socket, with both ends in
 * one thread. That works because the kernel queues a finished connection in the listen backlog, so
 * a test can connect first and accept afterwards. The accepted descriptor is the peer, and closing
 * it sets up the end-of-stream and broken-pipe cases.
 */
#include "os/unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "os_results.hpp"
#include "scratch_dir.hpp"

namespace kestrov::os {
namespace {

using testing_support::ScratchDir;

// A listening socket at a path in a scratch directory.
class Listener {
 public:
  Listener()
      : path_((dir_.path() / "s").string()), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed address supplies the
    // terminating zero.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_.get(), 1), 0);
  }
  const std::string& path() const { return path_; }
  Fd accept() const { return Fd(::accept(fd_.get(), nullptr, nullptr)); }

 private:
  // Stands before path_, which is built from it: members are initialised in declaration order.
  ScratchDir dir_;
  std::string path_;
  Fd fd_;
};

TEST(UnixSocket, CarriesBytesBothWays) {
  Listener listener;
  auto client = connect_unix_socket(listener.path());
  ASSERT_TRUE(client.has_value()) << system_error_text(client.error());
  const Fd server = listener.accept();
  EXPECT_EQ(send_all(client->get(), "request"), SUCCEEDED);
  std::array<unsigned char, 7> got{};
  EXPECT_EQ(read_full(server.get(), got), (std::expected<std::size_t, Errno>(7)));
  EXPECT_EQ(std::string(got.begin(), got.end()), "request");
}

TEST(UnixSocket, ReadFullSaysHowMuchCameBeforeThePeerClosed) {
  Listener listener;
  auto client = connect_unix_socket(listener.path());
  ASSERT_TRUE(client.has_value());
  {
    // The block ends this descriptor's life, so the client meets end of stream after 3 of 8 bytes
    // instead of waiting for more.
    const Fd server = listener.accept();
    EXPECT_EQ(send_all(server.get(), "abc"), SUCCEEDED);
  }
  std::array<unsigned char, 8> got{};
  EXPECT_EQ(read_full(client->get(), got), (std::expected<std::size_t, Errno>(3)));
  EXPECT_EQ(std::string(got.begin(), got.begin() + 3), "abc");
}

TEST(UnixSocket, WritingToAClosedPeerIsAnErrorNotASignal) {
  Listener listener;
  auto client = connect_unix_socket(listener.path());
  ASSERT_TRUE(client.has_value());
  listener.accept().reset();
  const std::string large(1 << 20, 'x');
  // EPIPE can only be seen here if SIGPIPE is held back, since its default action ends the whole
  // test process.
  EXPECT_EQ(send_all(client->get(), large), failed_with(EPIPE));
}

TEST(UnixSocket, RefusesPathsThatNameNoSocket) {
  ScratchDir dir;
  EXPECT_EQ(connect_unix_socket((dir.path() / "absent").string()).error(), Errno{ENOENT});
  EXPECT_EQ(connect_unix_socket(dir.file("plain", "text")).error(), Errno{ECONNREFUSED});
  // 5 + 200 bytes exceed sun_path, which holds 108 on Linux.
  EXPECT_EQ(connect_unix_socket("/tmp/" + std::string(200, 'a')).error(), Errno{ENAMETOOLONG});
  EXPECT_EQ(connect_unix_socket("").error(), Errno{ENOENT});
}

}  // namespace
}  // namespace kestrov::os

// A throw-away OpenSSH agent for the tests: `ssh-agent -D -a SOCKET` started as a child of the
// test, keys added with ssh-add, and the agent ended by its process id when the object goes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.hpp"
#include "test_keys.hpp"

namespace kestrov::testing_support {

inline bool ssh_agent_installed() {
  return std::filesystem::exists("/usr/bin/ssh-agent") &&
         std::filesystem::exists("/usr/bin/ssh-add");
}

class SshAgentProcess {
 public:
  SshAgentProcess() : socket_((scratch_.path() / "agent.sock").string()) {
    std::vector<std::string> args{"/usr/bin/ssh-agent", "-D", "-a", socket_};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Confirmation (ssh-add -c) asks through SSH_ASKPASS; /bin/false always declines, so that
    // a key added with confirmation is one the agent refuses to sign with.
    std::vector<std::string> env_strings{"SSH_ASKPASS=/bin/false", "SSH_ASKPASS_REQUIRE=force",
                                         "DISPLAY=:0", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) {
      ADD_FAILURE() << "could not start ssh-agent";
      return;
    }
    // The agent is ready once it accepts a connection: its socket file appears when it binds,
    // a moment before it listens. It takes milliseconds; five seconds is plenty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!accepts_connections() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!accepts_connections()) ADD_FAILURE() << "ssh-agent does not answer on its socket";
  }
  SshAgentProcess(const SshAgentProcess&) = delete;
  SshAgentProcess& operator=(const SshAgentProcess&) = delete;
  ~SshAgentProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  const std::string& socket() const { return socket_; }

  bool accepts_connections() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  // Adds `key` to the agent (with `-c`, confirmation required, when `confirm`).
  void add(const testing_keys::TestKey& key, bool confirm = false) {
    // ssh-add refuses a key file that others may read.
    const auto copy = scratch_.unique("key");
    std::filesystem::copy_file(key.pem_path, copy);
    ::chmod(copy.c_str(), 0600);
    const std::string command = "SSH_AUTH_SOCK='" + socket_ + "' ssh-add " +
                                (confirm ? "-c " : "") + testing_keys::quoted(copy);
    if (!testing_keys::shell(command)) ADD_FAILURE() << "ssh-add failed: " << command;
  }

  // The fingerprint ssh-add -l prints for the first key (independent of our code).
  std::string first_fingerprint() const {
    const std::string listed =
        testing_keys::command_output("SSH_AUTH_SOCK='" + socket_ + "' ssh-add -l -E sha256");
    const auto start = listed.find("SHA256:");
    if (start == std::string::npos) return "";
    return listed.substr(start, listed.find(' ', start) - start);
  }

 private:
  ScratchDir scratch_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace kestrov::testing_support

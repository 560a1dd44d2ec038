#pragma once

// Runs a test's body in a child process inside a new user and network namespace, whose only
// device is a loopback brought up here: fixed ports (the default queries port, the matching
// server's) are free there, no datagram reaches the host's network, and a gateway can be run.
// A process can enter a new user namespace only while it has one thread, so the child runs
// this test program afresh for the current test alone; its GoogleTest output goes to a file
// that the parent shows when the body failed.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace ulmaro::test {

inline constexpr const char *private_network_variable = "ULMARO_BT_PRIVATE_NETWORK";
inline constexpr int private_network_refused = 77;
inline constexpr int private_network_skipped = 78;

inline void write_text_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_text_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Enters the namespaces as their root and brings the loopback device up.
inline bool enter_private_network() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    write_text_file("/proc/self/setgroups", "deny");
    write_text_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
        (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) {
        ::close(fd);
    }
    return up;
}

// The scratch folder of the child (empty in the parent).
inline std::filesystem::path private_network_folder() {
    const char *folder = std::getenv(private_network_variable);
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

template <typename F>
void in_private_network(F &&body, std::chrono::seconds limit = std::chrono::seconds(100)) {
    if (const char *folder = std::getenv(private_network_variable)) {
        if (!enter_private_network()) {
            _exit(private_network_refused);
        }
        body();
        std::fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : testing::Test::IsSkipped() ? private_network_skipped : 0);
    }
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::filesystem::path dir = std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" /
        ("bt-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string log_path = (dir / "child.log").string();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(private_network_variable, dir.c_str(), 1);
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool killed = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string output = read_text_file(log_path);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!killed && WIFEXITED(status) && WEXITSTATUS(status) == private_network_refused) {
        GTEST_SKIP() << "cannot make a private network namespace here (unshare refused)";
    }
    if (!killed && WIFEXITED(status) && WEXITSTATUS(status) == private_network_skipped) {
        GTEST_SKIP() << output;
    }
    EXPECT_FALSE(killed) << "the body did not finish:\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

}  // namespace ulmaro::test

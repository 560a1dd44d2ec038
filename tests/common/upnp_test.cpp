#include "common/upnp.h"

#include "test_support.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

using namespace ulmaro;

namespace {

constexpr int no_namespace = 77;

// Runs body in a child process inside a private network namespace (only a
// loopback device, which is down), so that no request can leave this machine.
// The child writes its findings to out; the result is the child's exit code,
// or -1 when it had to be killed for running too long.
template <typename fn>
int in_private_network(const std::string &out, fn &&body, bool run_exit_handlers = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            _exit(no_namespace);
        }
        test::write_file(out, body());
        if (run_exit_handlers) {
            std::exit(0);
        }
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(upnp, without_a_gateway_additions_fail_once_discovered_and_workers_end) {
    test::scratch_dir dir("upnp");
    const std::string out = dir / "log";
    const int rc = in_private_network(out, [] {
        test::captured_log log;
        // A removal before any addition neither discovers nor logs.
        common::upnp::remove_port_mapping(5000, true);
        const std::string after_removal = log.text();
        common::upnp::add_port_mapping(0, true);
        // The second addition waits for the first worker, then fails without discovering again.
        common::upnp::add_port_mapping(65535, false);
        common::upnp::remove_port_mapping(0, true);
        common::upnp::shutdown();
        return after_removal + "--\n" + log.text();
    });
    if (rc == no_namespace) {
        GTEST_SKIP() << "cannot make a private network namespace here (unshare refused), so UPnP is not exercised";
    }
    ASSERT_EQ(rc, 0) << "the UPnP worker did not finish";
    const std::string text = test::read_file(out);
    EXPECT_EQ(text.substr(0, 3), "--\n");
    const int discovery = static_cast<int>(
        (text.find("An error occurred trying to discover UPnP devices: ") != std::string::npos) +
        (text.find("No UPnP devices could be found.") != std::string::npos));
    EXPECT_EQ(discovery, 1) << text;
    EXPECT_NE(text.find("Failed to map port 0 to .\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to map port 65535 to .\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Successfully"), std::string::npos);
}

TEST(upnp, unload_with_a_running_worker_joins_it) {
    test::scratch_dir dir("upnp-exit");
    const std::string out = dir / "log";
    // The process ends while the worker may still run; static teardown joins it instead of terminating.
    const int rc = in_private_network(out, [] {
        common::upnp::add_port_mapping(1234, true);
        return std::string("started");
    }, true);
    if (rc == no_namespace) {
        GTEST_SKIP() << "cannot make a private network namespace here (unshare refused)";
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(test::read_file(out), "started");
}

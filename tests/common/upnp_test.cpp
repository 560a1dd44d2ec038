#include "common/upnp.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace ulmaro;

namespace {

constexpr int no_namespace = 77;
constexpr int no_gateway_setup = 78;
// Set in the child that runs a test's scenario: the folder it writes its findings to.
constexpr const char *scenario_folder_variable = "ULMARO_UPNP_SCENARIO_FOLDER";

void write_text(const std::string &path, const std::string &text) {
    test::write_file(path, text);
}

// Makes this process a new user and network namespace's own (the network has only a loopback
// device, which is down), so that no request can leave this machine; as_root maps the caller
// to the namespace's root, who may set up its devices and firewall.
bool enter_private_network(bool as_root) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    if (!as_root) {
        return true;
    }
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return getuid() == 0;
}

struct scenario_result {
    int status;          // the child's exit status, or -1 when it had to be killed
    std::string output;  // what the scenario answered
};

// Runs the current test's scenario in a child process inside a private network namespace, in
// a scratch folder that it is given, and answers its exit status and what it answered. A process
// can enter a new user namespace only while it has one thread, and ThreadSanitizer's runtime
// starts a thread in every forked child; so the child runs this test program afresh for this
// test alone, whose first act there is to enter the namespace and run the scenario, and it ends
// there. run_exit_handlers ends the child through exit() rather than _exit(), so that static
// teardown runs.
template <typename fn>
scenario_result in_private_network(fn &&scenario, bool as_root = false, bool run_exit_handlers = false,
    std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (const char *folder = std::getenv(scenario_folder_variable)) {
        if (!enter_private_network(as_root)) {
            _exit(no_namespace);
        }
        const std::string output = scenario(std::filesystem::path(folder));
        test::write_file((std::filesystem::path(folder) / "output").string(), output);
        if (run_exit_handlers) {
            std::exit(0);
        }
        _exit(0);
    }
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    test::scratch_dir dir(std::string("upnp-") + info->name());
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(scenario_folder_variable, dir.path.c_str(), 1);
        // GoogleTest's own lines of the child stay out of this test's output.
        const int log_fd = ::open((dir / "child.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log_fd, 1);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {-1, ""};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(dir / "output")};
}

} // namespace

TEST(upnp, without_a_gateway_additions_fail_once_discovered_and_workers_end) {
    const scenario_result run = in_private_network([](const std::filesystem::path &) {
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
    if (run.status == no_namespace) {
        GTEST_SKIP() << "cannot make a private network namespace here (unshare refused), so UPnP is not exercised";
    }
    ASSERT_EQ(run.status, 0) << "the UPnP worker did not finish";
    const std::string &text = run.output;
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
    // The process ends while the worker may still run; static teardown joins it instead of terminating.
    const scenario_result run = in_private_network([](const std::filesystem::path &) {
        common::upnp::add_port_mapping(1234, true);
        return std::string("started");
    }, false, true);
    if (run.status == no_namespace) {
        GTEST_SKIP() << "cannot make a private network namespace here (unshare refused)";
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "started");
}

namespace {

bool port_open(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Whether a UDP socket of this network namespace is bound to the port (the gateway opens its
// discovery socket after its HTTP port, so the HTTP port alone does not say it can answer).
bool udp_port_bound(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot;
        std::string local;
        in >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
            return true;
        }
    }
    return false;
}

// The mappings upnpc lists, one "protocol port->client:port 'description'" per line.
std::string listed_mappings() {
    const std::string out = test::run_command("upnpc -l 2>/dev/null");
    std::string lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("->") != std::string::npos && line.find('\'') != std::string::npos) {
            lines += line.substr(line.find_first_not_of(" 0123456789")) + "\n";
        }
    }
    return lines;
}

} // namespace

TEST(upnp, maps_and_unmaps_ports_on_a_private_gateway) {
    for (const char *tool : {"miniupnpd", "upnpc", "nft", "ip"}) {
        if (!test::have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install_deps.sh installs it), so no gateway can be run";
        }
    }
    const scenario_result run = in_private_network([](const std::filesystem::path &dir) {
        const std::string conf = dir / "miniupnpd.conf";
        const std::string rules = dir / "miniupnpd.nft";
        test::write_file(conf, "ext_ifname=v0\next_ip=1.2.3.4\nlistening_ip=lo\nport=5555\nenable_upnp=yes\n"
                               "enable_natpmp=no\nsecure_mode=no\nsystem_uptime=yes\nallow 0-65535 127.0.0.0/8 0-65535\n"
                               "deny 0-65535 0.0.0.0/0 0-65535\n");
        test::write_file(rules,
            "table inet filter {\n"
            "  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }\n"
            "  chain miniupnpd { }\n"
            "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
            "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
            "  chain prerouting_miniupnpd { }\n"
            "  chain postrouting_miniupnpd { }\n"
            "}\n");
        // Loopback carries the discovery; a veth pair stands for the gateway's outside.
        int status = 0;
        test::run_command("(ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo && "
                          "ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                          "ip addr add 10.9.9.1/24 dev v0 && nft -f '" + rules + "') >/dev/null 2>&1",
            &status);
        if (status != 0) {
            _exit(no_gateway_setup);
        }
        const pid_t daemon = fork();
        if (daemon == 0) {
            // The daemon ends with the scenario, however that ends, and keeps a pid file of its
            // own: the default one is shared by every gateway on the machine, and the daemon
            // refuses to start while another test's gateway (or an orphaned one) holds it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int log_fd = ::open((dir / "miniupnpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log_fd, 1);
            dup2(log_fd, 2);
            const std::string pid_file = dir / "miniupnpd.pid";
            execlp("miniupnpd", "miniupnpd", "-f", conf.c_str(), "-P", pid_file.c_str(), "-d",
                static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !(port_open(5555) && udp_port_bound(1900)); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string report;
        {
            test::captured_log log;
            common::upnp::add_port_mapping(4000, true);
            common::upnp::add_port_mapping(4001, false);
            common::upnp::remove_port_mapping(5000, true);
            report += listed_mappings() + "--\n";
            common::upnp::remove_port_mapping(4000, true);
            report += listed_mappings() + "--\n";
            common::upnp::shutdown();
            report += listed_mappings() + "--\n" + log.text();
        }
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        return report;
    }, true, false, std::chrono::seconds(90));
    ASSERT_NE(run.status, -1) << "the UPnP scenario did not finish";
    if (run.status == no_namespace || run.status == no_gateway_setup) {
        GTEST_SKIP() << "cannot make a private network namespace with its own devices and firewall here, "
                        "so no gateway can be run";
    }
    ASSERT_EQ(run.status, 0);
    const std::string &text = run.output;
    // Three listings: after both additions, after removing the UDP one, after shutdown.
    std::vector<std::set<std::string>> listings(1);
    std::istringstream in(text);
    std::string line;
    while (listings.size() <= 3 && std::getline(in, line)) {
        if (line == "--") {
            listings.emplace_back();
        } else if (listings.size() <= 3) {
            // The lease column is the gateway's own; the rest is what we asked for.
            listings.back().insert(line.substr(0, line.rfind(' ')));
        }
    }
    ASSERT_GE(listings.size(), 3u) << text;
    const std::string udp = "UDP  4000->127.0.0.1:4000  'ulmaro-emu pf on 127.0.0.1' ''";
    const std::string tcp = "TCP  4001->127.0.0.1:4001  'ulmaro-emu pf on 127.0.0.1' ''";
    EXPECT_EQ(listings[0], (std::set<std::string>{udp, tcp})) << text;
    EXPECT_EQ(listings[1], (std::set<std::string>{tcp})) << text;
    EXPECT_TRUE(listings[2].empty()) << text;
    EXPECT_NE(text.find("Successfully mapped port 4000 to 127.0.0.1."), std::string::npos) << text;
    EXPECT_NE(text.find("Successfully mapped port 4001 to 127.0.0.1."), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
}

// A description whose last element name ends in a namespace colon, placed so that its last
// byte is the last readable one: reading it ends without touching the page after it.
TEST(upnp, a_description_cut_after_a_namespace_colon_is_read_within_its_bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    auto *pages = static_cast<char *>(
        mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, static_cast<std::size_t>(page), PROT_NONE), 0);
    for (const std::string text : {"<a:", "<root><device><serviceType>urn:x:1</serviceType><b:"}) {
        char *at = pages + page - static_cast<long>(text.size());
        std::memcpy(at, text.data(), text.size());
        EXPECT_FALSE(common::upnp::read_gateway_description(at, text.size(), "http://192.168.1.1:5000/rootDesc.xml"))
            << text;
    }
    munmap(pages, static_cast<std::size_t>(2 * page));
}

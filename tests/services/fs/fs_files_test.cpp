// Opening files and the requests on open files: a script of operations against a Python twin
// that runs them with Python's own file objects, the sharing and caging rules, the edge cases
// of positions, sizes and modes, temporary files, renames and snapshots of open files.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cvt.h"
#include "fs_machine.h"
#include "kernel/snapshot.h"
#include "services/fs/fs_node.h"
#include "support/captured_log.h"
#include "vfs/journal.h"

using namespace ulmaro;
using test::fs_client;
using test::fs_machine;

namespace {

namespace fs = std::filesystem;
using test::arg_des8;
using test::arg_desc16;
using test::arg_desc8;
using test::arg_int;
using test::fs_flags;

constexpr std::uint32_t share_any = 2;
constexpr std::uint32_t write_bit = 0x200;

std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<std::uint8_t>(c) >> 4];
        out += digits[static_cast<std::uint8_t>(c) & 15];
    }
    return out;
}

std::string bytes_of(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The requests on one client's open files.
struct file_ops {
    fs_machine &m;
    fs_client &c;

    std::int32_t write(std::int32_t handle, std::int32_t position, const std::string &data) {
        const std::uint32_t d = m.des8(c, data, static_cast<std::uint32_t>(data.size()));
        return m.send(c, 35,
            kernel::ipc_arg(d, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(position),
                static_cast<std::uint32_t>(handle), fs_flags(arg_desc8)));
    }
    // The bytes read, or the error as "error N".
    std::string read(std::int32_t handle, std::int32_t position, std::int32_t length, std::uint32_t room = 0,
        std::int32_t extra_flags = 0) {
        const std::uint32_t d = m.des8(c, "", room ? room : std::max(length, 1));
        const std::int32_t result = m.send(c, 34 | extra_flags,
            kernel::ipc_arg(d, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(position),
                static_cast<std::uint32_t>(handle), fs_flags(arg_des8)));
        return result == 0 ? m.read8(c, d) : "error " + std::to_string(result);
    }
    std::int64_t seek(std::int32_t handle, std::int32_t mode, std::int32_t offset, std::int32_t *status = nullptr) {
        const std::uint32_t out = m.des8_of(c, std::uint64_t{0x5555555555555555});
        const std::int32_t result = m.send(c, 38,
            kernel::ipc_arg(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(mode), out,
                static_cast<std::uint32_t>(handle), fs_flags(arg_int, arg_int, arg_des8)));
        if (status) {
            *status = result;
        }
        const std::string bytes = m.read8(c, out);
        std::uint64_t value = 0;
        std::memcpy(&value, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
        return bytes.size() == 4 ? static_cast<std::int64_t>(static_cast<std::uint32_t>(value))
                                 : static_cast<std::int64_t>(value);
    }
    // The size and the bytes its answer took.
    std::pair<std::uint64_t, std::size_t> size(std::int32_t handle) {
        const std::uint32_t out = m.des8_of(c, std::uint64_t{0});
        EXPECT_EQ(m.send(c, 40, kernel::ipc_arg(out, 0, 0, static_cast<std::uint32_t>(handle), fs_flags(arg_des8))),
            0);
        const std::string bytes = m.read8(c, out);
        std::uint64_t value = 0;
        std::memcpy(&value, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
        return {value, bytes.size()};
    }
    std::int32_t set_size(std::int32_t handle, std::int32_t size) {
        return m.send(c, 41, kernel::ipc_arg(static_cast<std::uint32_t>(size), 0, 0, static_cast<std::uint32_t>(handle), 0));
    }
    std::int32_t close(std::int32_t handle) {
        return m.send(c, 28, kernel::ipc_arg(0, 0, 0, static_cast<std::uint32_t>(handle), 0));
    }
    std::int32_t duplicate(std::int32_t handle) {
        const std::uint32_t out = m.des8_of(c, std::uint32_t{0});
        const std::int32_t result = m.send(c, 96,
            kernel::ipc_arg(static_cast<std::uint32_t>(handle), 0, 0, out, fs_flags(arg_int, arg_int, arg_int, arg_des8)));
        return result == 0 ? m.read_record<std::int32_t>(c, out) : result;
    }
    std::int32_t rename(std::int32_t handle, const std::u16string &to) {
        return m.send(c, 48, kernel::ipc_arg(m.des16(c, to), 0, 0, static_cast<std::uint32_t>(handle), fs_flags(arg_desc16)));
    }
};

// A script of file operations over a few names, with a model of what is open so that no two
// unrelated handles ever share a file (the two sides buffer differently there).
std::vector<std::string> make_script() {
    std::vector<std::string> lines = {
        // The cases the rules call out: a read past the end, the zero gap, the 1 GB ceiling.
        "create 1 edge.bin",
        "write 1 0 " + hex_of(std::string(95, 'e')),
        "read 1 90 100",
        "read 1 95 10",
        "setsize 1 6",
        "write 1 10 " + hex_of("gap!"),
        "read 1 0 20",
        "setsize 1 1073741824",
        "size 1",
        "close 1",
    };
    std::mt19937 rng(64);
    const std::vector<std::string> pool = {"a.txt", "b.dat", "c.bin", "d.log", "e", "f.x", "g.y"};
    std::map<int, std::string> open_nodes;
    std::set<std::string> existing = {"edge.bin"};
    int next_node = 2;
    const auto name_open = [&](const std::string &name) {
        for (const auto &[n, open_name] : open_nodes) {
            if (open_name == name) {
                return true;
            }
        }
        return false;
    };
    const auto any_node = [&] {
        auto it = open_nodes.begin();
        std::advance(it, static_cast<long>(rng() % open_nodes.size()));
        return it->first;
    };
    for (int i = 0; i < 400; i++) {
        const std::uint32_t pick = rng() % 100;
        if (open_nodes.size() < 2 || pick < 8) {
            const std::string name = pool[rng() % pool.size()];
            if (name_open(name)) {
                continue;
            }
            const char *kinds[] = {"create", "replace", "open"};
            const std::string kind = kinds[rng() % 3];
            lines.push_back(kind + " " + std::to_string(next_node) + " " + name);
            const bool exists = existing.contains(name);
            if ((kind == "create" && exists) || (kind == "open" && !exists)) {
                continue;
            }
            existing.insert(name);
            open_nodes[next_node++] = name;
            continue;
        }
        const int n = any_node();
        const std::string node = std::to_string(n);
        const auto position = [&](std::uint32_t span) {
            return rng() % 4 == 0 ? std::string("-1") : std::to_string(rng() % span);
        };
        if (pick < 35) {
            std::string data(rng() % 40, '\0');
            for (char &b : data) {
                b = static_cast<char>(rng());
            }
            lines.push_back("write " + node + " " + position(200) + " " + hex_of(data));
        } else if (pick < 60) {
            lines.push_back("read " + node + " " + position(220) + " " + std::to_string(rng() % 60));
        } else if (pick < 70) {
            lines.push_back("seek " + node + " " + std::to_string(1 + rng() % 3) + " " + std::to_string(rng() % 100));
        } else if (pick < 75) {
            lines.push_back("size " + node);
        } else if (pick < 82) {
            lines.push_back("setsize " + node + " " + std::to_string(rng() % 150));
        } else if (pick < 87) {
            const std::string name = pool[rng() % pool.size()] + ".moved" + std::to_string(i);
            lines.push_back("rename " + node + " " + name);
            existing.erase(open_nodes[n]);
            existing.insert(name);
            for (auto &[other, open_name] : open_nodes) {
                if (other != n && open_name == open_nodes[n]) {
                    open_name = name;
                }
            }
            open_nodes[n] = name;
        } else if (pick < 93) {
            lines.push_back("dup " + node + " " + std::to_string(next_node));
            open_nodes[next_node++] = open_nodes[n];
        } else {
            lines.push_back("close " + node);
            open_nodes.erase(n);
        }
    }
    for (const auto &[n, name] : open_nodes) {
        lines.push_back("close " + std::to_string(n));
    }
    return lines;
}

}  // namespace

TEST(fs_files, a_script_of_file_operations_leaves_what_python_leaves) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    const std::vector<std::string> script = make_script();

    std::vector<std::string> answers;
    std::map<std::string, std::int32_t> handles;
    for (const std::string &line : script) {
        std::istringstream in(line);
        std::string op, node;
        in >> op >> node;
        if (op == "create" || op == "replace" || op == "open") {
            std::string name;
            in >> name;
            const std::int32_t request = op == "open" ? 30 : op == "create" ? 31 : 32;
            const std::int32_t handle = m.open(c, request, common::utf8_to_utf16(name), share_any | write_bit);
            answers.push_back(handle > 0 ? "0" : std::to_string(handle));
            if (handle > 0) {
                handles[node] = handle;
            }
        } else if (op == "write") {
            std::int32_t position = 0;
            std::string hex;
            in >> position >> hex;
            answers.push_back(std::to_string(ops.write(handles[node], position, bytes_of(hex))));
        } else if (op == "read") {
            std::int32_t position = 0, length = 0;
            in >> position >> length;
            answers.push_back("0 " + hex_of(ops.read(handles[node], position, length)));
        } else if (op == "seek") {
            std::int32_t origin = 0, offset = 0;
            in >> origin >> offset;
            std::int32_t status = 0;
            const std::int64_t at = ops.seek(handles[node], origin, offset, &status);
            answers.push_back(std::to_string(status) + " " + std::to_string(at));
        } else if (op == "size") {
            answers.push_back("0 " + std::to_string(ops.size(handles[node]).first));
        } else if (op == "setsize") {
            std::int32_t size = 0;
            in >> size;
            answers.push_back(std::to_string(ops.set_size(handles[node], size)));
        } else if (op == "rename") {
            std::string name;
            in >> name;
            answers.push_back(std::to_string(ops.rename(handles[node], common::utf8_to_utf16(name))));
        } else if (op == "dup") {
            std::string other;
            in >> other;
            const std::int32_t handle = ops.duplicate(handles[node]);
            answers.push_back(handle > 0 ? "0" : std::to_string(handle));
            handles[other] = handle;
        } else if (op == "close") {
            answers.push_back(std::to_string(ops.close(handles[node])));
        }
    }

    const std::string twin = m.root / "twin";
    fs::create_directories(twin);
    {
        std::ofstream out(m.root / "script.txt");
        for (const std::string &line : script) {
            out << line << '\n';
        }
    }
    int status = -1;
    test::run_command("python3 " ULMARO_SOURCE_DIR "/tests/services/fs/fs_twin.py '" + twin + "' '" +
            (m.root / "script.txt") + "' '" + (m.root / "answers.txt") + "'",
        &status);
    ASSERT_EQ(status, 0);
    std::ifstream expected(m.root / "answers.txt");
    for (std::size_t i = 0; i < script.size(); i++) {
        std::string line;
        ASSERT_TRUE(std::getline(expected, line));
        EXPECT_EQ(answers[i], line) << "line " << i + 1 << ": " << script[i];
    }
    const std::string ours = m.host(drive_c, "Private/10203040");
    const std::string diff = test::run_command("diff -r '" + ours + "' '" + twin + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_TRUE(m.server->file_attribs.empty());
}

TEST(fs_files, sharing_and_caging_decide_who_opens_what) {
    fs_machine m;
    fs_client a = m.make_client(0xA);
    fs_client b = m.make_client(0xB);
    fs_client third = m.make_client(0xC);
    fs_client tcb = m.make_client(0xD, {test::cap_tcb});
    fs_client all_files = m.make_client(0xE, {test::cap_all_files});
    for (fs_client *c : {&a, &b, &third, &tcb, &all_files}) {
        ASSERT_NE(m.connect(*c), nullptr);
    }
    test::write_file(m.host(drive_c, "shared.txt"), "shared");
    const std::u16string shared = u"C:\\shared.txt";

    // A takes the path exclusively: B is refused whatever it asks; A opens it again.
    const std::int32_t first = m.open(a, 30, shared, 0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(m.open(b, 30, shared, share_any), -14);
    EXPECT_EQ(m.open(b, 30, shared, 0), -14);
    const std::int32_t again = m.open(a, 30, shared, share_any);
    ASSERT_GT(again, 0);
    EXPECT_EQ(m.server->file_attribs.at(common::guest_path(shared)).holders, 2);
    file_ops ops_a{m, a};
    EXPECT_EQ(ops_a.close(first), 0);
    EXPECT_EQ(ops_a.close(again), 0);
    EXPECT_FALSE(m.server->has_file_attrib(common::guest_path(shared)));

    // Shared opens: the owner's holds are counted, B's leave no trace; once A closes, a third
    // process may take the path exclusively although B still has it open.
    const std::int32_t owned = m.open(a, 30, shared, share_any);
    ASSERT_GT(owned, 0);
    EXPECT_EQ(m.open(b, 30, shared, 0), -14);
    const std::int32_t other = m.open(b, 30, u"c:/SHARED.TXT", share_any);
    ASSERT_GT(other, 0);
    EXPECT_EQ(m.server->file_attribs.at(common::guest_path(shared)).holders, 1);
    EXPECT_EQ(ops_a.close(owned), 0);
    EXPECT_GT(m.open(third, 30, shared, 0), 0);

    // Readers only with write access is no mode.
    EXPECT_EQ(m.open(a, 30, u"C:\\shared.txt", 1 | write_bit), -6);
    EXPECT_GT(m.open(a, 32, u"C:\\free.txt", share_any), 0);
    EXPECT_GT(m.open(a, 30, u"C:\\free.txt", 1), 0);

    // Caging: writing below \sys needs TCB, reading it AllFiles; another process's private
    // folder needs AllFiles either way.
    fs::create_directories(m.host(drive_c, "sys/bin"));
    test::write_file(m.host(drive_c, "sys/bin/x.dll"), "code");
    EXPECT_EQ(m.open(a, 30, u"C:\\sys\\bin\\x.dll", share_any | write_bit), -46);
    EXPECT_EQ(m.open(a, 30, u"C:\\sys\\bin\\x.dll", share_any), -46);
    EXPECT_GT(m.open(tcb, 30, u"C:\\sys\\bin\\x.dll", share_any | write_bit), 0);
    EXPECT_GT(m.open(all_files, 30, u"C:\\sys\\bin\\x.dll", share_any), 0);
    EXPECT_EQ(m.open(a, 30, u"C:\\x\\..\\sys\\bin\\x.dll", share_any), -46);
    fs::create_directories(m.host(drive_c, "Private/0000000B"));
    test::write_file(m.host(drive_c, "Private/0000000B/own.txt"), "b's");
    EXPECT_EQ(m.open(a, 30, u"C:\\Private\\0000000B\\own.txt", share_any), -46);
    EXPECT_GT(m.open(b, 30, u"own.txt", share_any), 0);
    EXPECT_GT(m.open(all_files, 30, u"C:\\Private\\0000000B\\own.txt", share_any), 0);
    // A refused open leaves no trace in the sharing state.
    EXPECT_EQ(m.server->file_attribs.at(common::guest_path(u"C:\\sys\\bin\\x.dll")).owner_uid,
        tcb.pr->unique_id());
}

TEST(fs_files, opening_requests_and_their_folders) {
    test::captured_log log;
    fs_machine m;
    fs_client c = m.make_client(0x0000ABC);
    fs_client other = m.make_client(0x123);
    ASSERT_NE(m.connect(c), nullptr);
    ASSERT_NE(m.connect(other), nullptr);
    fs::create_directories(m.host(drive_c, "Data"));
    test::write_file(m.host(drive_c, "Data/old.txt"), "old contents");

    EXPECT_EQ(m.open(c, 30, u"C:\\Data\\", share_any), -28);
    EXPECT_EQ(log.count("Path is invalid!"), 1);
    EXPECT_EQ(m.open(c, 31, u"C:\\Data\\old.txt", share_any), -11);
    EXPECT_EQ(test::read_file(m.host(drive_c, "Data/old.txt")), "old contents");
    EXPECT_EQ(m.open(c, 30, u"C:\\Data\\none.txt", share_any), -1);
    EXPECT_EQ(m.open(c, 31, u"C:\\Missing\\x.txt", share_any), -12);
    EXPECT_EQ(m.open(c, 30, u"C:\\..\\x.txt", share_any), -12);
    EXPECT_GT(m.open(c, 32, u"C:\\Data\\old.txt", share_any), 0);
    EXPECT_EQ(test::read_file(m.host(drive_c, "Data/old.txt")), "");

    // The own private folder is made on its first use (eight digits, leading zeros kept);
    // another process's is not.
    EXPECT_GT(m.open(c, 31, u"saved.dat", share_any), 0);
    EXPECT_TRUE(fs::exists(m.host(drive_c, "Private/00000ABC/saved.dat")));
    EXPECT_EQ(m.open(c, 31, u"C:\\Private\\00000123\\x.dat", share_any), -12);
    EXPECT_FALSE(fs::exists(m.host(drive_c, "Private/00000123")));
}

TEST(fs_files, positions_sizes_and_modes) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    test::write_file(m.host(drive_c, "ro.txt"), "read only");
    const std::int32_t ro = m.open(c, 30, u"C:\\ro.txt", share_any);
    ASSERT_GT(ro, 0);
    EXPECT_EQ(ops.write(ro, 0, "x"), -21);
    EXPECT_EQ(ops.set_size(ro, 2), -46);
    EXPECT_EQ(test::read_file(m.host(drive_c, "ro.txt")), "read only");

    const std::int32_t f = m.open(c, 32, u"C:\\rw.bin", share_any);
    ASSERT_GT(f, 0);
    EXPECT_EQ(ops.write(f, 0, "0123456789"), 0);
    // Both current-position words continue where the file stands; other negatives are refused.
    EXPECT_EQ(ops.read(f, 2, 3), "234");
    EXPECT_EQ(ops.read(f, -1, 2), "56");
    EXPECT_EQ(ops.read(f, static_cast<std::int32_t>(0x80000000), 2), "78");
    EXPECT_EQ(ops.read(f, -2, 2), "error -6");
    EXPECT_EQ(ops.write(f, -5, "x"), -6);
    // A negative length reads to the end, cut to the destination's room.
    EXPECT_EQ(ops.read(f, 4, -1, 3), "456");
    EXPECT_EQ(ops.read(f, 4, -1, 32), "456789");
    // A packed 64-bit position of -1 is the current position too.
    ops.seek(f, 1, 1);
    const std::uint32_t packed = m.des8_of(c, std::int64_t{-1});
    const std::uint32_t out = m.des8(c, "", 4);
    EXPECT_EQ(m.send(c, 34 | 0x40000, kernel::ipc_arg(out, 4, packed, static_cast<std::uint32_t>(f),
                                           fs_flags(arg_des8, arg_int, arg_desc8))),
        0);
    EXPECT_EQ(m.read8(c, out), "1234");
    // Writes read a packed 64-bit position from its descriptor too.
    const std::uint32_t at_three = m.des8_of(c, std::int64_t{3});
    const std::uint32_t letters = m.des8(c, "ab", 2);
    EXPECT_EQ(m.send(c, 35 | 0x40000, kernel::ipc_arg(letters, 2, at_three, static_cast<std::uint32_t>(f),
                                           fs_flags(arg_desc8, arg_int, arg_desc8))),
        0);
    EXPECT_EQ(ops.read(f, 0, 10), "012ab56789");

    // Sizes: the packed 64-bit form takes its size from the descriptor; an empty one is refused.
    EXPECT_EQ(m.send(c, 41 | 0x10000, kernel::ipc_arg(m.des8(c, "", 0), 0, 0, static_cast<std::uint32_t>(f),
                                           fs_flags(arg_desc8))),
        -6);
    EXPECT_EQ(ops.size(f).first, 10u);
    EXPECT_EQ(m.send(c, 41 | 0x10000, kernel::ipc_arg(m.des8_of(c, std::int64_t{12}), 0, 0,
                                           static_cast<std::uint32_t>(f), fs_flags(arg_desc8))),
        0);
    EXPECT_EQ(ops.size(f).first, 12u);
    EXPECT_EQ(m.send(c, 41 | 0x10000, kernel::ipc_arg(m.des8_of(c, std::int64_t{0}), 0, 0,
                                           static_cast<std::uint32_t>(f), fs_flags(arg_desc8))),
        0);
    EXPECT_EQ(ops.size(f).first, 0u);
    EXPECT_EQ(ops.write(f, 0, "0123456789"), 0);
    EXPECT_EQ(ops.set_size(f, -1), -40);
    EXPECT_EQ(ops.set_size(f, 0x40000000), -40);
    ops.seek(f, 1, 8);
    EXPECT_EQ(ops.set_size(f, 4), 0);
    EXPECT_EQ(ops.seek(f, 2, 0), 4);
    EXPECT_EQ(ops.set_size(f, 0), 0);
    EXPECT_EQ(ops.size(f).first, 0u);
    // Nor may a write grow the file to 1 GB.
    EXPECT_EQ(ops.write(f, 0x3FFFFFFF, "x"), -40);
    EXPECT_EQ(ops.size(f).first, 0u);
    // Seeking to an address works only for files of the ROM image.
    std::int32_t status = 0;
    ops.seek(f, 0, 0, &status);
    EXPECT_EQ(status, -6);
    EXPECT_EQ(ops.seek(f, 9, 0, &status), 0x5555555555555555);
    EXPECT_EQ(status, -6);
    // Bad handles.
    EXPECT_EQ(ops.read(f + 1, 0, 1), "error -8");
    EXPECT_EQ(ops.close(0x7777), -8);
    EXPECT_EQ(m.send(c, 42, kernel::ipc_arg(m.des8_of(c, std::uint32_t{0}), 0, 0, 0, fs_flags(arg_des8))), -6);
    EXPECT_EQ(m.send(c, 42, kernel::ipc_arg(m.des8_of(c, std::uint32_t{0}), 0, 0, 0x7777, fs_flags(arg_des8))), -1);
}

TEST(fs_files, sizes_and_positions_take_eight_bytes_from_epoc95_on) {
    for (const epocver version : {epoc94, epoc95}) {
        fs_machine m(version);
        fs_client c = m.make_client();
        ASSERT_NE(m.connect(c), nullptr);
        file_ops ops{m, c};
        const std::int32_t f = m.open(c, 32, u"C:\\s.bin", share_any);
        ASSERT_GT(f, 0);
        EXPECT_EQ(ops.write(f, 0, "abc"), 0);
        EXPECT_EQ(ops.size(f), (std::pair<std::uint64_t, std::size_t>{3, version == epoc95 ? 8u : 4u}));
        const std::uint32_t out = m.des8_of(c, std::uint64_t{0});
        EXPECT_EQ(m.send(c, 38, kernel::ipc_arg(1, 3, out, static_cast<std::uint32_t>(f), fs_flags(arg_int, arg_int, arg_des8))), 0);
        EXPECT_EQ(m.read8(c, out).size(), version == epoc95 ? 8u : 4u);
    }
}

TEST(fs_files, handles_share_one_node) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    const std::int32_t f = m.open(c, 32, u"C:\\dup.txt", share_any);
    ASSERT_GT(f, 0);
    const std::int32_t copy = ops.duplicate(f);
    ASSERT_GT(copy, 0);
    EXPECT_EQ(m.server->file_attribs.at(common::guest_path(u"C:\\dup.txt")).holders, 2);
    EXPECT_EQ(ops.write(copy, 0, "abcdef"), 0);
    EXPECT_EQ(ops.read(f, -1, 10), "");
    // Closing one handle leaves the shared position where it was for the other.
    EXPECT_EQ(ops.close(f), 0);
    EXPECT_EQ(ops.write(copy, -1, "gh"), 0);
    EXPECT_EQ(ops.read(copy, 0, 10), "abcdefgh");
    EXPECT_EQ(m.server->file_attribs.at(common::guest_path(u"C:\\dup.txt")).holders, 1);
    EXPECT_EQ(ops.close(copy), 0);
    EXPECT_FALSE(m.server->has_file_attrib(common::guest_path(u"C:\\dup.txt")));
    EXPECT_EQ(m.server->obj_container.size(), 0u);
    EXPECT_EQ(ops.duplicate(copy), -1);

    // Other servers borrow the file behind a handle.
    const std::int32_t g = m.open(c, 32, u"C:\\lent.txt", share_any);
    ASSERT_NE(m.server->get_file(c.ss->unique_id(), static_cast<std::uint32_t>(g)), nullptr);
    EXPECT_EQ(m.server->get_file(c.ss->unique_id() + 1000, static_cast<std::uint32_t>(g)), nullptr);
    EXPECT_EQ(m.server->get_file(c.ss->unique_id(), static_cast<std::uint32_t>(f)), nullptr);
}

TEST(fs_files, renames_keep_the_contents_and_the_position) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    const std::int32_t f = m.open(c, 32, u"C:\\before.txt", share_any);
    ASSERT_GT(f, 0);
    EXPECT_EQ(ops.write(f, 0, std::string(100, 'r')), 0);
    EXPECT_EQ(ops.rename(f, u"C:\\after.txt"), 0);
    EXPECT_EQ(ops.write(f, -1, "!"), 0);
    EXPECT_EQ(ops.size(f).first, 101u);
    EXPECT_TRUE(m.server->has_file_attrib(common::guest_path(u"C:\\after.txt")));
    EXPECT_FALSE(m.server->has_file_attrib(common::guest_path(u"C:\\before.txt")));
    EXPECT_FALSE(fs::exists(m.host(drive_c, "before.txt")));
    // Into \sys\bin without TCB: refused, nothing moves; nor may a file leave it.
    fs::create_directories(m.host(drive_c, "sys/bin"));
    EXPECT_EQ(ops.rename(f, u"C:\\sys\\bin\\after.dll"), -46);
    EXPECT_TRUE(fs::exists(m.host(drive_c, "after.txt")));
    fs_client tcb = m.make_client(0x55, {test::cap_tcb});
    ASSERT_NE(m.connect(tcb), nullptr);
    test::write_file(m.host(drive_c, "sys/bin/lib.dll"), "lib");
    const std::int32_t lib = m.open(tcb, 30, u"C:\\sys\\bin\\lib.dll", share_any | write_bit);
    ASSERT_GT(lib, 0);
    EXPECT_EQ(ops.close(f), 0);
    fs_client plain = m.make_client(0x66, {test::cap_all_files});
    ASSERT_NE(m.connect(plain), nullptr);
    const std::int32_t read_only = m.open(plain, 30, u"C:\\sys\\bin\\lib.dll", share_any);
    ASSERT_GT(read_only, 0);
    file_ops plain_ops{m, plain};
    EXPECT_EQ(plain_ops.rename(read_only, u"C:\\lib.dll"), -46);
    EXPECT_TRUE(fs::exists(m.host(drive_c, "sys/bin/lib.dll")));
}

TEST(fs_files, temporary_files_stay_until_the_server_ends) {
    std::string made;
    {
        fs_machine m;
        fs_client c = m.make_client();
        ASSERT_NE(m.connect(c), nullptr);
        const std::uint32_t name = m.des16(c, u"", 64);
        const std::uint32_t handle = m.des8_of(c, std::uint32_t{0});
        ASSERT_EQ(m.send(c, 33, kernel::ipc_arg(m.des16(c, u"C:/System/Temp/"), share_any, name, handle,
                                    fs_flags(arg_desc16, arg_int, test::arg_des16, arg_des8))),
            0);
        const std::u16string path = m.read16(c, name);
        EXPECT_EQ(path.rfind(u"C:\\System\\Temp\\temp", 0), 0u) << common::utf16_to_utf8(path);
        EXPECT_EQ(path.find(u'/'), std::u16string::npos);
        made = m.host(drive_c, "System/Temp/" + common::utf16_to_utf8(path.substr(15)));
        EXPECT_TRUE(fs::exists(made));
        file_ops ops{m, c};
        EXPECT_EQ(ops.close(m.read_record<std::int32_t>(c, handle)), 0);
        EXPECT_TRUE(fs::exists(made));
        EXPECT_EQ(m.send(c, 33, kernel::ipc_arg(m.des16(c, u"C:\\NoSuch\\"), share_any, name, handle,
                                    fs_flags(arg_desc16, arg_int, test::arg_des16, arg_des8))),
            -12);
        // The folder of the scratch tree outlives the server: only the file goes.
        m.machine.reset();
        EXPECT_FALSE(fs::exists(made));
    }
}

// A temporary file written and renamed through its handle to a name of its own (a save written
// to a temporary file and put in place) is a file like any other: it stays when the server ends.
TEST(fs_files, a_temporary_file_renamed_through_its_handle_stays) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    const std::uint32_t name = m.des16(c, u"", 64);
    const std::uint32_t handle = m.des8_of(c, std::uint32_t{0});
    ASSERT_EQ(m.send(c, 33, kernel::ipc_arg(m.des16(c, u"C:\\System\\Temp\\"), share_any | write_bit, name, handle,
                                fs_flags(arg_desc16, arg_int, test::arg_des16, arg_des8))),
        0);
    const std::int32_t f = m.read_record<std::int32_t>(c, handle);
    EXPECT_EQ(ops.write(f, 0, "saved"), 0);
    EXPECT_EQ(ops.rename(f, u"C:\\saved.txt"), 0);
    EXPECT_EQ(ops.close(f), 0);
    const std::string saved = m.host(drive_c, "saved.txt");
    m.machine.reset();
    EXPECT_EQ(test::read_file(saved), "saved");
}

// A temporary file where the client may not write is refused before anything is made.
TEST(fs_files, a_refused_temporary_file_leaves_nothing) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    for (const char *folder : {"sys/bin", "Private/11111111", "resource"}) {
        fs::create_directories(m.host(drive_c, folder));
    }
    const std::uint32_t name = m.des16(c, u"", 64);
    const std::uint32_t handle = m.des8_of(c, std::uint32_t{0});
    for (const char16_t *folder : {u"C:\\sys\\bin\\", u"C:\\Private\\11111111\\", u"C:\\resource\\",
             u"C:\\Data\\..\\sys\\bin\\"}) {
        EXPECT_EQ(m.send(c, 33, kernel::ipc_arg(m.des16(c, folder), share_any, name, handle,
                                    fs_flags(arg_desc16, arg_int, test::arg_des16, arg_des8))),
            -46)
            << common::utf16_to_utf8(folder);
    }
    for (const char *folder : {"sys/bin", "Private/11111111", "resource"}) {
        EXPECT_TRUE(fs::is_empty(m.host(drive_c, folder))) << folder;
    }
}

TEST(fs_files, a_snapshot_reopens_open_files_where_they_stood) {
    test::captured_log log;
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    const std::int32_t f = m.open(c, 32, u"C:\\saved.txt", share_any);
    ASSERT_GT(f, 0);
    EXPECT_EQ(ops.write(f, 0, "0123456789abcdef"), 0);
    ops.seek(f, 1, 10);
    test::write_file(m.host(drive_c, "gone.txt"), "soon gone");
    const std::int32_t gone = m.open(c, 30, u"C:\\gone.txt", share_any);
    ASSERT_GT(gone, 0);

    m.machine->timing.set_paused(true);
    kernel::snapshot_status result = kernel::snapshot_status::none;
    const std::shared_ptr<kernel::snapshot> snap = kernel::capture(m.kern(), result);
    ASSERT_NE(snap, nullptr) << kernel::snapshot_status_name(result);
    // Changes after the capture, one of them outside the journal.
    EXPECT_EQ(ops.write(f, 0, "CHANGED"), 0);
    EXPECT_EQ(m.on_path(c, 19, u"C:\\saved.txt"), 0);

    auto *node = m.server->obj_container.get<fs_node>(1);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(kernel::restore(m.kern(), *snap), kernel::snapshot_status::none);
    EXPECT_EQ(test::read_file(m.host(drive_c, "saved.txt")), "0123456789abcdef");
    // Reopened without truncation, at the saved position.
    EXPECT_EQ(node->vfs_mode, vfs_mode_overwrite);
    EXPECT_EQ(node->get_file()->file_mode(), static_cast<std::int32_t>(vfs_mode_read_write));
    EXPECT_EQ(ops.read(f, -1, 3), "abc");
    EXPECT_EQ(log.count("Can't reopen"), 0);

    // A file that is gone by the load leaves its node without one.
    const std::shared_ptr<kernel::snapshot> again = kernel::capture(m.kern(), result);
    ASSERT_NE(again, nullptr);
    fs::remove(m.host(drive_c, "gone.txt"));
    ASSERT_EQ(kernel::restore(m.kern(), *again), kernel::snapshot_status::none);
    m.machine->timing.set_paused(false);
    EXPECT_EQ(log.count("Can't reopen C:\\gone.txt for a loaded snapshot"), 1);
    EXPECT_EQ(ops.read(gone, 0, 1), "error -8");
}

// With a pool of four host descriptors: a file the host replaced while its descriptor was given
// back reads and writes nothing more (-1) and the new file stays as it is; a removal of an open
// file past the held share (half the pool) is refused with -14 and the file stays.
TEST(fs_files, a_replaced_file_is_lost_and_a_refused_removal_is_in_use) {
    fs_machine m(epoc94, {drive_c, drive_e, drive_z}, std::make_shared<host_descriptor_pool>(4));
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    test::write_file(m.host(drive_c, "target"), "target data");
    const std::int32_t target = m.open(c, 30, u"C:\\target", share_any | write_bit);
    ASSERT_GT(target, 0);
    EXPECT_EQ(ops.read(target, 0, 6), "target");
    // Four files used after it take its descriptor.
    for (int i = 0; i < 4; i++) {
        const std::string name = "crowd" + std::to_string(i);
        test::write_file(m.host(drive_c, name), "x");
        const std::int32_t other = m.open(c, 30, u"C:\\" + common::utf8_to_utf16(name), share_any);
        ASSERT_GT(other, 0);
        EXPECT_EQ(ops.read(other, 0, 1), "x");
    }
    test::write_file(m.host(drive_c, "target.new"), "another file entirely");
    fs::rename(m.host(drive_c, "target.new"), m.host(drive_c, "target"));
    EXPECT_EQ(ops.write(target, 0, "XYZ"), -1);
    EXPECT_EQ(ops.read(target, 0, 6), "error -1");
    EXPECT_EQ(test::read_file(m.host(drive_c, "target")), "another file entirely");

    for (int i = 0; i < 3; i++) {
        const std::string name = "held" + std::to_string(i);
        const std::u16string path = u"C:\\" + common::utf8_to_utf16(name);
        test::write_file(m.host(drive_c, name), "held");
        const std::int32_t open = m.open(c, 30, path, share_any);
        ASSERT_GT(open, 0);
        EXPECT_EQ(m.on_path(c, 19, path), i < 2 ? 0 : -14) << name;
        EXPECT_EQ(fs::exists(m.host(drive_c, name)), i == 2) << name;
        EXPECT_EQ(ops.read(open, 0, 4), "held") << name;
    }
    EXPECT_EQ(m.on_path(c, 19, u"C:\\nothing"), -1);
}

TEST(fs_files, eka1_closes_any_node_with_the_generic_close) {
    fs_machine m(epoc6);
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    test::write_file(m.host(drive_c, "x.txt"), "x");
    // EKA1 numbers open 27 (the server's 30).
    const std::uint32_t out = m.des8_of(c, std::uint32_t{0});
    ASSERT_EQ(m.send(c, 27, kernel::ipc_arg(m.des16(c, u"C:\\x.txt"), share_any, 0, out, 0)), 0);
    const auto handle = m.read_record<std::uint32_t>(c, out);
    EXPECT_EQ(m.send(c, 26, kernel::ipc_arg(0, 0, 0, handle, 0)), 0);
    EXPECT_FALSE(m.server->has_file_attrib(common::guest_path(u"C:\\x.txt")));
    EXPECT_EQ(m.send(c, 26, kernel::ipc_arg(0, 0, 0, handle, 0)), -8);

    // Read file section: EKA1 takes the path first and the destination last (68 is its 70);
    // a read past the end of the file gives an empty destination.
    const std::uint32_t dest = m.des8(c, "zz", 16);
    EXPECT_EQ(m.send(c, 68, kernel::ipc_arg(m.des16(c, u"C:\\x.txt"), 0, 16, dest, 0)), 0);
    EXPECT_EQ(m.read8(c, dest), "x");
    EXPECT_EQ(m.send(c, 68, kernel::ipc_arg(m.des16(c, u"C:\\x.txt"), 5, 16, dest, 0)), 0);
    EXPECT_EQ(m.read8(c, dest), "");
}

TEST(fs_files, read_file_section_by_path) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    test::write_file(m.host(drive_c, "section.bin"), "0123456789");
    const auto section = [&](const std::u16string &path, std::uint32_t position, std::int32_t length,
                             std::uint32_t room, std::string *out) {
        const std::uint32_t dest = m.des8(c, "", room);
        const std::int32_t result = m.send(c, 70,
            kernel::ipc_arg(dest, m.des16(c, path), position, static_cast<std::uint32_t>(length),
                fs_flags(arg_des8, arg_desc16)));
        *out = m.read8(c, dest);
        return result;
    };
    std::string got;
    EXPECT_EQ(section(u"C:\\section.bin", 3, 4, 16, &got), 0);
    EXPECT_EQ(got, "3456");
    // Cut to the destination; a short file gives what it has.
    EXPECT_EQ(section(u"C:\\section.bin", 3, 100, 5, &got), 0);
    EXPECT_EQ(got, "34567");
    EXPECT_EQ(section(u"C:\\section.bin", 8, 100, 16, &got), 0);
    EXPECT_EQ(got, "89");
    EXPECT_EQ(section(u"C:\\section.bin", 0, -1, 16, &got), -6);
    EXPECT_EQ(section(u"C:\\", 0, 1, 16, &got), -28);
    EXPECT_EQ(section(u"C:\\none.bin", 0, 1, 16, &got), -12);
    fs::create_directories(m.host(drive_c, "sys"));
    test::write_file(m.host(drive_c, "sys/secret"), "s");
    EXPECT_EQ(section(u"C:\\sys\\secret", 0, 1, 16, &got), -46);
}

namespace {

// A host disk of `disk` bytes that drives C and E take from: its free room is what their files
// leave of it.
void put_on_small_disk(fs_machine &m, const std::uint64_t &disk) {
    m.io.usage().set_host_space_query([&m, &disk](const common::host_path &) {
        const std::uint64_t taken = test::occupied_below(m.host(drive_c)) + test::occupied_below(m.host(drive_e));
        return std::optional<common::volume_space>(common::volume_space{1, disk > taken ? disk - taken : 0, 4096});
    });
}

// The size and free room the guest reads for a drive (request 7).
std::pair<std::uint64_t, std::uint64_t> volume_room(fs_machine &m, fs_client &c, drive_number d) {
    const std::uint32_t volume = m.des8(c, "", 600);
    EXPECT_EQ(m.send(c, 7, kernel::ipc_arg(volume, d, fs_flags(arg_des8))), 0);
    const std::string record = m.read8(c, volume);
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    std::memcpy(&size, record.data() + 24, 8);
    std::memcpy(&free, record.data() + 32, 8);
    return {size, free};
}

} // namespace

// A guest whose write would take the host into its reserve, or a card past its set size, is
// answered -26 before anything is written: the file keeps its bytes and size, and a smaller
// write still goes in. The refusal names the drive, what it needs and what it has.
TEST(fs_files, a_write_past_the_room_is_refused_whole) {
    fs_machine m(epoc94, {drive_c, drive_e, drive_z});
    std::uint64_t disk = host_reserve + (1 << 20);
    put_on_small_disk(m, disk);
    fs_client c = m.make_client(0x10203040, {}, 0x10203040, 4 << 20);
    ASSERT_NE(m.connect(c), nullptr);
    file_ops ops{m, c};
    struct row {
        const char16_t *path;
        std::uint64_t card;
        // -1 for the file's end.
        std::int32_t position;
        std::uint32_t length;
        std::int32_t expected;
        const char *logged;
    };
    const row rows[] = {
        // The host has 1 MiB past its reserve: 512 KiB go, another 768 KiB do not, nor a write
        // whose gap before it would take them.
        {u"C:\\data\\room.bin", 0, 0, 512 << 10, 0, nullptr},
        {u"C:\\data\\room.bin", 0, -1, 768 << 10, -26,
            "it needs 786432 bytes on drive C, which has 524288 free"},
        {u"C:\\data\\room.bin", 0, 1 << 20, 1, -26, "it needs 528384 bytes on drive C"},
        {u"C:\\data\\room.bin", 0, -1, 256 << 10, 0, nullptr},
        // A card of 128 KiB on that host: its size bounds it first.
        {u"E:\\data\\card.bin", 128 << 10, 0, 64 << 10, 0, nullptr},
        {u"E:\\data\\card.bin", 128 << 10, -1, 96 << 10, -26, "it needs 98304 bytes on drive E, which has 65536 free"},
    };
    fs::create_directories(m.host(drive_c, "data"));
    fs::create_directories(m.host(drive_e, "data"));
    std::set<std::u16string> made;
    for (const row &r : rows) {
        SCOPED_TRACE(common::utf16_to_utf8(r.path) + " at " + std::to_string(r.position));
        m.io.set_memory_card_size(r.card);
        const std::int32_t handle = m.open(c, made.insert(r.path).second ? 31 : 30, r.path, share_any | write_bit);
        ASSERT_GT(handle, 0);
        const std::uint64_t before = ops.size(handle).first;
        const std::uint64_t position = r.position < 0 ? before : static_cast<std::uint64_t>(r.position);
        test::captured_log log;
        EXPECT_EQ(ops.write(handle, static_cast<std::int32_t>(position), std::string(r.length, 'w')), r.expected);
        const std::uint64_t expected_size = r.expected ? before : std::max<std::uint64_t>(before, position + r.length);
        EXPECT_EQ(ops.size(handle).first, expected_size);
        if (r.logged) {
            EXPECT_EQ(log.count(r.logged), 1) << log.text();
        }
        EXPECT_EQ(ops.close(handle), 0);
    }
    // A resize past the room is refused as a write is; the host then holds no more than it did.
    const std::int32_t handle = m.open(c, 30, u"C:\\data\\room.bin", share_any | write_bit);
    EXPECT_EQ(ops.set_size(handle, 2 << 20), -26);
    EXPECT_EQ(ops.size(handle).first, 768u << 10);
    EXPECT_EQ(ops.close(handle), 0);
    EXPECT_LE(test::occupied_below(m.host(drive_c)) + test::occupied_below(m.host(drive_e)) + host_reserve, disk);
    m.io.set_memory_card_size(0);
}

// Seeded random writes, resizes, replacements, deletes and renames across drives through the
// file server on drive C and on a card of a set size, both on a small host disk, against a model
// from the test's own walk of the blocks the drives' files occupy: a change is refused with -26
// exactly when its growth in blocks exceeds the room the model gives (within one block a file,
// what the host's file system adds of its own to a fragmented file), a refused change leaves the
// file as it was, and after every step the guest reads the model's size and free room.
TEST(fs_files, drive_room_follows_every_change_against_a_walk_of_the_blocks) {
    constexpr std::uint64_t card = 1 << 20;
    constexpr std::uint64_t block = 4096;
    const auto blocks = [](std::uint64_t bytes) { return (bytes + block - 1) / block * block; };
    for (const unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        fs_machine m(epoc94, {drive_c, drive_e, drive_z});
        std::uint64_t disk = host_reserve + (3 << 20) / 2;
        put_on_small_disk(m, disk);
        m.io.set_memory_card_size(card);
        // Only the first walk runs: from then on the figure moves by what the system counts.
        m.io.usage().set_refresh_after(std::chrono::hours(1));
        fs_client c = m.make_client(0x10203040, {}, 0x10203040, 4 << 20);
        ASSERT_NE(m.connect(c), nullptr);
        file_ops ops{m, c};
        fs::create_directories(m.host(drive_c, "data"));
        fs::create_directories(m.host(drive_e, "data"));
        volume_room(m, c, drive_c);
        volume_room(m, c, drive_e);
        m.io.usage().wait_for_walks();

        const auto host_of = [&](drive_number d, const std::string &name) { return m.host(d, "data/" + name); };
        const auto guest_of = [](drive_number d, const std::string &name) {
            return std::u16string(1, d == drive_c ? u'C' : u'E') + u":\\data\\" + common::utf8_to_utf16(name);
        };
        const auto files_on = [&](drive_number d) {
            std::uint64_t count = 0;
            for (const auto &e : fs::recursive_directory_iterator(m.host(d))) {
                count += e.is_regular_file();
            }
            return count;
        };
        const auto host_room = [&] {
            const std::uint64_t taken = test::occupied_below(m.host(drive_c)) + test::occupied_below(m.host(drive_e));
            return disk > taken + host_reserve ? disk - taken - host_reserve : 0;
        };
        const auto room_of = [&](drive_number d) {
            const std::uint64_t used = test::occupied_below(m.host(d));
            return d == drive_e ? std::min(host_room(), card > used ? card - used : 0) : host_room();
        };
        // Both drives' files count toward a tolerance: the host's own blocks of a fragmented file.
        const auto slack = [&] { return block * (files_on(drive_c) + files_on(drive_e)); };
        const auto near = [&](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= slack(); };
        int refused = 0;
        int taken = 0;
        const char *names[] = {"a.bin", "b.bin", "c.bin"};
        for (int step = 0; step < 80; step++) {
            const drive_number d = rng() % 2 ? drive_c : drive_e;
            const std::string name = names[rng() % 3];
            const std::string host = host_of(d, name);
            const bool exists = fs::exists(host);
            const std::uint32_t kind = rng() % 8;
            SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind) + " on " + host);
            if (kind <= 3) {
                // A write, after an open that may empty the file.
                const std::int32_t request = !exists ? 31 : rng() % 3 == 0 ? 32 : 30;
                const std::int32_t handle = m.open(c, request, guest_of(d, name), share_any | write_bit);
                ASSERT_GT(handle, 0);
                const std::uint64_t size = fs::file_size(host);
                const std::uint64_t position = rng() % (size + (64 << 10) + 1);
                const std::uint64_t length = rng() % (512 << 10);
                const std::uint64_t end = position + length;
                const std::uint64_t growth = end > size ? blocks(end) - blocks(size) : 0;
                const std::uint64_t room = room_of(d);
                const std::int32_t result = ops.write(handle, static_cast<std::int32_t>(position),
                    std::string(length, static_cast<char>('a' + step % 26)));
                if (!near(growth, room)) {
                    EXPECT_EQ(result, growth > room ? -26 : 0) << "growth " << growth << " room " << room;
                }
                EXPECT_EQ(ops.close(handle), 0);
                EXPECT_EQ(fs::file_size(host), result == 0 ? std::max(size, end) : size);
                (result == 0 ? taken : refused)++;
            } else if (kind <= 5 && exists) {
                const std::int32_t handle = m.open(c, 30, guest_of(d, name), share_any | write_bit);
                ASSERT_GT(handle, 0);
                const std::uint64_t size = fs::file_size(host);
                const std::uint64_t wanted = rng() % (size + (1 << 20) + 1);
                const std::uint64_t growth = blocks(wanted) > blocks(size) ? blocks(wanted) - blocks(size) : 0;
                const std::uint64_t room = room_of(d);
                const std::int32_t result = ops.set_size(handle, static_cast<std::int32_t>(wanted));
                if (!near(growth, room)) {
                    EXPECT_EQ(result, growth > room ? -26 : 0) << "growth " << growth << " room " << room;
                }
                EXPECT_EQ(ops.close(handle), 0);
                EXPECT_EQ(fs::file_size(host), result == 0 ? wanted : size);
                (result == 0 ? taken : refused)++;
            } else if (kind == 6 && exists) {
                EXPECT_EQ(m.on_path(c, 19, guest_of(d, name)), 0);
            } else if (kind == 7 && exists) {
                const drive_number other = d == drive_c ? drive_e : drive_c;
                if (!fs::exists(host_of(other, name))) {
                    EXPECT_EQ(m.on_paths(c, 20, guest_of(d, name), guest_of(other, name)), 0);
                }
            }
            const std::uint64_t used_c = test::occupied_below(m.host(drive_c));
            const std::uint64_t used_e = test::occupied_below(m.host(drive_e));
            const auto [size_c, free_c] = volume_room(m, c, drive_c);
            const auto [size_e, free_e] = volume_room(m, c, drive_e);
            EXPECT_TRUE(near(free_c, std::min<std::uint64_t>(host_room(), nominal_free_room)))
                << free_c << " " << host_room();
            EXPECT_TRUE(near(size_c, used_c + free_c)) << size_c << " " << used_c;
            EXPECT_EQ(size_e, card);
            EXPECT_TRUE(near(free_e, std::min(host_room(), card > used_e ? card - used_e : 0)))
                << free_e << " " << used_e;
            // The guest never takes the host into its reserve.
            EXPECT_LE(used_c + used_e, disk - host_reserve + slack());
        }
        // Both ways were taken.
        EXPECT_GT(taken, 5);
        EXPECT_GT(refused, 5);
    }
}

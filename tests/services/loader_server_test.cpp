// The loader server over a real kernel and library manager: requests reach it
// through a session from a guest thread and are answered inside the send,
// with the records and descriptors in the client's memory.

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "kernel/lib_manager.h"
#include "kernel/library.h"
#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "services/loader/loader_server.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

namespace fs = std::filesystem;

struct spawn_call {
    common::guest_path path;
    std::u16string command_line;
    std::uint32_t uid3;
    std::uint32_t min_stack;
};

struct loader_fixture {
    explicit loader_fixture(epocver version = epoc94)
        : dir("loader-server")
        , io(make_io(version, dir.path))
        , machine(version, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, io.get()) {
        kernel_system &kern = *machine.kern;
        kern.set_lib_manager_factory([](kernel_system &k) {
            return std::make_unique<hle::lib_manager>(&k, k.get_io_system(), k.get_memory_system());
        });
        kern.set_epoc_version(version);
        server = kern.create<service::loader_server>(nullptr,
            [this](const common::guest_path &path, const std::u16string &cmd, std::uint32_t uid3, std::uint32_t stack,
                std::int32_t &error) -> process * {
                spawns.push_back({path, cmd, uid3, stack});
                if (path.filename() == common::guest_path(u"missing.exe")) {
                    error = -1;
                    return nullptr;
                }
                return machine.make_process("spawned");
            });
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        memory = kern.create<chunk>(machine.memory.get(), pr, "buffers", 0, 0x4000, 0x4000, 3, chunk_type::normal,
            chunk_access::local, chunk_named);
        base = memory->base(pr);
        ss = kern.create<service::session>(server, 0);
    }

    static std::unique_ptr<io_system> make_io(epocver version, const fs::path &root) {
        auto io = std::make_unique<io_system>();
        io->init();
        io->add_file_system(create_physical_file_system(version, ""));
        fs::create_directories(root / "c" / "sys" / "bin");
        fs::copy_file(fs::path(ULMARO_E32_DIR) / "ks_calc.dll", root / "c" / "sys" / "bin" / "ks_calc.dll");
        io->mount_host_dir(drive_c, drive_media::physical, 0, (root / "c").string() + "/");
        return io;
    }

    // Guest memory handed out from the buffer chunk.
    std::uint32_t alloc(std::uint32_t size) {
        const std::uint32_t at = base + used;
        used += (size + 7) & ~7u;
        return at;
    }
    void write(std::uint32_t address, const void *data, std::uint32_t size) {
        pr->get_memory().write(address, data, size);
    }
    template <typename T>
    T read(std::uint32_t address) {
        T v{};
        pr->get_memory().read_value(address, v);
        return v;
    }
    // A TPtrC16 over text.
    std::uint32_t text(const std::u16string &value) {
        const std::uint32_t data = alloc(static_cast<std::uint32_t>(value.size() * 2));
        write(data, value.data(), static_cast<std::uint32_t>(value.size() * 2));
        const std::uint32_t d = alloc(8);
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(value.size()) | (1u << 28), data};
        write(d, header, 8);
        return d;
    }
    // A TPtr8 of the maximum length holding `bytes`.
    std::uint32_t buffer(std::uint32_t max, const std::vector<std::uint8_t> &bytes = {}) {
        const std::uint32_t data = alloc(std::max<std::uint32_t>(max, 1));
        if (!bytes.empty()) {
            write(data, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        const std::uint32_t d = alloc(12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(bytes.size()) | (2u << 28), max, data};
        write(d, header, 12);
        return d;
    }
    std::vector<std::uint8_t> contents(std::uint32_t d) {
        const std::uint32_t length = read<std::uint32_t>(d) & 0xFFFFFF;
        std::vector<std::uint8_t> out(length);
        pr->get_memory().read(read<std::uint32_t>(d + 8), out.data(), length);
        return out;
    }

    std::int32_t send(std::int32_t function, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        const std::uint32_t status = alloc(8);
        write(status, std::array<std::uint32_t, 2>{0x80000001u, 0}.data(), 8);
        EXPECT_EQ(ss->send_receive_sync(function, ipc_arg(a0, a1, a2, 0), status), 0);
        // A host server's message is processed inside the send, as the send call does.
        server->process_accepted_msg();
        return read<std::int32_t>(status);
    }

    static std::vector<std::uint8_t> ldr_info(std::uint32_t uid3, std::uint32_t owner, std::uint32_t stack) {
        epoc::ldr_info info{};
        info.uid[0] = 0x1000007A;
        info.uid[2] = uid3;
        info.owner_type = owner;
        info.secure_id = 0x55;
        info.min_stack_size = stack;
        std::vector<std::uint8_t> out(sizeof(info));
        std::memcpy(out.data(), &info, sizeof(info));
        return out;
    }

    test::scratch_dir dir;
    std::unique_ptr<io_system> io;
    test::kernel_machine machine;
    service::loader_server *server = nullptr;
    process *pr = nullptr;
    thread *thr = nullptr;
    chunk *memory = nullptr;
    std::uint32_t base = 0;
    std::uint32_t used = 0;
    service::session *ss = nullptr;
    std::vector<spawn_call> spawns;
};

}  // namespace

TEST(loader_server_test, load_library_and_load_process) {
    loader_fixture f;
    EXPECT_EQ(f.server->name(), "!Loader");
    // LoadLibrary: a name without extension gets ".dll"; the handle comes back in the record.
    std::uint32_t record = f.buffer(32, loader_fixture::ldr_info(0, owner_process, 0));
    EXPECT_EQ(f.send(2, record, f.text(u"ks_calc")), 0);
    std::vector<std::uint8_t> back = f.contents(record);
    ASSERT_EQ(back.size(), 32u);
    std::uint32_t handle = 0;
    std::memcpy(&handle, back.data() + 16, 4);
    auto *lib = static_cast<library *>(f.pr->get_handles().get_object(handle));
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->get_codeseg()->object_name(), "ks_calc.dll");
    EXPECT_EQ(f.send(2, f.buffer(32, loader_fixture::ldr_info(0, owner_process, 0)), f.text(u"nothing.dll")), -1);
    EXPECT_EQ(f.send(2, 0, f.text(u"ks_calc")), -6);
    // A record that cannot take the handle back: the request fails and leaves no handle open.
    const std::uint64_t open_handles = f.pr->get_handles().used_count();
    EXPECT_EQ(f.send(2, f.buffer(28, loader_fixture::ldr_info(0, owner_process, 0)), f.text(u"ks_calc")), -9);
    EXPECT_EQ(f.pr->get_handles().used_count(), open_handles);

    // LoadProcess: "\game" starts "\game.exe"; the spawner gets the UID and stack size.
    record = f.buffer(32, loader_fixture::ldr_info(0x1234, owner_process, 0x6000));
    EXPECT_EQ(f.send(1, record, f.text(u"C:\\sys\\bin\\game"), f.text(u"-x")), 0);
    ASSERT_EQ(f.spawns.size(), 1u);
    EXPECT_EQ(f.spawns[0].path, common::guest_path(u"C:\\sys\\bin\\game.exe"));
    EXPECT_EQ(f.spawns[0].command_line, u"-x");
    EXPECT_EQ(f.spawns[0].uid3, 0x1234u);
    EXPECT_EQ(f.spawns[0].min_stack, 0x6000u);
    back = f.contents(record);
    std::memcpy(&handle, back.data() + 16, 4);
    auto *child = static_cast<process *>(f.pr->get_handles().get_object(handle));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->get_parent(), f.pr);
    EXPECT_EQ(f.send(1, f.buffer(32, loader_fixture::ldr_info(0, 0, 0)), f.text(u"missing.exe"), f.text(u"")), -1);
    // A record that cannot take the handle: the request fails and the process goes.
    test::captured_log log;
    EXPECT_EQ(f.send(1, f.buffer(28, loader_fixture::ldr_info(0, 0, 0)), f.text(u"short.exe"), f.text(u"")), -9);
    EXPECT_TRUE(log.has("Can't write the handle of short.exe back to the client (-9)"));
    EXPECT_EQ(f.spawns.back().path, common::guest_path(u"short.exe"));
}

// Under the service framework the requests run from the server's table.
TEST(loader_server_test, serves_through_the_framework) {
    test::captured_log log;
    loader_fixture f;
    service::install_framework(*f.machine.kern);
    EXPECT_EQ(f.send(service::connect_function), 0);
    const std::uint32_t record = f.buffer(32, loader_fixture::ldr_info(0, owner_process, 0));
    EXPECT_EQ(f.send(2, record, f.text(u"ks_calc")), 0);
    std::uint32_t handle = 0;
    std::memcpy(&handle, f.contents(record).data() + 16, 4);
    EXPECT_NE(f.pr->get_handles().get_object(handle), nullptr);
    EXPECT_EQ(f.send(99), -5);
    EXPECT_TRUE(log.has("Unimplemented IPC call: 0x63 for server: !Loader"));
}

TEST(loader_server_test, epoc91_ignores_the_stack_size_and_shortens_the_record) {
    loader_fixture f(epoc91);
    const std::uint32_t record = f.buffer(28, loader_fixture::ldr_info(0, owner_process, 0x6000));
    EXPECT_EQ(f.send(1, record, f.text(u"game.exe"), f.text(u"")), 0);
    EXPECT_EQ(f.spawns.at(0).min_stack, 0u);
    EXPECT_EQ(f.contents(record).size(), 28u);
}

TEST(loader_server_test, image_information) {
    loader_fixture f;
    for (const auto &[max, written] : {std::pair{36u, 32u}, std::pair{40u, 40u}, std::pair{64u, 40u}}) {
        const std::uint32_t info = f.buffer(max);
        const std::uint32_t answer = f.buffer(32);
        EXPECT_EQ(f.send(7, answer, f.text(u"ks_calc.dll"), info), 0);
        const std::vector<std::uint8_t> got = f.contents(info);
        ASSERT_EQ(got.size(), written);
        std::uint32_t uid3 = 0;
        std::memcpy(&uid3, got.data() + 12, 4);
        EXPECT_EQ(uid3, 0x10203040u);
        if (written == 40) {
            EXPECT_EQ(got[32], 0);
            EXPECT_EQ(got[33], 1);
            EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 34, got.end()), std::vector<std::uint8_t>(6, 0));
        }
        const std::vector<std::uint8_t> ldr = f.contents(answer);
        ASSERT_EQ(ldr.size(), 32u);
        std::uint32_t sid = 0;
        std::memcpy(&sid, ldr.data() + 20, 4);
        EXPECT_EQ(sid, 0x10203040u);
    }
    EXPECT_EQ(f.send(7, f.buffer(32), f.text(u"ks_calc.dll"), f.buffer(31)), -4);
    // The information fits, the record of argument 0 does not: the request fails for it.
    EXPECT_EQ(f.send(7, f.buffer(8), f.text(u"ks_calc.dll"), f.buffer(40)), -9);
    EXPECT_EQ(f.send(7, f.buffer(32), f.text(u"gone.dll"), f.buffer(32)), -1);

    // From a header: the reply descriptor's current length decides, and a bad header gives the reader's code.
    std::vector<std::uint8_t> header(0x9C);
    std::ifstream(std::string(ULMARO_E32_DIR) + "/ks_calc.dll", std::ios::binary)
        .read(reinterpret_cast<char *>(header.data()), header.size());
    EXPECT_EQ(f.send(10, f.buffer(0x9C, header), f.buffer(64)), -6);
    const std::uint32_t reply = f.buffer(64, std::vector<std::uint8_t>(36));
    EXPECT_EQ(f.send(10, f.buffer(0x9C, header), reply), 0);
    EXPECT_EQ(f.contents(reply).size(), 32u);
    header[0x10] ^= 1;
    EXPECT_EQ(f.send(10, f.buffer(0x9C, header), f.buffer(64, std::vector<std::uint8_t>(40))), -20);
    EXPECT_EQ(f.send(10, f.buffer(0), f.buffer(64, std::vector<std::uint8_t>(40))), -6);
}

TEST(loader_server_test, delete_keeps_to_the_data_cage_and_the_small_requests) {
    loader_fixture f;
    for (const char *folder :
        {"c/sys/bin", "c/resource", "c/private/00000000", "c/private/10203040", "c/data", "c/data/full"}) {
        fs::create_directories(f.dir.path / folder);
        std::ofstream(f.dir.path / folder / "x.txt") << "x";
    }
    const std::pair<const char16_t *, std::int32_t> cases[] = {
        {u"C:\\sys\\bin\\x.txt", -46},
        {u"C:\\resource\\x.txt", -46},
        {u"C:\\private\\10203040\\x.txt", -46},
        {u"C:\\private\\00000000\\x.txt", 0},
        {u"C:\\data\\x.txt", 0},
        {u"C:\\data\\x.txt", -1},
        // Only what went answers 0: a folder that is not empty is in use.
        {u"C:\\data\\full", -14},
    };
    for (const auto &[path, expected] : cases) {
        EXPECT_EQ(f.send(13, 0, f.text(path)), expected) << common::guest_path(path).string();
    }
    EXPECT_TRUE(fs::exists(f.dir.path / "c/sys/bin/x.txt"));
    EXPECT_FALSE(fs::exists(f.dir.path / "c/data/x.txt"));
    EXPECT_TRUE(fs::exists(f.dir.path / "c/data/full/x.txt"));

    test::captured_log log;
    EXPECT_EQ(f.send(5), -1);
    EXPECT_EQ(f.send(14, 0, f.text(u"a.dll")), 0);
    EXPECT_EQ(f.send(14), -6);
    EXPECT_EQ(f.send(3, 0, f.text(u"ecomm.ldd")), 0);
    EXPECT_TRUE(log.has("Trying to load LDD ecomm.ldd"));
    EXPECT_EQ(f.send(6), -5);
    EXPECT_TRUE(log.has("Unimplemented IPC call: 0x6 for server: !Loader"));
}

TEST(loader_server_test, eka1_load_library_searches_the_clients_folders_first) {
    loader_fixture f(epoc6);
    EXPECT_EQ(f.server->name(), "Loader");
    fs::create_directories(f.dir.path / "c" / "more");
    fs::copy_file(fs::path(ULMARO_E32_DIR) / "ks_calc_eka1.dll", f.dir.path / "c" / "more" / "eka1calc.dll");
    hle::lib_manager &lib = *f.machine.kern->get_lib_manager();
    const std::vector<common::guest_path> usual = lib.get_search_paths();

    // The record holds the file name and the folder list as inline 16-bit descriptors.
    const auto request = [&](const std::u16string &name, const std::u16string &folders) {
        std::vector<std::uint8_t> record(epoc::ldr_info_eka1::size);
        const auto inline_text = [&](std::uint32_t at, const std::u16string &text) {
            const std::uint32_t header[2] = {static_cast<std::uint32_t>(text.size()) | (3u << 28), 256};
            std::memcpy(record.data() + at, header, 8);
            std::memcpy(record.data() + at + 8, text.data(), text.size() * 2);
        };
        inline_text(epoc::ldr_info_eka1::file_name, name);
        inline_text(epoc::ldr_info_eka1::search_paths, folders);
        return f.buffer(epoc::ldr_info_eka1::size, record);
    };
    const std::uint32_t record = request(u"eka1calc", u"c:\\libs;;\\more");
    EXPECT_EQ(f.send(2, record), 0);
    EXPECT_EQ(lib.get_search_paths(), usual);
    const std::vector<std::uint8_t> back = f.contents(record);
    ASSERT_EQ(back.size(), epoc::ldr_info_eka1::size);
    std::uint32_t words[4] = {};
    std::memcpy(words, back.data() + epoc::ldr_info_eka1::results, sizeof(words));
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[2], 1u);
    auto *loaded = static_cast<kernel::library *>(f.thr->get_handles().get_object(words[3]));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->get_codeseg()->get_full_path(), common::guest_path(u"C:\\more\\eka1calc.dll"));
    // Not found: the search paths are back as they were all the same.
    EXPECT_EQ(f.send(2, request(u"absent", u"c:\\libs\\;d:\\more\\")), -1);
    EXPECT_EQ(lib.get_search_paths(), usual);
}

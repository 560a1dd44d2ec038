// io_system's routing over fake file systems, and its drive-change callbacks.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vfs/io_system.h"

using namespace ulmaro;
using common::guest_path;

namespace {

// Owns the paths that start with its prefix; mounts any drive once.
class fake_fs : public abstract_file_system {
public:
    explicit fake_fs(std::u16string prefix, std::vector<std::string> *asked = nullptr)
        : prefix_(std::move(prefix))
        , asked_(asked) {}

    bool mine(const guest_path &path) {
        if (asked_) {
            asked_->push_back(std::string(prefix_.begin(), prefix_.end()));
        }
        return path.text().rfind(prefix_, 0) == 0;
    }

    bool exists(const guest_path &path) override { return mine(path); }
    bool move(const guest_path &from, const guest_path &) override { return mine(from); }
    bool mount_volume(drive_number drv, drive_media media, std::uint32_t, const std::string &) override {
        if (media != accepted_media || mounted[drv]) {
            return false;
        }
        mounted[drv] = true;
        return true;
    }
    bool unmount(drive_number drv) override {
        const bool was = mounted[drv];
        mounted[drv] = false;
        return was;
    }
    std::unique_ptr<file> open_file(const guest_path &, std::uint32_t) override { return nullptr; }
    std::unique_ptr<directory> open_directory(const guest_path &, uid_triple, std::uint32_t) override {
        return nullptr;
    }
    std::optional<guest_path> rom_entry_name_by_address(const guest_path &path, std::uint32_t) override {
        return mine(path) ? std::optional(guest_path(prefix_)) : std::nullopt;
    }
    std::optional<ulmaro::entry_info> entry_info(const guest_path &path) override {
        if (!mine(path)) {
            return std::nullopt;
        }
        ulmaro::entry_info info;
        info.type = path.text().back() == u'\\' ? io_component_type::dir : io_component_type::file;
        info.full_path = guest_path(prefix_);
        return info;
    }
    std::int32_t is_entry_in_rom(const guest_path &path) override { return mine(path) ? rom_answer : 0; }
    bool remove_entry(const guest_path &path, bool &) override { return mine(path); }
    bool make_dir(const guest_path &path) override { return mine(path); }
    bool make_dirs(const guest_path &path) override { return mine(path); }
    std::optional<drive> drive_info(drive_number drv) override {
        if (!mounted[drv]) {
            return std::nullopt;
        }
        drive d;
        d.real_path = std::string(prefix_.begin(), prefix_.end());
        return d;
    }
    void set_firmware_code(const std::string &code) override { firmware = code; }
    void set_epoc_version(epocver version) override { epoc = version; }
    std::optional<std::string> host_path_of(const guest_path &path) override {
        return mine(path) ? std::optional(std::string(prefix_.begin(), prefix_.end())) : std::nullopt;
    }
    std::int64_t watch_directory(const guest_path &path, common::directory_watch_callback, void *,
        std::uint32_t) override {
        return mine(path) ? 7 : -1;
    }
    bool unwatch(std::int64_t id) override {
        unwatched.push_back(id);
        return true;
    }
    bool set_memory_system(loader::guest_memory *) override {
        memory_asked = true;
        return keeps_memory;
    }
    void reserved_hook() override { hooks++; }

    drive_media accepted_media = drive_media::physical;
    bool mounted[drive_count] = {};
    std::string firmware;
    epocver epoc = epoc94;
    std::int32_t rom_answer = 2;
    bool keeps_memory = false;
    bool memory_asked = false;
    int hooks = 0;
    std::vector<std::int64_t> unwatched;

private:
    std::u16string prefix_;
    std::vector<std::string> *asked_;
};

struct io_fixture : ::testing::Test {
    io_system io;
    void SetUp() override { io.init(); }
};

} // namespace

TEST_F(io_fixture, empty_table_answers_negatively) {
    const guest_path p(u"c:\\x");
    EXPECT_FALSE(io.path_exists(p));
    EXPECT_EQ(io.open_path(p, read_mode), nullptr);
    EXPECT_EQ(io.open_directory(p), nullptr);
    EXPECT_FALSE(io.move_entry(p, p));
    EXPECT_FALSE(io.entry_info(p));
    EXPECT_FALSE(io.is_dir(p));
    EXPECT_FALSE(io.rom_entry_name_by_address(p, 0));
    EXPECT_FALSE(io.is_entry_in_rom(p));
    EXPECT_FALSE(io.remove_entry(p));
    EXPECT_FALSE(io.make_dir(p));
    EXPECT_FALSE(io.make_dirs(p));
    EXPECT_FALSE(io.drive_info(drive_c));
    EXPECT_FALSE(io.host_path_of(p));
    EXPECT_FALSE(io.mount_host_dir(drive_c, drive_media::physical, 0, "/tmp"));
    EXPECT_FALSE(io.unmount(drive_c));
    EXPECT_FALSE(io.set_memory_system(nullptr));
    EXPECT_EQ(io.watch_directory(p, {}, nullptr, 0), -1);
    EXPECT_FALSE(io.unwatch_directory(1));
}

TEST_F(io_fixture, file_system_ids_are_never_reused) {
    EXPECT_EQ(io.add_file_system(std::make_shared<fake_fs>(u"c:")), 1u);
    EXPECT_EQ(io.add_file_system(std::make_shared<fake_fs>(u"z:")), 2u);
    EXPECT_TRUE(io.remove_file_system(1));
    EXPECT_TRUE(io.remove_file_system(1)); // at or below the last id: true even when gone
    EXPECT_FALSE(io.remove_file_system(3));
    EXPECT_EQ(io.add_file_system(std::make_shared<fake_fs>(u"e:")), 3u);
    EXPECT_FALSE(io.path_exists(guest_path(u"c:\\a")));
    EXPECT_TRUE(io.path_exists(guest_path(u"z:\\a")));
}

TEST_F(io_fixture, first_answer_in_registration_order) {
    std::vector<std::string> asked;
    auto c = std::make_shared<fake_fs>(u"c:", &asked);
    auto z = std::make_shared<fake_fs>(u"z:", &asked);
    z->rom_answer = 3;
    io.add_file_system(c);
    io.add_file_system(z);

    EXPECT_TRUE(io.path_exists(guest_path(u"z:\\sys")));
    EXPECT_EQ(asked, (std::vector<std::string>{"c:", "z:"}));
    asked.clear();
    EXPECT_EQ(io.host_path_of(guest_path(u"c:\\a")), "c:");
    EXPECT_EQ(asked, std::vector<std::string>{"c:"}); // stops at the first answer

    EXPECT_TRUE(io.is_dir(guest_path(u"c:\\folder\\")));
    EXPECT_FALSE(io.is_dir(guest_path(u"c:\\file")));
    EXPECT_TRUE(io.is_entry_in_rom(guest_path(u"z:\\a")));
    EXPECT_FALSE(io.is_entry_in_rom(guest_path(u"c:\\a"))); // 2 or 0 is not "in ROM"
    EXPECT_EQ(io.rom_entry_name_by_address(guest_path(u"z:\\d"), 4)->text(), u"z:");

    // The memory goes to every file system; one keeping it is enough.
    z->keeps_memory = true;
    EXPECT_TRUE(io.set_memory_system(nullptr));
    EXPECT_TRUE(c->memory_asked);

    // Watch ids carry the answering file system's id in their upper half.
    const std::int64_t watch = io.watch_directory(guest_path(u"z:\\d\\"), {}, nullptr, 0);
    EXPECT_EQ(watch, (std::int64_t(2) << 32) | 7);
    EXPECT_TRUE(io.unwatch_directory(watch));
    EXPECT_EQ(z->unwatched, std::vector<std::int64_t>{7});
    EXPECT_TRUE(c->unwatched.empty());
    EXPECT_FALSE(io.unwatch_directory((std::int64_t(9) << 32) | 7));

    io.set_firmware_code("rm-1");
    io.set_epoc_version(epoc6);
    io.run_reserved_hooks();
    for (const auto &fs : {c, z}) {
        EXPECT_EQ(fs->firmware, "rm-1");
        EXPECT_EQ(fs->epoc, epoc6);
        EXPECT_EQ(fs->hooks, 1);
    }
}

TEST_F(io_fixture, mounts_go_to_the_first_taker_and_are_announced) {
    auto host = std::make_shared<fake_fs>(u"c:");
    auto rom = std::make_shared<fake_fs>(u"z:");
    rom->accepted_media = drive_media::rom;
    io.add_file_system(host);
    io.add_file_system(rom);

    std::vector<std::pair<drive_number, drive_action>> seen;
    io.register_drive_change_callback(
        [&](void *, drive_number drv, drive_action action) { seen.emplace_back(drv, action); }, nullptr);

    EXPECT_TRUE(io.mount_host_dir(drive_z, drive_media::rom, 0x18, "/fw"));
    EXPECT_TRUE(rom->mounted[drive_z]);
    EXPECT_FALSE(host->mounted[drive_z]);
    EXPECT_FALSE(io.mount_host_dir(drive_z, drive_media::rom, 0x18, "/fw")); // already mounted: silent
    EXPECT_TRUE(io.unmount(drive_z));
    EXPECT_FALSE(io.unmount(drive_z));
    using action = drive_action;
    EXPECT_EQ(seen, (std::vector<std::pair<drive_number, drive_action>>{{drive_z, action::mount}, {drive_z, action::unmount}}));
}

TEST_F(io_fixture, drive_change_callback_ids_and_self_changes) {
    io.add_file_system(std::make_shared<fake_fs>(u"c:"));
    std::vector<std::string> calls;
    const auto noop = [](void *, drive_number, drive_action) {};
    EXPECT_EQ(io.register_drive_change_callback(noop, nullptr), 1u);
    EXPECT_EQ(io.register_drive_change_callback(noop, nullptr), 2u);
    EXPECT_TRUE(io.unregister_drive_change_callback(1));
    EXPECT_EQ(io.register_drive_change_callback(noop, nullptr), 1u); // the freed slot again
    EXPECT_FALSE(io.unregister_drive_change_callback(0));
    EXPECT_FALSE(io.unregister_drive_change_callback(3));
    EXPECT_TRUE(io.unregister_drive_change_callback(1));
    EXPECT_TRUE(io.unregister_drive_change_callback(2));

    // Slot 1 registers a new callback while no slot is free: it is appended and
    // not called by this notification. Slot 2 unregisters itself and asks
    // io_system something, which works because the lock is not held.
    std::string second = "second";
    bool added = false;
    io.register_drive_change_callback(
        [&](void *user, drive_number, drive_action) {
            calls.push_back(*static_cast<std::string *>(user));
            if (!added) {
                added = true;
                io.register_drive_change_callback([&](void *, drive_number, drive_action) { calls.push_back("late"); },
                    nullptr);
            }
        },
        &second);
    std::uint64_t self_id = 0;
    self_id = io.register_drive_change_callback(
        [&](void *, drive_number, drive_action) {
            calls.push_back("self");
            EXPECT_TRUE(io.unregister_drive_change_callback(self_id));
            EXPECT_TRUE(io.drive_info(drive_c));
        },
        nullptr);
    EXPECT_EQ(self_id, 2u);

    ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, 0, "/c"));
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "self"}));
    calls.clear();
    ASSERT_TRUE(io.unmount(drive_c));
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "late"}));
}

namespace {

// A file over a byte string whose reads can be made to fail.
class memory_file : public file {
public:
    explicit memory_file(std::string bytes)
        : bytes_(std::move(bytes)) {}
    std::uint64_t write(const void *, std::uint32_t, std::int32_t) override { return 0; }
    std::uint64_t read(void *buf, std::uint32_t size, std::int32_t count) override {
        if (fail_reads || position_ >= bytes_.size()) {
            return 0;
        }
        const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size) * count, bytes_.size() - position_);
        std::memcpy(buf, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    std::int32_t file_mode() const override { return read_mode; }
    guest_path file_name() const override { return {}; }
    std::uint64_t size() override { return bytes_.size(); }
    std::int64_t seek(std::int64_t offset, file_seek_mode) override {
        position_ = static_cast<std::uint64_t>(offset);
        return offset;
    }
    std::uint64_t tell() override { return position_; }
    bool close() override { return true; }
    bool resize(std::uint64_t) override { return false; }
    bool valid() override { return position_ < bytes_.size(); }
    std::uint64_t last_modified() override { return 0; }
    bool fail_reads = false;

private:
    std::string bytes_;
    std::uint64_t position_ = 0;
};

} // namespace

TEST(file_read_at, keeps_the_position) {
    memory_file f("0123456789");
    f.seek(7, file_seek_mode::beg);
    char buf[4] = {};
    EXPECT_EQ(f.read_at(2, buf, 1, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(f.tell(), 7u);
    f.fail_reads = true;
    EXPECT_EQ(f.read_at(0, buf, 1, 3), 0u);
    EXPECT_EQ(f.tell(), 7u);
}

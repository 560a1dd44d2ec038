// The ROM drive over a synthetic ROM image (tests/loader/make_rom.py) mapped in a
// fake guest memory, with the firmware's host folder beside it.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/guest_memory.h"
#include "loader/rom.h"
#include "mem/memory_system.h"
#include "mem/model/flexible/flexible_mem_model_chunk.h"
#include "mem/model_factory.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"
#include "vfs/rom_file_system.h"
#include "support/fake_guest_memory.h"

using namespace ulmaro;
using common::guest_path;
namespace fs = std::filesystem;

namespace {

// SetUp maps the image at this address, and split_memory subtracts it to turn a guest address into
// an offset, so both must use the same base.
constexpr std::uint32_t rom_base = 0x80000000;
// Expected of the ROM's euser.dll, both as an open file and as entry info; the host copy is
// written anew by SetUp, so its own time would not match.
constexpr std::uint64_t build_time = 63'800'000'000'000'000;

// What the ROM file system asks of the emulated system's guest memory.
class memory_view : public loader::guest_memory {
public:
    explicit memory_view(mem::memory_system &system)
        : system_(system) {}
    std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t asid) override {
        return system_.get_host_pointer(address, asid);
    }

private:
    // Held by reference, so the memory system must outlive this view; rom_drive declares system
    // before memory for that.
    mem::memory_system &system_;
};

using fake_memory = test::fake_guest_memory;

// The image up to a cut address, and another host block from there on.
class split_memory : public loader::guest_memory {
public:
    split_memory(std::uint8_t *first, std::uint8_t *second, std::uint32_t cut)
        : first_(first)
        , second_(second)
        , cut_(cut) {}
    // Both blocks are indexed by the full offset from rom_base, so the second must be as long as
    // the image too. With a cut at rom_base + 50, offset 49 gives first_ + 49 and offset 50 gives
    // second_ + 50. Neither bounds nor the address space id are looked at.
    std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t) override {
        return (address < cut_ ? first_ : second_) + (address - rom_base);
    }

private:
    std::uint8_t *first_;
    std::uint8_t *second_;
    std::uint32_t cut_;
};

// Repeats the name and cuts it to size: "euser.dll" at 20 bytes gives "euser.dlleuser.dlleu". The
// name must not be empty when size is above 0, or the loop would never end.
std::string expected_content(const std::string &name, std::size_t size) {
    std::string out;
    while (out.size() < size) {
        out += name;
    }
    return out.substr(0, size);
}

// Member order matters here: system takes the address of options, rom_chunk is built on system's
// control, and memory refers to system. Destruction runs in reverse, so the file system and the
// chunk go before what they were built on.
struct rom_drive : ::testing::Test {
    test::scratch_dir root{"vfs-rom"};
    std::vector<std::uint8_t> image;
    loader::rom rom;
    // The image mapped as a ROM chunk at its base, as the kernel maps it.
    mem::memory_options options;
    mem::memory_system system{nullptr, &options, mem::memory_model_flexible, false};
    std::unique_ptr<mem::flexible::flexible_mem_model_chunk> rom_chunk;
    memory_view memory{system};
    std::shared_ptr<rom_file_system> rfs;

    // Builds the drive in dependent steps: load and pad the image, parse it, map it in guest
    // memory, lay out the host folder, then mount. A failed ASSERT leaves SetUp at once, so later
    // steps can rely on earlier ones.
    void SetUp() override {
        std::ifstream in(std::string(ULMARO_TEST_ROM_DIR) + "/good_eka2.img", std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Adding 0xFFF and clearing the low 12 bits rounds up to 4 KiB: 0x1234 bytes become
        // 0x2000, while 0x2000 stays as it is. The added bytes are zero.
        image.resize((image.size() + 0xFFF) & ~std::size_t(0xFFF)); // whole pages, as mapped
        common::ro_buf_stream stream(image.data(), image.size());
        auto loaded = loader::load_rom(stream);
        ASSERT_TRUE(loaded);
        rom = std::move(*loaded);
        rom_chunk = std::make_unique<mem::flexible::flexible_mem_model_chunk>(system.control.get(), 0);
        // Writable host pages, so that the test can copy the image in.
        const mem::chunk_creation_info info{image.size(), mem::chunk_flag_rom, 3, rom_base, nullptr};
        // The two calls report success differently: create answers 0, commit a value above 0. The
        // commit has to come before the memcpy, which needs the pages to be backed.
        ASSERT_EQ(rom_chunk->create(info), 0);
        ASSERT_GT(rom_chunk->commit(0, static_cast<std::uint32_t>(image.size()), false), 0);
        std::memcpy(rom_chunk->host_base(), image.data(), image.size());

        // The device folder holds host copies: euser.dll the same size as in the ROM,
        // Efsrv.DLL another size, ekern.exe missing, and a file only the host has.
        const std::string bin = root / "z/rm-1/sys/bin";
        fs::create_directories(bin);
        // The size matches the ROM's 100 bytes but the content does not, so a test that reads the
        // file can tell which copy it was given.
        test::write_file(bin + "/euser.dll", std::string(100, 'h'));
        test::write_file(bin + "/efsrv.dll", "host copy");
        test::write_file(bin + "/app.exe", std::string(12, 'a'));
        test::write_file(bin + "/hostonly.txt", "only here");
        fs::create_directories(root / "z/rm-1/resource/apps");

        // The firmware code is in upper case and the host folder in lower case, so on a
        // case-sensitive host each lookup also depends on the code being lowered.
        rfs = std::make_shared<rom_file_system>(rom, &memory, epoc94, "RM-1");
        // The mount names the folder above the device's; the rm-1 part of host paths comes from
        // the firmware code.
        ASSERT_TRUE(rfs->mount_volume(drive_z, drive_media::rom, internal | write_protected, root / "z"));
    }

    // Sizes the buffer for the whole file, then shrinks it to what read answered. The file must
    // stand at its start, or only the rest comes back.
    std::string read_all(file &f) {
        std::string out(f.size(), '\0');
        out.resize(f.read(out.data(), 1, static_cast<std::int32_t>(out.size())));
        return out;
    }
};

} // namespace

// Goes through io_system rather than straight to rfs, so the choice between the two file systems
// is covered too. Drive Z was mounted on rfs alone, in SetUp.
TEST_F(rom_drive, eka2_opens_old_library_paths_from_the_image) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, "RM-1"));
    io.add_file_system(rfs);
    const guest_path old_name(u"Z:\\System\\Libs\\euser.dll");
    auto f = io.open_path(old_name, read_mode | bin_mode);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->is_in_rom());
    // The file keeps the name it was asked for, although the address checked next is that of the
    // entry under sys\bin.
    EXPECT_EQ(f->file_name().text(), old_name.text());
    EXPECT_EQ(f->rom_address(), rom.get_entry_info(guest_path(u"z:\\sys\\bin\\euser.dll"))->address_lin);
    // bin_mode was asked for as well, but a ROM file reports read_mode alone.
    EXPECT_EQ(f->file_mode(), std::int32_t(read_mode));
    EXPECT_EQ(read_all(*f), expected_content("euser.dll", 100)); // the image's bytes, not the host copy's
    EXPECT_EQ(f->last_modified(), build_time);
    EXPECT_TRUE(io.is_entry_in_rom(guest_path(u"z:\\sys\\bin\\EUSER.DLL")));

    // Forward slashes and upper case are accepted, and the old programs folder leads to sys\bin
    // just as the old library folder does.
    auto app = io.open_path(guest_path(u"z:/SYSTEM/PROGRAMS/app.exe"), read_mode);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->is_in_rom());

    // With an EKA1 version the old names are their own folders, which the host lacks.
    rfs->set_epoc_version(epoc6);
    EXPECT_EQ(rfs->open_file(old_name, read_mode), nullptr);
}

TEST_F(rom_drive, host_folder_decides_what_exists) {
    EXPECT_EQ(rfs->open_file(guest_path(u"z:\\sys\\bin\\ekern.exe"), read_mode), nullptr); // ROM only
    auto host_only = rfs->open_file(guest_path(u"z:\\sys\\bin\\hostonly.txt"), read_mode);
    ASSERT_NE(host_only, nullptr);
    EXPECT_FALSE(host_only->is_in_rom());
    EXPECT_EQ(read_all(*host_only), "only here");
    // A folder that exists on the host is still not opened as a file.
    EXPECT_EQ(rfs->open_file(guest_path(u"z:\\sys\\bin"), read_mode), nullptr);

    // Of these four paths, the one present both in the image and on the host answers 3. Being in
    // the image alone, on the host alone, or a folder gives 2.
    EXPECT_EQ(rfs->is_entry_in_rom(guest_path(u"z:\\sys\\bin\\euser.dll")), 3);
    EXPECT_EQ(rfs->is_entry_in_rom(guest_path(u"z:\\sys\\bin\\ekern.exe")), 2);
    EXPECT_EQ(rfs->is_entry_in_rom(guest_path(u"z:\\sys\\bin\\hostonly.txt")), 2);
    EXPECT_EQ(rfs->is_entry_in_rom(guest_path(u"z:\\sys\\bin\\")), 2);
}

TEST_F(rom_drive, prefer_host_mode_takes_a_host_copy_of_another_size) {
    const struct {
        const char16_t *path;
        std::uint32_t mode;
        bool in_rom;
    } cases[] = {
        {u"z:\\sys\\bin\\efsrv.dll", read_mode, true},
        {u"z:\\sys\\bin\\efsrv.dll", read_mode | prefer_host_mode, false},
        {u"z:\\sys\\bin\\euser.dll", read_mode | prefer_host_mode, true}, // same size: the ROM's
        {u"z:\\sys\\bin\\euser.dll", read_mode | bin_mode, true},
    };
    for (const auto &c : cases) {
        auto f = rfs->open_file(guest_path(c.path), c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->is_in_rom(), c.in_rom) << guest_path(c.path).string() << " " << c.mode;
    }
    // Both values are cast so that the braced list has a single element type. Asking for reading
    // as well does not make a write mode acceptable.
    for (std::uint32_t mode : {std::uint32_t(write_mode), std::uint32_t(read_mode | write_mode)}) {
        // Made anew for each mode, so the count of 1 holds per open and does not add up over the
        // loop.
        test::captured_log log;
        EXPECT_EQ(rfs->open_file(guest_path(u"z:\\sys\\bin\\euser.dll"), mode), nullptr);
        EXPECT_EQ(log.count("Opening a read-only file (ROM + ROFS) with write mode"), 1);
    }
}

TEST_F(rom_drive, rom_file_reads_and_seeks) {
    auto f = rfs->open_file(guest_path(u"z:\\sys\\bin\\euser.dll"), read_mode);
    ASSERT_NE(f, nullptr);
    const std::uint32_t address = f->rom_address();
    std::vector<char> buf(200);
    // Asks for 30 * 4 = 120 bytes of a 100-byte file. The answer counts bytes, not items, and
    // includes the part of an item left after three whole ones (90 bytes).
    EXPECT_EQ(f->read(buf.data(), 30, 4), 100u);
    EXPECT_EQ(f->tell(), 100u);
    EXPECT_EQ(f->read(buf.data(), 1, 1), 0u);
    // False here means the position is at the end, not that the file is closed: the seeks below
    // make it readable again.
    EXPECT_FALSE(f->valid());

    {
        test::captured_log log;
        // For a ROM file this mode moves to the offset and answers the guest address of that
        // place, so the result is address + 16 while tell gives 16.
        EXPECT_EQ(f->seek(16, file_seek_mode::address), std::int64_t(address) + 16);
        EXPECT_EQ(f->tell(), 16u);
        EXPECT_EQ(f->seek(-4, file_seek_mode::beg), -1);
        EXPECT_EQ(f->tell(), 16u);
        EXPECT_EQ(log.count("Attempting to seek set with negative offset (-4)"), 1);
    }
    EXPECT_EQ(f->read(buf.data(), 1, 4), 4u);
    // Offset 16 is 7 into the second repeat of the 9-letter name, so the four bytes are "lleu".
    EXPECT_EQ(std::string(buf.data(), 4), expected_content("euser.dll", 20).substr(16));
    EXPECT_EQ(f->seek(-10, file_seek_mode::end), 90);
    EXPECT_EQ(f->read(buf.data(), 1, 50), 10u);

    auto fresh = rfs->open_file(guest_path(u"z:\\sys\\bin\\euser.dll"), read_mode);
    {
        test::captured_log log;
        // Unlike a negative offset from the beginning, stepping back below 0 is not refused with a
        // log line. The position goes out of range, which is why the next read gets nothing even
        // though the file was just opened.
        EXPECT_EQ(static_cast<std::uint64_t>(fresh->seek(-1, file_seek_mode::cur)), ~std::uint64_t{0});
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(fresh->read(buf.data(), 1, 1), 0u);
    EXPECT_FALSE(fresh->valid());
    {
        test::captured_log log;
        // A refused write answers all ones, not 0, so a caller that tests for 0 bytes would miss
        // it.
        EXPECT_EQ(fresh->write("x", 1, 1), ~std::uint64_t{0});
        EXPECT_EQ(log.count("Can't write into ROM!"), 1);
    }
    EXPECT_FALSE(fresh->resize(1));
    EXPECT_TRUE(fresh->close());
    // The size can still be asked for after close.
    EXPECT_EQ(fresh->size(), 100u);
}

TEST_F(rom_drive, unmapped_image_opens_but_reads_nothing) {
    fake_memory empty;
    ASSERT_TRUE(rfs->set_memory_system(&empty));
    auto f = rfs->open_file(guest_path(u"z:\\sys\\bin\\euser.dll"), read_mode);
    ASSERT_NE(f, nullptr);
    char buf[8];
    EXPECT_EQ(f->read(buf, 1, 8), 0u);

    // Mapped, but not as one block: the file's second half lies elsewhere in host
    // memory, so copying on from its first byte would read the wrong bytes.
    const auto entry = rom.get_entry_info(guest_path(u"z:\\sys\\bin\\euser.dll"));
    ASSERT_TRUE(entry);
    // As long as the whole image because split_memory applies the same offset to either block.
    std::vector<std::uint8_t> elsewhere(image.size());
    // Cuts the 100-byte file in the middle, 50 bytes in.
    split_memory split(image.data(), elsewhere.data(), entry->address_lin + 50);
    ASSERT_TRUE(rfs->set_memory_system(&split));
    auto g = rfs->open_file(guest_path(u"z:\\sys\\bin\\euser.dll"), read_mode);
    ASSERT_NE(g, nullptr);
    // These 8 bytes lie wholly before the cut, yet nothing is read: the file as a whole must be
    // one host block, not just the range asked for.
    EXPECT_EQ(g->read(buf, 1, 8), 0u);
    // A file opened before keeps the memory it was opened with.
    EXPECT_EQ(f->read(buf, 1, 8), 0u);
}

TEST_F(rom_drive, entry_info_and_names_by_address) {
    const auto info = rfs->entry_info(guest_path(u"Z:\\SYS\\BIN\\Euser.dll"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->has_raw_attribute);
    EXPECT_EQ(info->raw_attribute, 0x01u);
    EXPECT_EQ(info->type, io_component_type::file);
    EXPECT_EQ(info->size, 100u);
    EXPECT_EQ(info->last_write, build_time); // not the host copy's time
    // The name is spelled as in the ROM, while full_path below keeps the caller's spelling.
    EXPECT_EQ(info->name.text(), u"euser.dll");
    EXPECT_EQ(info->full_path.text(), u"Z:\\SYS\\BIN\\Euser.dll");

    const auto dir = rfs->entry_info(guest_path(u"z:\\resource\\apps"));
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->type, io_component_type::dir);
    EXPECT_FALSE(dir->has_raw_attribute); // from the host folder
    EXPECT_FALSE(rfs->entry_info(guest_path(u"z:\\sys\\bin\\ekern.exe")));

    const auto euser = rom.get_entry_info(guest_path(u"z:\\sys\\bin\\euser.dll"));
    EXPECT_EQ(rfs->rom_entry_name_by_address(guest_path(u"z:\\sys\\bin\\"), euser->address_lin)->text(), u"euser.dll");
    // The address must be exactly where an entry starts; one byte into the file finds nothing.
    EXPECT_FALSE(rfs->rom_entry_name_by_address(guest_path(u"z:\\sys\\bin\\"), euser->address_lin + 1));
    // An empty path searches the first root directory only.
    const auto &root_entries = rom.root_dirs[0].dir->entries;
    const auto readme = std::find_if(root_entries.begin(), root_entries.end(),
        [](const loader::rom_entry &e) { return e.name == u"readme.txt"; });
    // Must hold before readme is dereferenced below.
    ASSERT_NE(readme, root_entries.end());
    EXPECT_EQ(rfs->rom_entry_name_by_address(guest_path(), readme->address_lin)->text(), u"readme.txt");
    EXPECT_FALSE(rfs->rom_entry_name_by_address(guest_path(), euser->address_lin));
    // An entry of the second root directory, which a search with an empty path must not reach.
    const auto other = rom.root_dirs[1].dir->entries[0].address_lin;
    EXPECT_FALSE(rfs->rom_entry_name_by_address(guest_path(), other));
}

TEST_F(rom_drive, refuses_changes_and_other_media) {
    const guest_path euser(u"z:\\sys\\bin\\euser.dll");
    EXPECT_FALSE(rfs->move(euser, guest_path(u"z:\\sys\\bin\\x.dll")));
    // Starts false and must stay so: a refusal by the ROM drive must not be reported as a file in
    // use.
    bool in_use = false;
    EXPECT_FALSE(rfs->remove_entry(euser, in_use));
    EXPECT_FALSE(in_use);
    EXPECT_FALSE(rfs->make_dir(guest_path(u"z:\\newdir")));
    EXPECT_FALSE(rfs->make_dirs(guest_path(u"z:\\newdir\\deeper")));
    // The refusals must also leave the host folder as it was, with nothing removed and nothing
    // made.
    EXPECT_TRUE(fs::exists(root / "z/rm-1/sys/bin/euser.dll"));
    EXPECT_FALSE(fs::exists(root / "z/rm-1/newdir"));
    EXPECT_FALSE(rfs->mount_volume(drive_c, drive_media::physical, 0, root / "c"));
    EXPECT_FALSE(rfs->mount_volume(drive_z, drive_media::rom, 0, root / "z")); // already mounted
    // The refused second mount leaves the first one's drive information in place.
    EXPECT_EQ(rfs->drive_info(drive_z)->media, drive_media::rom);
}

TEST_F(rom_drive, device_folder_must_be_known) {
    rom_file_system no_device(rom, &memory, epoc94, "");
    // Mounting works before the device is known; it is the lookup below that fails, answering
    // false and logging once.
    ASSERT_TRUE(no_device.mount_volume(drive_z, drive_media::rom, 0, root / "z"));
    test::captured_log log;
    EXPECT_FALSE(no_device.exists(guest_path(u"z:\\sys\\bin\\euser.dll")));
    EXPECT_EQ(log.count("IO error: No device has been set for the emulator."), 1);
    // A firmware code that would climb out of the drive's folder is refused.
    no_device.set_firmware_code("../../etc");
    EXPECT_FALSE(no_device.host_path_of(guest_path(u"z:\\x")));
}

TEST_F(rom_drive, streams_over_guest_files) {
    // Written after the mount, so finding it shows that the host folder is looked at when a file
    // is opened.
    test::write_file(root / "z/rm-1/ten.bin", "0123456789");
    auto ten = rfs->open_file(guest_path(u"z:\\ten.bin"), read_mode | bin_mode);
    ASSERT_NE(ten, nullptr);
    // The stream works on the file it is given and shares its position, so ten must outlive both
    // streams made over it.
    ro_file_stream in(*ten);
    char buf[16];
    EXPECT_EQ(in.read(buf, 10), 10u);
    EXPECT_FALSE(in.valid());
    EXPECT_EQ(in.left(), 0u);
    EXPECT_EQ(in.read(buf, 1), 0u);
    in.seek(5, common::seek_where::end);
    // Seeking past the end is allowed: 10 + 5 = 15. The reading stream then answers 0 for what is
    // left instead of a negative difference.
    EXPECT_EQ(in.tell(), 15u);
    EXPECT_EQ(in.left(), 0u);
    EXPECT_FALSE(in.valid());
    in.seek(2, common::seek_where::beg);
    EXPECT_EQ(in.left(), 8u);

    wo_file_stream past(*ten);
    past.seek(5, common::seek_where::end);
    // 10 - 15 = -5, which wraps in 64 unsigned bits to all ones less 4.
    EXPECT_EQ(past.left(), ~std::uint64_t{0} - 4); // not clamped

    auto rom_file = rfs->open_file(guest_path(u"z:\\sys\\bin\\euser.dll"), read_mode);
    wo_file_stream out(*rom_file);
    test::captured_log log;
    // The stream hands on the ROM file's own answer for a refused write.
    EXPECT_EQ(out.write("abc", 3), ~std::uint64_t{0});
    EXPECT_EQ(log.count("Can't write into ROM!"), 1);
    ro_file_stream rom_in(*rom_file);
    // Nine bytes are one whole repeat of the name, read from offset 0: the refused write did not
    // move the position.
    EXPECT_EQ(rom_in.read(buf, 9), 9u);
    EXPECT_EQ(std::string(buf, 9), "euser.dll");
}

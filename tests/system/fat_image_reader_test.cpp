/*
 * Checks a FAT image reader against disk images that mkfs.fat and mtools build on the host, and
 * against boot records, directory entries and images put together or altered byte by byte. In the
 * extraction tests a stream over the image is wrapped in a reader, dump_fat_dir writes the tree
 * below an iterator to a host folder, and that folder is compared with mcopy's output or with
 * known contents. Damaged images are dumped on a thread with a time limit, so an endless loop
 * becomes a failure. Two further tests count read callbacks to bound the work done on long cluster
 * chains.
 */
#include "system/installation/fat_image_reader.h"

#include "common/stream.h"
#include "system_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

using namespace ulmaro;
using namespace ulmaro::system_test;
namespace fs = std::filesystem;

namespace {

// Folds stderr into the returned text so a failing tool's message appears in the test log. A
// non-zero exit is an EXPECT failure, so the caller carries on with whatever image the tool left.
std::string sh(const std::string &command) {
    int status = -1;
    const std::string out = run_command("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Single quotes keep paths with spaces in one piece for the shell, such as the scratch folder of
// the "fat16 large clusters" row. The path itself must hold no single quote.
std::string quoted(const fs::path &path) {
    return "'" + path.string() + "'";
}

// A source tree with long and short names, nested folders, an empty file and files spanning
// many clusters. Names that fit 8.3 are upper case: mtools stores lower-case ones as upper-case
// short names with case hints, which the phone's file system, blind to case, does not read.
void make_tree(const fs::path &root) {
    put_file(root / "README.TXT", "hello\n");
    // One long-name directory entry holds 13 UTF-16 units. This name fills one exactly, leaving no
    // room for a terminator, and the 14-unit name below spills into a second entry.
    put_file(root / "LONGNAME13.TX", "thirteen units exactly");
    put_file(root / "longname14.txt", "fourteen units");
    put_file(root / "Mixed Case Name With Spaces.dat", std::string(3000, 'm'));
    put_file(root / "EMPTY", "");
    put_file(root / "PRIVATE/10202BE9/PERSISTS/CCCCCC00.CRE", std::string(70000, 'c'));
    // Random content makes a swapped or repeated cluster show up in the diff, which the files made
    // of one repeated letter would hide.
    const auto big = test::random_bytes(200000, 38);
    put_file(root / "DATA/DEEP/DEEPER/DEEPEST/BIG.BIN", std::string(big.begin(), big.end()));
    fs::create_directories(root / "DATA/empty folder");
    put_file(root / "DATA/DEEP/a.b.c.d", "dots");
}

// Our extraction of the image, compared with mtools' own with diff -r.
void expect_same_as_mcopy(const fs::path &image, const fs::path &work) {
    const fs::path reference = work / "reference";
    const fs::path ours = work / "ours";
    fs::create_directories(reference);
    // The quotes around ::* keep the host shell from expanding it, so mtools matches it inside the
    // image.
    sh("mcopy -s -n -i " + quoted(image) + " '::*' " + quoted(reference));
    common::ro_std_file_stream stream(common::host_path(image.string()));
    fat_image_reader reader = make_fat_image_reader(stream);
    // ASSERT returns from this helper only; the calling test goes on to its own checks.
    ASSERT_TRUE(reader.valid());
    dump_fat_dir(reader, fat_dir_iterator{}, ours.string());
    int status = -1;
    const std::string out = run_command("diff -r " + quoted(reference) + " " + quoted(ours) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}

TEST(fat_image_reader, extracts_like_mcopy) {
    struct row {
        const char *what;
        const char *mkfs;
        fat_image_reader::type type;
        const char *kib;
    };
    // The sizes are chosen so that the cluster count agrees with the type asked for. With 512-byte
    // clusters, 24000 KiB gives just under 48,000 clusters, within FAT16's range, while 34000 KiB
    // gives about 66,900, above the 65,524 at which FAT16 ends.
    const std::vector<row> rows = {
        {"fat12", "mkfs.fat -C -F 12 -n USERDATA", fat_image_reader::fat12, "24000"},
        {"fat16", "mkfs.fat -C -F 16 -s 1 -n USERDATA", fat_image_reader::fat16, "24000"},
        {"fat16 large clusters", "mkfs.fat -C -F 16 -s 2 -S 1024", fat_image_reader::fat16, "24000"},
        // The root directory is a cluster chain of its own; the image is mostly sparse.
        {"fat32", "mkfs.fat -C -F 32 -s 1 -S 512 -n USERDATA", fat_image_reader::fat32, "34000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        test::scratch_dir work(std::string("fat_") + r.what);
        make_tree(work.path / "source");
        const fs::path image = work.path / "image.img";
        sh(std::string(r.mkfs) + " " + quoted(image) + " " + r.kib);
        sh("mcopy -s -i " + quoted(image) + " " + quoted(work.path / "source") + "/* ::/");
        // A deleted entry is skipped.
        sh("mcopy -i " + quoted(image) + " " + quoted(work.path / "source/README.TXT") + " ::/gone.txt");
        // The deletion leaves the entry's slot in the root directory, marked as deleted. A reader
        // that still returned it would write a file that mcopy's tree lacks, and the diff would
        // fail.
        sh("mdel -i " + quoted(image) + " ::/gone.txt");
        {
            // The inner scope closes this stream before the helper below opens the image again.
            common::ro_std_file_stream stream(common::host_path(image.string()));
            EXPECT_EQ(make_fat_image_reader(stream).fat_type(), r.type);
        }
        expect_same_as_mcopy(image, work.path);
        // The diff would also pass if both extractions left out the same thing, so the edge cases
        // are looked up by name as well.
        EXPECT_TRUE(fs::exists(work.path / "ours/LONGNAME13.TX"));
        EXPECT_TRUE(fs::is_directory(work.path / "ours/DATA/empty folder"));
        EXPECT_EQ(fs::file_size(work.path / "ours/EMPTY"), 0u);
        // The volume label given with -n is stored as an entry in the root directory, and must not
        // come out as a file.
        EXPECT_FALSE(fs::exists(work.path / "ours/USERDATA"));
    }
}

TEST(fat_image_reader, full_root_directory_region) {
    test::scratch_dir work("fat_full_root");
    const fs::path image = work.path / "image.img";
    // Sixteen root entries of 32 bytes fill one 512-byte sector. The sixteen short upper-case
    // names below take one slot each, so no zero entry is left to mark the end and the reader has
    // to stop at the region's size.
    sh("mkfs.fat -C -F 12 -r 16 " + quoted(image) + " 1024");
    for (int i = 0; i < 16; i++) {
        const std::string name = "F" + std::to_string(10 + i) + ".TXT";
        put_file(work.path / name, name);
        sh("mcopy -i " + quoted(image) + " " + quoted(work.path / name) + " ::/" + name);
    }
    expect_same_as_mcopy(image, work.path);
    // Counting guards against both extractions missing the same file, which the diff could not
    // show.
    int count = 0;
    for (const auto &entry : fs::directory_iterator(work.path / "ours")) {
        count += entry.is_regular_file();
    }
    EXPECT_EQ(count, 16);
}

// A boot record for a volume of the given cluster count: 512-byte sectors, one per cluster,
// one reserved sector, one FAT, 16 root entries.
std::vector<std::uint8_t> boot_record(std::uint32_t clusters, std::uint16_t fat_sectors) {
    // The buffer is far shorter than the volume it describes. It holds the boot sector and the
    // start of the FAT at byte 512, which is as far as the tests using it need to look.
    std::vector<std::uint8_t> boot(4096, 0);
    // FAT fields are little-endian: 512 at offset 11 becomes the bytes 00 02.
    const auto put16 = [&](std::size_t at, std::uint32_t v) {
        boot[at] = v & 0xFF;
        boot[at + 1] = (v >> 8) & 0xFF;
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(11, 512);
    boot[13] = 1;
    put16(14, 1);
    boot[16] = 1;
    put16(17, 16);
    put16(19, 0);
    // Total sectors are the reserved one, the FAT, one sector of root entries (16 * 32 = 512
    // bytes) and one per cluster. The 16-bit total at offset 19 stays zero so that this 32-bit
    // field counts: 65,525 clusters with a 12-sector FAT need 65,539 sectors, too many for 16
    // bits.
    put32(32, 1 + fat_sectors + 1 + clusters);
    put16(22, fat_sectors);
    return boot;
}

fat_image_reader reader_over(common::ro_buf_stream &stream) {
    return make_fat_image_reader(stream);
}

TEST(fat_image_reader, type_thresholds_and_fat12_entries) {
    struct row {
        std::uint32_t clusters;
        fat_image_reader::type type;
    };
    // Both sides of each threshold are tried. The FAT size is the same in the four rows, so the
    // cluster count alone has to decide the type.
    for (const row &r : std::vector<row>{{4084, fat_image_reader::fat12}, {4085, fat_image_reader::fat16},
             {65524, fat_image_reader::fat16}, {65525, fat_image_reader::fat32}}) {
        auto boot = boot_record(r.clusters, 12);
        common::ro_buf_stream stream(boot.data(), boot.size());
        const fat_image_reader reader = reader_over(stream);
        ASSERT_TRUE(reader.valid());
        EXPECT_EQ(reader.cluster_count(), r.clusters);
        EXPECT_EQ(reader.fat_type(), r.type) << r.clusters;
    }
    auto boot = boot_record(100, 1);
    // FAT bytes 3..5 (clusters 2 and 3 share the byte at offset 4).
    boot[512 + 3] = 0x45;
    boot[512 + 4] = 0x36;
    boot[512 + 5] = 0x12;
    common::ro_buf_stream stream(boot.data(), boot.size());
    fat_image_reader reader = reader_over(stream);
    // A FAT12 entry n starts at byte n * 3 / 2. Entry 2 reads 0x3645 at byte 3 and keeps the low
    // 12 bits, 0x645; entry 3 reads 0x1236 at byte 4 and keeps the high 12 bits, 0x123.
    EXPECT_EQ(reader.next_cluster(2), 0x645u);
    EXPECT_EQ(reader.next_cluster(3), 0x123u);
}

TEST(fat_image_reader, names) {
    fat_dir_entry entry{};
    std::memcpy(entry.name, "ABCDEF  ", 8);
    std::memcpy(entry.extension, "TXT", 3);
    // With no long-name parts collected, the name is built from the space-padded 8.3 fields; the
    // dot appears only when the extension is not blank, as the next case shows.
    EXPECT_EQ(fat_image_reader::long_name(entry, {}), u"ABCDEF.TXT");
    std::memcpy(entry.extension, "   ", 3);
    EXPECT_EQ(fat_image_reader::long_name(entry, {}), u"ABCDEF");
    // A first byte of 0xE5 marks a deleted entry, so a name that really begins with that byte is
    // stored with 0x05 and must be turned back on reading.
    std::memcpy(entry.name, "\x05XY     ", 8);
    EXPECT_EQ(fat_image_reader::short_name(entry), "\xE5XY");
    std::memcpy(entry.name, "..      ", 8);
    EXPECT_EQ(fat_image_reader::short_name(entry), ".");
    // The first byte of an entry decides its kind: 2 for a deleted entry, 3 for the end of the
    // directory, 0 for an ordinary name.
    EXPECT_EQ(fat_image_reader::entry_kind(0xE5), 2);
    EXPECT_EQ(fat_image_reader::entry_kind(0x00), 3);
    EXPECT_EQ(fat_image_reader::entry_kind('A'), 0);
}

// Runs the work on its own thread; a crafted image that makes it loop fails the test instead of
// hanging the run.
void finishes(const char *what, std::function<void()> work) {
    // The thread is detached and shares ownership of the task, so the task outlives this function
    // if the wait times out. Joining the thread instead would hang along with the work.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish";
        // The stuck thread still uses the caller's locals by reference, so returning would destroy
        // them under it. The whole process ends here, without running destructors.
        std::_Exit(1);
    }
}

struct image_file {
    std::string bytes;
    // The casts to unsigned char stop sign extension where char is signed: the bytes F8 FF must
    // give 0xFFF8, the end-of-chain value the tests compare with.
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          (static_cast<unsigned char>(bytes[at + 1]) << 8));
    }
    void put16(std::size_t at, std::uint32_t v) {
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
};

TEST(fat_image_reader, crafted_images_end_cleanly) {
    test::scratch_dir work("fat_crafted");
    const fs::path image = work.path / "image.img";
    // One sector per cluster makes a cluster 512 bytes, which the offset arithmetic further down
    // relies on.
    sh("mkfs.fat -C -F 16 -s 1 " + quoted(image) + " 24000");
    put_file(work.path / "BIG.BIN", std::string(5000, 'b'));
    put_file(work.path / "DIR/INNER.TXT", "inner");
    sh("mcopy -s -i " + quoted(image) + " " + quoted(work.path / "BIG.BIN") + " " + quoted(work.path / "DIR") + " ::/");

    image_file file{file_text(image)};
    // Locate the two root entries through the reader itself.
    std::uint32_t big_entry_offset = 0, big_cluster = 0, dir_cluster = 0;
    std::uint32_t fat_offset = 0, root_offset = 0, data_offset = 0;
    {
        common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(file.bytes.data()), file.bytes.size());
        fat_image_reader reader = reader_over(stream);
        ASSERT_EQ(reader.fat_type(), fat_image_reader::fat16);
        fat_offset = reader.fat_offset();
        root_offset = reader.root_dir_offset();
        data_offset = reader.data_offset();
        fat_dir_iterator it;
        while (reader.next_entry(it)) {
            const std::u16string name = fat_image_reader::long_name(it.entry, it.long_name_parts);
            if (name == u"BIG.BIN") {
                // The iterator's offset already points past the entry just returned, hence the 32
                // bytes back. A FAT16 root directory is one contiguous region, so adding its start
                // gives the entry's place in the image.
                big_entry_offset = root_offset + it.offset - 32;
                big_cluster = it.entry.first_cluster;
            } else if (name == u"DIR") {
                dir_cluster = it.entry.first_cluster;
            }
        }
    }
    ASSERT_NE(big_cluster, 0u);
    ASSERT_NE(dir_cluster, 0u);
    // Data clusters are numbered from 2, so cluster 2 lies at data_offset itself and cluster 12
    // lies 5,120 bytes after it.
    const std::size_t dir_data = data_offset + (dir_cluster - 2) * 512;
    // The first free slot of dir's cluster, after ".", ".." and inner.txt's entries.
    std::size_t free_slot = dir_data;
    while (file.bytes[free_slot] != 0) {
        free_slot += 32;
    }

    struct crafted {
        const char *what;
        std::function<void(image_file &)> change;
    };
    const std::vector<crafted> cases = {
        // big.bin's last cluster leads back to its first, and its size claims 4 GiB.
        {"cyclic file chain",
            [&](image_file &f) {
                // FAT16 links are two bytes each, and a value of 0xFFF8 or more ends the chain.
                // The walk stops at the last cluster, whose link is then pointed back at the
                // first.
                std::uint32_t c = big_cluster;
                while (f.u16(fat_offset + 2 * c) < 0xFFF8) {
                    c = f.u16(fat_offset + 2 * c);
                }
                f.put16(fat_offset + 2 * c, big_cluster);
                // Bytes 28 to 31 of the entry hold the file size. With the true size of 5,000
                // bytes a reader could stop before it ever met the loop.
                f.put16(big_entry_offset + 28, 0xFFFF);
                f.put16(big_entry_offset + 30, 0xFFFF);
            }},
        // dir holds itself and the root as sub-directories.
        {"directory cycles",
            [&](image_file &f) {
                // The names are the raw 11 bytes of an 8.3 entry, padded with spaces and without a
                // dot. A first cluster of 0 in a folder's entry refers to the root directory.
                for (const auto &[name, cluster] : {std::pair{"LOOP       ", dir_cluster}, std::pair{"ROOT       ", 0u}}) {
                    std::memcpy(f.bytes.data() + free_slot, name, 11);
                    f.bytes[free_slot + 11] = 0x10;
                    f.put16(free_slot + 26, cluster);
                    // The slot is captured by reference and moves on, so ROOT lands after LOOP
                    // instead of over it. It stays moved afterwards, so this change suits a single
                    // run.
                    free_slot += 32;
                }
            }},
        // dir's cluster chain loops onto itself.
        {"cyclic directory chain", [&](image_file &f) { f.put16(fat_offset + 2 * dir_cluster, dir_cluster); }},
        // Geometry that divides by zero or puts the data past the volume.
        {"no bytes per sector", [](image_file &f) { f.put16(11, 0); }},
        {"no sectors per cluster", [](image_file &f) { f.bytes[13] = 0; }},
        {"no FAT size", [](image_file &f) {
             // The FAT size has a 16-bit field at 22 and FAT32's 32-bit one at 36; both are
             // cleared so that neither can stand in for the other.
             f.put16(22, 0);
             f.put16(36, 0);
             f.put16(38, 0);
         }},
        {"data past the end", [](image_file &f) { f.put16(19, 2); }},
        {"too short", [](image_file &f) { f.bytes.resize(30); }},
    };
    for (const crafted &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case alters its own copy, so damage from one does not carry over into the next.
        image_file changed = file;
        c.change(changed);
        const fs::path out = work.path / (std::string("out_") + c.what);
        finishes(c.what, [&] {
            common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(changed.bytes.data()),
                changed.bytes.size());
            fat_image_reader reader = reader_over(stream);
            dump_fat_dir(reader, fat_dir_iterator{}, out.string());
        });
    }
    const fs::path cyclic = work.path / "out_cyclic file chain";
    // The loop is read once around: no more than the chain's distinct clusters.
    EXPECT_EQ(fs::file_size(cyclic / "BIG.BIN"), 5120u);
    EXPECT_EQ(file_text(cyclic / "DIR/INNER.TXT"), "inner");
    const fs::path cycles = work.path / "out_directory cycles";
    EXPECT_EQ(file_text(cycles / "DIR/INNER.TXT"), "inner");
    EXPECT_FALSE(fs::exists(cycles / "DIR/LOOP"));
    EXPECT_FALSE(fs::exists(cycles / "DIR/ROOT"));
    EXPECT_EQ(file_text(work.path / "out_cyclic directory chain/DIR/INNER.TXT"), "inner");
    for (const char *invalid : {"no bytes per sector", "no sectors per cluster", "no FAT size", "data past the end",
             "too short"}) {
        // is_empty throws when the folder does not exist, so an unusable image must still leave
        // its output folder behind, with nothing in it.
        EXPECT_TRUE(fs::is_empty(work.path / (std::string("out_") + invalid))) << invalid;
    }
}

} // namespace

namespace {

// Reads of a stream through the reader's callbacks, counted.
struct counted_stream {
    common::ro_buf_stream stream;
    std::uint64_t reads = 0;

    // The reader takes plain function pointers, so the object travels as the user pointer. Calls
    // are counted, not bytes: one read of a whole cluster costs the same as one of two bytes.
    static std::uint32_t read(void *user, void *buffer, std::uint32_t length) {
        auto *self = static_cast<counted_stream *>(user);
        self->reads++;
        return static_cast<std::uint32_t>(self->stream.read(buffer, length));
    }
    static std::uint32_t seek(void *user, std::uint32_t offset, int origin) {
        auto *self = static_cast<counted_stream *>(user);
        self->stream.seek(origin == 1 ? static_cast<std::int32_t>(offset) : offset,
            origin == 0 ? common::seek_where::beg : origin == 1 ? common::seek_where::cur : common::seek_where::end);
        return static_cast<std::uint32_t>(self->stream.tell());
    }
};

} // namespace

// A directory of 1,000 clusters of deleted entries (make_firmware.py) is walked along its chain
// once: the reads grow with its entries, not with their square.
TEST(fat_image_reader, long_directories_are_walked_once) {
    const std::string image = file_text(fs::path(ULMARO_TEST_FIRMWARE_DIR) / "deleted_entries.img");
    // The stream is laid over the string's own bytes, so the image must stay alive and unchanged
    // while the reader is in use.
    counted_stream counted{{reinterpret_cast<const std::uint8_t *>(image.data()), image.size()}};
    fat_image_reader reader(&counted, counted_stream::read, counted_stream::seek);
    ASSERT_EQ(reader.fat_type(), fat_image_reader::fat16);
    test::scratch_dir work("fat_deleted_entries");
    dump_fat_dir(reader, fat_dir_iterator{}, work.path.string());
    // A reader that gave up early would easily meet the bound on reads, so the file that remains
    // has to be found too.
    EXPECT_EQ(file_text(work.path / "SPARSE/KEPT.TXT"), "kept!");
    const std::uint64_t clusters = 1000;
    // 1,000 clusters of 512 bytes hold 16,000 entries of 32 bytes, which allows 34,000 reads
    // below. Following the chain from its start for each entry would take about 500 links on
    // average, some eight million in all.
    const std::uint64_t entries = clusters * 512 / 32;
    EXPECT_LT(counted.reads, 2 * (entries + clusters)) << counted.reads;
}

// Entries that all start on one long chain: small files naming its first cluster, and folders
// naming clusters along it. Each would follow the chain to its end, the square of the image's
// size in reads; a file follows its chain only as far as its size needs, and the chains
// followed together may hold no more clusters than the volume has.
TEST(fat_image_reader, entries_on_one_long_chain_are_not_walked_again) {
    test::scratch_dir work("fat_cross_linked");
    const fs::path image = work.path / "image.img";
    sh("mkfs.fat -C -F 16 -s 1 " + quoted(image) + " 24000");
    // 5 MiB in 512-byte clusters is a chain of 10,240. The content is zeros so that a folder
    // pointed into it later shows an end-of-directory entry at once, leaving the chain walk as the
    // main cost.
    put_file(work.path / "BIG.BIN", std::string(5 << 20, '\0'));
    for (int i = 0; i < 1000; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "F%04d.TXT", i);
        put_file(work.path / "MANY" / name, "x");
    }
    sh("mcopy -s -i " + quoted(image) + " " + quoted(work.path / "BIG.BIN") + " " + quoted(work.path / "MANY") +
        " ::/");

    image_file file{file_text(image)};
    std::uint32_t big_cluster = 0;
    std::vector<std::size_t> entry_offsets;
    {
        common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(file.bytes.data()), file.bytes.size());
        fat_image_reader reader = reader_over(stream);
        // The second iterator is set to the MANY folder while the first is still walking the root,
        // and is walked after that loop has ended.
        fat_dir_iterator it, many;
        while (reader.next_entry(it)) {
            const std::u16string name = fat_image_reader::long_name(it.entry, it.long_name_parts);
            if (name == u"BIG.BIN") {
                big_cluster = it.entry.first_cluster;
            } else if (name == u"MANY") {
                reader.directory_cluster(it.entry, many);
            }
        }
        while (reader.next_entry(many)) {
            // Leaves out the folder's own "." and ".." entries.
            if (many.entry.name[0] == 'F') {
                // A folder's clusters need not be adjacent, so the position goes through its
                // cluster list: an entry at 544 is 32 bytes into the second cluster.
                const std::uint32_t at = many.offset - 32;
                entry_offsets.push_back(reader.data_offset() +
                    std::size_t{many.clusters.at(at / 512) - 2} * 512 + at % 512);
            }
        }
    }
    ASSERT_NE(big_cluster, 0u);
    ASSERT_EQ(entry_offsets.size(), 1000u);

    const struct {
        const char *what;
        bool folders;
    } cases[] = {{"small files", false}, {"folders", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        image_file changed = file;
        for (std::size_t i = 0; i < entry_offsets.size(); i++) {
            const std::size_t at = entry_offsets[i];
            // The files share the chain's first cluster, while folder i starts i clusters further
            // on. That lies on the chain as long as BIG.BIN was laid out in consecutive clusters,
            // as a copy to a fresh image does.
            changed.put16(at + 26, big_cluster + (c.folders ? std::uint32_t(i) : 0));
            if (c.folders) {
                changed.bytes[at + 11] = 0x10;
            }
        }
        counted_stream counted{{reinterpret_cast<const std::uint8_t *>(changed.bytes.data()), changed.bytes.size()}};
        fat_image_reader reader(&counted, counted_stream::read, counted_stream::seek);
        const fs::path out = work.path / (std::string("out_") + c.what);
        finishes(c.what, [&] { dump_fat_dir(reader, fat_dir_iterator{}, out.string()); });
        // Unbounded, a thousand walks of the 10,240-cluster chain: ten million reads.
        EXPECT_LT(counted.reads, 200000u) << counted.reads;
        if (!c.folders) {
            // The size of one byte was left alone, so the file now yields the first zero of
            // BIG.BIN instead of its own "x", which shows that the bound on reads does not cost
            // small files their content.
            EXPECT_EQ(file_text(out / "MANY/F0999.TXT"), std::string(1, '\0'));
        }
    }
}

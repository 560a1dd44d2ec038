// Font folders, custom fonts and link files read at start, and requests 8 and 10 served through
// real kernel sessions by a small stand-in for the font and bitmap server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../fs/fs_machine.h"
#include "font_fixtures.h"
#include "services/fbs/adapter/freetype_font_adapter.h"
#include "services/fbs/adapter/linked_font_adapter.h"
#include "services/fbs/requests/font_files.h"
#include "services/fbs/requests/font_store.h"
#include "services/fbs/requests/link_file.h"
#include "support/captured_log.h"

namespace ulmaro::test {
namespace {

std::string utf8(const std::u16string &s) {
    return std::string(s.begin(), s.end());
}

std::vector<std::string> full_names(const font_store &store) {
    std::vector<std::string> out;
    for (const auto &e : store.entries) {
        out.push_back(utf8(e.face_attrib.full_name.text()));
    }
    return out;
}

void place(const std::string &host, const std::vector<std::uint8_t> &bytes) {
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    write_file(host, std::string(bytes.begin(), bytes.end()));
}

// What the server's session does with requests 8 and 10.
struct font_request_server : service::typical_server {
    font_request_server(kernel_system *kern, io_system &io)
        : typical_server(kern, nullptr, "FontRequests")
        , io(io) {}
    void connect(service::ipc_context &ctx) override;

    io_system &io;
    font_store store;
};

struct font_request_session : service::typical_session {
    using typical_session::typical_session;
    void fetch(service::ipc_context *ctx) override {
        auto *s = static_cast<font_request_server *>(server);
        switch (ctx->msg->function) {
        case 8:
            add_font_store_file(s->store, s->io, *ctx);
            break;
        case 10:
            remove_font_file_store(*ctx);
            break;
        default:
            ctx->complete(-5);
        }
    }
};

void font_request_server::connect(service::ipc_context &ctx) {
    create_session<font_request_session>(&ctx);
}

TEST(font_files, start_reads_folders_custom_fonts_and_link_files) {
    fs_machine m(epoc94);
    place(m.host(drive_z, "Resource/Fonts/mono.ttf"), font_bytes("mono.ttf"));
    place(m.host(drive_c, "Resource/Fonts/FONT.TTF"), font_bytes("bold.ttf"));
    place(m.host(drive_c, "Resource/Fonts/pixel"), font_bytes("sizes.gdr"));
    place(m.host(drive_c, "Resource/Fonts/serif.ttf.bak"), font_bytes("serif.ttf"));
    place(m.host(drive_c, "Resource/Fonts/empty.ttf"), {});
    const std::string link = "GROUP:FNMix:Pixel\r\nGROUP:FNMix:DejaVu Sans Bold:CANONICAL1\r\n";
    place(m.host(drive_c, "Resource/Fonts/link.ini"), std::vector<std::uint8_t>(link.begin(), link.end()));
    // The folder of the other kernel generation is not read.
    place(m.host(drive_c, "System/Fonts/cff.otf"), font_bytes("cff.otf"));
    scratch_dir data("font-data");
    place(data / "fonts/subset.ttf", font_bytes("subset.ttf"));
    std::filesystem::create_directories(data / "fonts/sub");

    captured_log log;
    font_store store;
    start_fonts(store, m.io, epoc94, common::host_path(data.path.string()));
    const auto names = full_names(store);
    ASSERT_EQ(names.size(), 6u) << log.text();
    EXPECT_EQ(names[0], "Mix");
    EXPECT_EQ(names[1], "DejaVu Sans Mono Book");
    EXPECT_EQ(names.back(), "DejaVu Sans Book");
    for (const char *name : {"DejaVu Sans Bold", "Pixel", "DejaVu Serif Book"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    EXPECT_EQ(store.entries.back().custom_font, 1);
    EXPECT_TRUE(log.has("Found font folder: Z:\\Resource\\Fonts\\"));
    EXPECT_TRUE(log.has("Found font folder: C:\\Resource\\Fonts\\"));
    EXPECT_TRUE(log.has("Unable to read font file C:\\Resource\\Fonts\\empty.ttf"));
    EXPECT_TRUE(log.has("Loaded font file C:\\Resource\\Fonts\\serif.ttf.bak by content"));
    EXPECT_TRUE(log.has("Loaded font file C:\\Resource\\Fonts\\pixel by content"));
    EXPECT_TRUE(log.has("Loaded custom font " + (data / "fonts/subset.ttf")));
    EXPECT_TRUE(log.has("Unable to read font file " + (data / "fonts/sub")));
    EXPECT_TRUE(log.has("Registered linked typeface Mix from C:\\Resource\\Fonts\\link.ini"));

    // The custom face joined every other face: all are anti-aliased or monochrome.
    for (std::size_t i = 0; i + 1 < store.entries.size(); i++) {
        auto *linked = dynamic_cast<epoc::adapter::linked_font_file_adapter *>(store.entries[i].font_adapter);
        ASSERT_NE(linked, nullptr) << names[i];
        EXPECT_EQ(linked->components().back().adapter, store.entries.back().font_adapter);
    }
}

TEST(font_files, eka1_reads_the_system_folder) {
    scratch_dir root("font-eka1");
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc6, "rom"));
    std::filesystem::create_directories(root / "c");
    io.mount_host_dir(drive_c, drive_media::physical, internal, root / "c");
    place(root / "c/System/Fonts/cff.otf", font_bytes("cff.otf"));
    place(root / "c/Resource/Fonts/bold.ttf", font_bytes("bold.ttf"));
    font_store store;
    start_fonts(store, io, epoc6, common::host_path((root / "none").c_str()));
    EXPECT_EQ(full_names(store), (std::vector<std::string>{"CffSans Regular"}));
    EXPECT_EQ(font_folder_path(drive_z, epoc81a).text(), u"Z:\\System\\Fonts\\");
    EXPECT_EQ(font_folder_path(drive_e, epoc81b).text(), u"E:\\Resource\\Fonts\\");
    io.shutdown();
}

// A client of the stand-in server with the process's secure id 0x10203040.
struct font_request_machine : fs_machine {
    font_request_machine() {
        server = kern().create<font_request_server>(io);
        c = make_client(0x10203040);
        c.ss = kern().create<service::session>(server, 0);
        EXPECT_EQ(send(service::connect_function, kernel::ipc_arg(0x00010002u, 0)), 0);
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args) {
        const std::uint32_t at = status(c);
        EXPECT_TRUE(machine->become(c.thr));
        EXPECT_EQ(c.ss->send_receive_sync(function, args, at), 0);
        server->process_accepted_msg();
        return word(c, at);
    }
    std::int32_t add(const std::u16string &path, std::uint32_t &id) {
        const std::uint32_t out = des8_of(c, std::uint32_t{0});
        const std::int32_t result = send(8, kernel::ipc_arg(des16(c, path), 0, out, fs_flags(arg_desc16, arg_int, arg_des8)));
        id = read_record<std::uint32_t>(c, out);
        return result;
    }

    font_request_server *server = nullptr;
    fs_client c;
};

TEST(font_files, request_8_adds_a_file_the_client_may_read) {
    font_request_machine m;
    place(m.host(drive_c, "Data/font.ttf"), font_bytes("subset.ttf"));
    place(m.host(drive_c, "Private/10203040/own.ttf"), font_bytes("bold.ttf"));
    place(m.host(drive_c, "Private/11111111/theirs.ttf"), font_bytes("serif.ttf"));
    font_store &store = m.server->store;

    // One file by every name that works out to it: read once, one adapter, its faces once.
    std::uint32_t id = 0;
    for (const char16_t *name :
        {u"C:\\Data\\font.ttf", u"c:\\data\\FONT.TTF", u"C:\\Data\\..\\Data\\font.ttf", u"\\Data\\font.ttf", u"Data\\font.ttf"}) {
        id = 0;
        EXPECT_EQ(m.add(name, id), 0) << utf8(name);
        EXPECT_EQ(id, font_file_id);
    }
    EXPECT_EQ(store.adapters.size(), 1u);
    EXPECT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(store.typeface_supports.at(0).num_heights, 1);
    EXPECT_EQ(m.add(u"C:\\Private\\10203040\\own.ttf", id), 0);

    // Another process's folder by any form of its path; the check sees the path opened.
    for (const char16_t *name : {u"C:\\Private\\11111111\\theirs.ttf", u"C:\\Data\\..\\Private\\11111111\\theirs.ttf",
             u"C:Private\\11111111\\theirs.ttf", u"\\private\\11111111\\.\\theirs.ttf", u"Private\\11111111\\theirs.ttf"}) {
        id = 0;
        EXPECT_EQ(m.add(name, id), -46) << utf8(name);
        EXPECT_EQ(id, 0u);
    }
    EXPECT_EQ(m.add(u"C:\\Data\\missing.ttf", id), -2);
    EXPECT_EQ(m.add(u"C:\\..\\font.ttf", id), -2);
    EXPECT_EQ(full_names(store), (std::vector<std::string>{"DejaVu Sans Book", "DejaVu Sans Bold"}));

    // A flood of requests for one file keeps the one copy.
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(m.add(u"C:\\Private\\10203040\\own.ttf", id), 0);
    }
    EXPECT_EQ(store.adapters.size(), 2u);
    // No descriptor in argument 0.
    EXPECT_EQ(m.send(8, kernel::ipc_arg(0, 0, 0, fs_flags(arg_int))), -6);

    captured_log log;
    EXPECT_EQ(m.send(10, kernel::ipc_arg()), 0);
    EXPECT_TRUE(log.has("RemoveFontFileStore stubbed"));
}

// A font of `size` bytes: the fixture with a hole after it (no disk is written for the hole).
void place_padded(const std::string &host, std::uint64_t size) {
    place(host, font_bytes("subset.ttf"));
    std::filesystem::resize_file(host, size);
}

// Request 8 keeps no more files and font bytes than the store's limits: past them -4, and
// nothing read; files that are no fonts are dropped and not counted. Files are mapped, so files
// near the limit of a file load, several of them. At start a file past the limit of a file is
// refused unread, and so is one past the bytes left; a link file past its limit is skipped.
TEST(font_files, files_read_are_bounded) {
    font_request_machine m;
    constexpr std::uint64_t big = 60u << 20;
    static_assert(big < font_file_max_size && font_store::font_bytes_max / big == 4);
    for (int i = 0; i < 5; i++) {
        place_padded(m.host(drive_c, "Data/big" + std::to_string(i) + ".ttf"), big);
    }
    place_padded(m.host(drive_c, "Data/huge.ttf"), font_file_max_size + 1);
    place(m.host(drive_c, "Data/small.ttf"), font_bytes("subset.ttf"));
    place(m.host(drive_c, "Data/text.ttf"), std::vector<std::uint8_t>(1000, 'x'));
    std::uint32_t id = 0;
    EXPECT_EQ(m.add(u"C:\\Data\\huge.ttf", id), -4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.add(u"C:\\Data\\big" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".ttf", id), 0) << i;
    }
    EXPECT_EQ(m.add(u"C:\\Data\\text.ttf", id), 0);
    id = 0;
    EXPECT_EQ(m.add(u"C:\\Data\\big4.ttf", id), -4);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(m.server->store.font_bytes, 4 * big);
    EXPECT_EQ(m.add(u"C:\\Data\\small.ttf", id), 0);
    EXPECT_EQ(m.server->store.adapters.size(), 5u);
    EXPECT_EQ(m.server->store.requested_font_files, 5u);

    // Files, however small: up to their count.
    font_request_machine many;
    for (std::uint64_t i = 0; i <= font_store::requested_font_files_max; i++) {
        const std::string name = "f" + std::to_string(i) + ".ttf";
        place(many.host(drive_c, "Data/" + name), font_bytes("flat.ttf"));
        const std::int32_t expected = i < font_store::requested_font_files_max ? 0 : -4;
        ASSERT_EQ(many.add(u"C:\\Data\\" + std::u16string(name.begin(), name.end()), id), expected) << i;
    }

    fs_machine start;
    place_padded(start.host(drive_c, "Resource/Fonts/huge.ttf"), font_file_max_size + 1);
    for (int i = 0; i < 5; i++) {
        place_padded(start.host(drive_c, "Resource/Fonts/big" + std::to_string(i) + ".ttf"), big);
    }
    std::string link = "GROUP:FNMix:DejaVu Sans Book\n";
    link.resize(link_file_max_size + 1, ' ');
    place(start.host(drive_c, "Resource/Fonts/link.ini"), std::vector<std::uint8_t>(link.begin(), link.end()));
    captured_log log;
    font_store store;
    start_fonts(store, start.io, epoc94, common::host_path("/nonexistent"));
    EXPECT_EQ(store.adapters.size(), 4u);
    EXPECT_EQ(store.font_bytes, 4 * big);
    EXPECT_EQ(log.count("Font file C:\\Resource\\Fonts\\huge.ttf refused: it is over " +
        std::to_string(font_file_max_size) + " bytes"), 1);
    EXPECT_EQ(log.count("refused: it is over"), 2) << log.text();
    EXPECT_TRUE(log.has("Link file C:\\Resource\\Fonts\\link.ini is over " + std::to_string(link_file_max_size) +
        " bytes, skipped"));
}

// A font file's bytes are mapped as a private copy: cut short or rewritten afterwards, what was
// mapped still reads as it was, holes included.
TEST(font_files, font_data_is_mapped_and_a_copy_outlives_changes_to_the_file) {
    using epoc::adapter::font_data;
    scratch_dir root("font-data-map");
    const std::string path = root / "font.ttf";
    const std::vector<std::uint8_t> original = font_bytes("subset.ttf");
    constexpr std::uint64_t size = 8u << 20;
    place_padded(path, size);
    bool too_large = true;
    const auto copy = font_data::map_copy_of(path, size, too_large);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(too_large);
    EXPECT_TRUE(copy->is_mapped());
    ASSERT_EQ(copy->size(), size);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), copy->data()));
    EXPECT_EQ(copy->data()[size - 1], 0);

    std::filesystem::resize_file(path, 100);
    place(path, std::vector<std::uint8_t>(original.size(), 0x55));
    EXPECT_TRUE(std::equal(original.begin(), original.end(), copy->data()));
    EXPECT_EQ(copy->data()[size / 2], 0);
    // An adapter reads the copy as long as it lives.
    epoc::adapter::freetype_font_adapter adapter(copy);
    EXPECT_TRUE(adapter.is_valid());

    EXPECT_FALSE(font_data::map_copy_of(path, 99, too_large));
    EXPECT_TRUE(too_large);
    EXPECT_FALSE(font_data::map_copy_of(root / "missing.ttf", size, too_large));
    EXPECT_FALSE(too_large);
    EXPECT_FALSE(font_data::map_copy_of(root.path.string(), size, too_large));
}

// A font on a write-protected drive, which the guest cannot change but the host can, is read
// from the server's own copy too: cut to nothing on the host after the start, its tables still
// read as fontTools reads them from the file.
TEST(font_files, a_font_on_a_write_protected_drive_outlives_its_host_file) {
    fs_machine m(epoc94);
    const std::string host = m.host(drive_z, "Resource/Fonts/subset.ttf");
    place(host, font_bytes("subset.ttf"));
    ASSERT_TRUE(m.io.drive_info(drive_z)->attribute & write_protected);
    font_store store;
    start_fonts(store, m.io, epoc94, common::host_path("/nonexistent"));
    ASSERT_EQ(store.adapters.size(), 1u);
    std::filesystem::resize_file(host, 0);
    epoc::adapter::font_file_adapter_base &adapter = *store.adapters[0];
    for (const auto &t : font_facts("table", "subset.ttf")) {
        SCOPED_TRACE(t[0]);
        const std::uint32_t tag = tag_of(*reinterpret_cast<const char(*)[5]>((t[0] + '\0').c_str()));
        std::uint32_t size = 0;
        ASSERT_TRUE(adapter.get_table(0, tag, nullptr, size));
        std::vector<std::uint8_t> got(size);
        ASSERT_TRUE(adapter.get_table(0, tag, got.data(), size));
        EXPECT_EQ(got, font_hex(t[1]));
    }
}

// A collection gives up to the faces one file may; one naming more is read for none of them:
// request 8 answers -4 as for its other limits, and the folder scan skips it.
TEST(font_files, faces_of_one_file_are_bounded) {
    using epoc::adapter::freetype_font_adapter;
    static_assert(freetype_font_adapter::faces_max == 64);
    freetype_font_adapter at_limit(font_bytes("faces_64.ttc"));
    EXPECT_TRUE(at_limit.is_valid());
    EXPECT_EQ(at_limit.face_count(), 64u);
    freetype_font_adapter over(font_bytes("faces_65.ttc"));
    EXPECT_FALSE(over.is_valid());
    EXPECT_TRUE(over.too_many_faces());
    EXPECT_EQ(over.face_count(), 0u);

    font_request_machine m;
    place(m.host(drive_c, "Data/many.ttc"), font_bytes("faces_65.ttc"));
    place(m.host(drive_c, "Data/enough.ttc"), font_bytes("faces_64.ttc"));
    std::uint32_t id = 0;
    EXPECT_EQ(m.add(u"C:\\Data\\many.ttc", id), -4);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(m.server->store.adapters.empty());
    EXPECT_EQ(m.server->store.requested_font_files, 0u);
    EXPECT_EQ(m.add(u"C:\\Data\\enough.ttc", id), 0);
    EXPECT_EQ(id, font_file_id);
    EXPECT_EQ(m.server->store.adapters.size(), 1u);

    fs_machine start;
    place(start.host(drive_c, "Resource/Fonts/many.ttc"), font_bytes("faces_65.ttc"));
    place(start.host(drive_c, "Resource/Fonts/small.ttf"), font_bytes("subset.ttf"));
    captured_log log;
    font_store store;
    start_fonts(store, start.io, epoc94, common::host_path("/nonexistent"));
    EXPECT_EQ(full_names(store), (std::vector<std::string>{"DejaVu Sans Book"}));
    EXPECT_TRUE(log.has("Font file names 65 faces, more than the 64 read from one file"));
}

} // namespace
} // namespace ulmaro::test

// Icon queries over bitmaps of a stand-in, and the icon bitmaps and file handles of the real
// font and bitmap server and file server on one kernel.

#include <gtest/gtest.h>

#include <cstring>

#include "../fbs/fbs_machine.h"
#include "common/stream.h"
#include "services/applist/applist_fixture.h"
#include "services/applist/applist_server.h"
#include "services/applist/fbs_icon_bitmaps.h"
#include "services/applist/mime.h"
#include "services/applist/registration_readers.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using service::applist_server;

namespace {

// Registers one application with chosen icon entries, asks the server for them by size index, by
// size and as a list, and compares the answers with the entries. Entries go in pairs, an icon and
// then its mask, so pair n is entries 2n and 2n + 1. The first three tests use bitmaps that only
// have a size, reached through a connected session. The last two run on a machine with the font
// and bitmap server and the file server, where handles must resolve to real objects.
constexpr std::uint32_t app_uid = 0xE0000B01;

// Connects a session to a server whose icon handles refer to the counting bitmaps below. The
// registration is put in place by add(), so a test calls that before it asks for icons or uses
// handle_of().
struct icon_client {
    explicit icon_client(epocver version = epoc94)
        : client(version) {
        server = client.machine.kern->create<applist_server>(nullptr, 1);
        server->loaded_flags = 1;
        server->fbs = &bitmaps;
        session = client.machine.kern->create<service::session>(server, 0);
        kernel::ipc_arg connect = test::ipc_args(1);
        if (version <= epoc70) {
            connect = test::ipc_args(0, client.buffer8(std::string("\1\0\0\0", 4), 4), 0, 0, test::des8_arg(1));
        }
        EXPECT_EQ(client.send(session, service::connect_function, connect), 0);
    }
    // A registration whose icon entries are bitmaps of these sizes (0 x 0: an entry whose
    // bitmap is gone).
    void add(const std::vector<std::pair<std::int32_t, std::int32_t>> &sizes) {
        apa_app_registry reg;
        reg.info.uid = app_uid;
        reg.rsc_path = common::guest_path(u"c:\\private\\10003a3f\\apps\\icons_reg.rsc");
        for (const auto &[w, h] : sizes) {
            apa_app_icon icon;
            if (w || h) {
                service::icon_bitmap_create_info info;
                info.width = w;
                info.height = h;
                icon.bitmap = bitmaps.create_bitmap(info);
            } else {
                // The counting bitmaps number their handles from 0x100 upwards, so no test here
                // gets as far as this one, and asking for its size gives no value.
                icon.bitmap = 0xDEAD;
            }
            reg.icons.push_back(icon);
        }
        // Replaces the earlier registration, so a test can call add() again with other sizes. Any
        // pointer to the old registration is then stale, which is why handle_of() looks it up each
        // time.
        server->registrations.clear();
        server->add_registration(reg);
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.send(session, function, args); }
    // Bytes beyond the last whole word are dropped. The check for an empty result avoids a copy
    // through the null pointer an empty vector may hold.
    std::vector<std::uint32_t> words(std::uint32_t d) {
        const std::string bytes = client.contents<char>(d);
        std::vector<std::uint32_t> out(bytes.size() / 4);
        if (!out.empty()) {
            std::memcpy(out.data(), bytes.data(), out.size() * 4);
        }
        return out;
    }
    // The icon and mask handles for a size index (opcode 25), or the status.
    std::vector<std::uint32_t> by_index(std::uint32_t index, std::int32_t *status = nullptr) {
        // A fresh buffer for each call, with room for two handles. If the request is refused,
        // nothing from an earlier answer can be taken for a result.
        const std::uint32_t out = client.buffer8(std::string(), 8);
        const std::int32_t result = send(25, test::ipc_args(app_uid, index, out, 0, test::des8_arg(2)));
        if (status) {
            *status = result;
        }
        return words(out);
    }
    std::uint32_t handle_of(std::size_t entry) { return server->get_registration(app_uid)->icons[entry].bitmap; }

    // Declared before client and so destroyed after it: the server holds a pointer to this object,
    // which must stay valid while the machine is taken down.
    test::counting_bitmaps bitmaps;
    test::ipc_client client;
    applist_server *server = nullptr;
    service::session *session = nullptr;
};

} // namespace

TEST(applist_icons, pair_by_size_index) {
    using sizes = std::vector<std::pair<std::int32_t, std::int32_t>>;
    struct row {
        const char *label;
        sizes icons;
        std::uint32_t index;
        // The pair expected, or -1 when none fits.
        std::int32_t pair;
    };
    // The chosen icon is never larger than the size asked for. For the nearest area, 44 x 44 is
    // 1936 and 40 x 48 is 1920, so the first pair wins narrowly. Between equal exact matches the
    // later pair wins. In the last row only the icon's size counts, and the mask handle is
    // returned though its bitmap is gone.
    const std::vector<row> rows = {
        {"exact 32", {{24, 24}, {24, 24}, {32, 32}, {32, 32}, {48, 48}, {48, 48}}, 1, 1},
        {"smaller for 32", {{16, 16}, {16, 16}, {64, 64}, {64, 64}}, 1, 0},
        {"smaller for 24", {{16, 16}, {16, 16}, {64, 64}, {64, 64}}, 0, 0},
        {"nearest area below", {{44, 44}, {44, 44}, {40, 48}, {40, 48}}, 2, 0},
        {"last exact match", {{32, 32}, {32, 32}, {32, 32}, {32, 32}}, 1, 1},
        {"all larger", {{64, 64}, {64, 64}}, 0, -1},
        // An icon whose bitmap is gone is never chosen.
        {"missing bitmap", {{0, 0}, {0, 0}, {16, 16}, {16, 16}}, 1, 1},
        {"mask missing", {{24, 24}, {0, 0}}, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        icon_client c;
        c.add(r.icons);
        std::int32_t status = 0;
        const std::vector<std::uint32_t> handles = c.by_index(r.index, &status);
        if (r.pair < 0) {
            EXPECT_EQ(status, -1);
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(handles.size(), 2u);
        EXPECT_EQ(handles[0], c.handle_of(2 * r.pair));
        EXPECT_EQ(handles[1], c.handle_of(2 * r.pair + 1));
    }
    icon_client c;
    c.add({{24, 24}, {24, 24}});
    std::int32_t status = 0;
    // The rows above use indexes 0 to 2, and 3 is the first one refused. 0xFFFFFFFF would be -1 if
    // read as signed, so it must not slip under an upper limit.
    c.by_index(3, &status);
    EXPECT_EQ(status, -6);
    c.by_index(0xFFFFFFFF, &status);
    EXPECT_EQ(status, -6);
    const std::uint32_t out = c.client.buffer8(std::string(), 8);
    EXPECT_EQ(c.send(25, test::ipc_args(0x1234, 0, out, 0, test::des8_arg(2))), -1);
}

TEST(applist_icons, by_size_sizes_and_file_name) {
    icon_client c;
    c.add({{24, 24}, {24, 24}, {48, 48}, {48, 48}, {0, 0}, {0, 0}});
    // By size: always the first pair, whatever the size asked.
    std::uint32_t out = c.client.buffer8(std::string(), 8);
    ASSERT_EQ(c.send(36, test::ipc_args(app_uid, 48, 48, out, test::des8_arg(3))), 0);
    EXPECT_EQ(c.words(out), (std::vector<std::uint32_t>{c.handle_of(0), c.handle_of(1)}));
    // Two handles need 8 bytes, so a 4-byte buffer is refused as a whole and not filled with the
    // icon alone.
    const std::uint32_t small = c.client.buffer8(std::string(), 4);
    EXPECT_EQ(c.send(36, test::ipc_args(app_uid, 48, 48, small, test::des8_arg(3))), -38);

    // Six entries need 52 bytes; an entry without a bitmap reads 0 x 0.
    out = c.client.buffer8(std::string(), 64);
    // The count takes 4 bytes and each entry 8, so 4 + 6 * 8 = 52. With 51 offered, the size
    // needed comes back as the status and nothing is written.
    EXPECT_EQ(c.send(37, test::ipc_args(app_uid, 51, out, 0, test::des8_arg(2))), 52);
    EXPECT_TRUE(c.words(out).empty());
    ASSERT_EQ(c.send(37, test::ipc_args(app_uid, 52, out, 0, test::des8_arg(2))), 0);
    EXPECT_EQ(c.words(out), (std::vector<std::uint32_t>{6, 24, 24, 24, 24, 48, 48, 48, 48, 0, 0, 0, 0}));

    // A single entry: no pair to answer, but a size list.
    c.add({{32, 32}});
    EXPECT_EQ(c.by_index(1).size(), 0u);
    std::int32_t status = 0;
    c.by_index(1, &status);
    // The size matches exactly, but without a second entry there is no mask, and the request fails
    // instead of answering half a pair.
    EXPECT_EQ(status, -5);
    EXPECT_EQ(c.send(36, test::ipc_args(app_uid, 32, 32, out, test::des8_arg(3))), -5);
    ASSERT_EQ(c.send(37, test::ipc_args(app_uid, 100, out, 0, test::des8_arg(2))), 0);
    EXPECT_EQ(c.words(out), (std::vector<std::uint32_t>{1, 32, 32}));
    // The application is still registered here but has no icons. That gives -5, while an unknown
    // UID gives -1.
    c.add({});
    EXPECT_EQ(c.send(37, test::ipc_args(app_uid, 100, out, 0, test::des8_arg(2))), -5);

    // The icon file's name as a 16-bit buffer descriptor of 256.
    const std::uint32_t name = c.client.buffer8(std::string(), 520);
    EXPECT_EQ(c.send(44, test::ipc_args(app_uid, name, 0, 0, test::des8_arg(1))), -5);
    // Written straight into the live registration. The request before this line shows the answer
    // while the path is still empty.
    c.server->get_registration(app_uid)->icon_file_path = common::guest_path(u"Z:\\resource\\apps\\game.mif");
    ASSERT_EQ(c.send(44, test::ipc_args(app_uid, name, 0, 0, test::des8_arg(1))), 0);
    const std::string bytes = c.client.contents<char>(name);
    ASSERT_EQ(bytes.size(), 520u);
    std::uint32_t header = 0;
    std::memcpy(&header, bytes.data(), 4);
    // The whole word equals 25, the number of characters in the path, so the top four bits are
    // zero. Text of this kind starts right after the header, at offset 4, with no maximum length
    // in between.
    EXPECT_EQ(header, 25u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(bytes.data() + 4), 25), u"Z:\\resource\\apps\\game.mif");
    EXPECT_EQ(c.send(44, test::ipc_args(0x1234, name, 0, 0, test::des8_arg(1))), -1);
}

TEST(applist_icons, level_3_sizes_in_a_packed_record) {
    icon_client c(epoc6);
    c.add({{24, 24}, {24, 24}, {32, 32}, {32, 32}});
    const std::int32_t size[2] = {32, 32};
    // Width and height travel as one 8-byte record, and the two handles come back in separate
    // 4-byte buffers. As on the later level, asking for 32 x 32 still yields the first pair, which
    // is 24 x 24.
    const std::uint32_t packed = c.client.buffer8(std::string(reinterpret_cast<const char *>(size), 8), 8);
    const std::uint32_t icon = c.client.buffer8(std::string(), 4);
    const std::uint32_t mask = c.client.buffer8(std::string(), 4);
    ASSERT_EQ(c.send(27, test::ipc_args(app_uid, packed, icon, mask, test::desc8_arg(1) | test::des8_arg(2) |
                                                                        test::des8_arg(3))),
        0);
    EXPECT_EQ(c.words(icon), std::vector<std::uint32_t>{c.handle_of(0)});
    EXPECT_EQ(c.words(mask), std::vector<std::uint32_t>{c.handle_of(1)});
    EXPECT_EQ(c.send(27, test::ipc_args(app_uid, 0, icon, mask)), -6);
    // The size list without a buffer size.
    const std::uint32_t out = c.client.buffer8(std::string(), 64);
    ASSERT_EQ(c.send(28, test::ipc_args(app_uid, 0, out, 0, test::des8_arg(2))), 0);
    EXPECT_EQ(c.words(out), (std::vector<std::uint32_t>{4, 24, 24, 24, 24, 32, 32, 32, 32}));
}

TEST(applist_icons, eka1_icons_are_bitmaps_of_the_font_and_bitmap_server) {
    test::fbs_machine m(epoc6);
    applist_server *server = m.kern().create<applist_server>(nullptr, 1);
    // The first look-up finds the servers.
    EXPECT_EQ(server->get_registration(app_uid), nullptr);
    // Neither the bitmap source nor the loaded flag was set by hand, so the look-up above must
    // have put this object in place. The reader below needs it to create its bitmaps.
    ASSERT_NE(dynamic_cast<service::fbs_icon_bitmaps *>(server->fbs), nullptr);

    const std::vector<std::uint8_t> bytes = test::applist_fixture_bytes("readers/store_icons.aif");
    common::ro_buf_stream stream(bytes.data(), bytes.size());
    std::vector<apa_app_icon> icons;
    ASSERT_TRUE(epoc::apa::read_aif_icons(stream, server->fbs, icons, 0));
    ASSERT_EQ(icons.size(), 4u);
    for (const apa_app_icon &icon : icons) {
        // The handle stored in the icon must be the font and bitmap server's own object id, or
        // guest programs could not open the bitmap from it.
        auto *bmp = dynamic_cast<fbsbitmap *>(m.fbs->find_object_by_id(icon.bitmap));
        ASSERT_NE(bmp, nullptr);
        ASSERT_NE(bmp->bitmap, nullptr);
        EXPECT_EQ(server->icon_size(icon), std::make_pair(static_cast<std::int32_t>(bmp->bitmap->header.size_pixels_x),
                                               static_cast<std::int32_t>(bmp->bitmap->header.size_pixels_y)));
    }
    // The first icon's pixels, as the file holds them.
    auto *first = dynamic_cast<fbsbitmap *>(m.fbs->find_object_by_id(icons[0].bitmap));
    EXPECT_EQ(first->bitmap->header.size_pixels_x, 2u);
    EXPECT_EQ(std::memcmp(first->bitmap->data_pointer(*m.fbs), "\0\1\2\3\4\5\6\7", 8), 0);

    // Freed: gone from the server, unless a client holds it.
    auto *held = dynamic_cast<fbsbitmap *>(m.fbs->find_object_by_id(icons[1].bitmap));
    // An extra reference plays the part of a client that has the second bitmap open. Freeing gives
    // up only the application list's reference, so this bitmap outlives the call while the first
    // one disappears.
    held->retain();
    epoc::apa::free_icon_bitmaps(server->fbs, icons);
    EXPECT_EQ(m.fbs->find_object_by_id(icons[0].bitmap), nullptr);
    EXPECT_EQ(m.fbs->find_object_by_id(icons[1].bitmap), held);
    EXPECT_FALSE(server->icon_size(icons[0]).has_value());
    held->release();
    // The release above dropped the last reference, so held must not be used any more; only the id
    // is looked up.
    EXPECT_EQ(m.fbs->find_object_by_id(icons[1].bitmap), nullptr);
}

TEST(applist_icons, recognition_by_file_handle_of_the_file_server) {
    test::fbs_machine m;
    applist_server *server = m.kern().create<applist_server>(nullptr, 1);
    server->loaded_flags = 1;
    test::fs_client c = m.make_client();
    m.connect(c);
    {
        // The inner scope closes the stream, so all sixteen bytes are on disk before the guest
        // opens the file.
        std::ofstream out(m.host(drive_c, "tone.dat"), std::ios::binary);
        out << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    }
    const std::int32_t file = m.open(c, 30, u"C:\\tone.dat", 0);
    ASSERT_GT(file, 0);
    // The request passes a handle number, which the server has to resolve in the client's process,
    // so the file server session first needs a handle there.
    const std::uint32_t session_handle = m.kern().add_handle_for_thread(c.thr, c.ss, kernel::owner_process);
    service::session *applist = m.kern().create<service::session>(server, 0);
    const auto send = [&](std::int32_t function, kernel::ipc_arg args) {
        const std::uint32_t at = m.status(c);
        // The client's thread must be current when the message is sent, so that the addresses and
        // handles in it belong to that client. Sending only queues the message and its zero is not
        // the answer. That appears in the status word once the server has processed the message.
        EXPECT_TRUE(m.machine->become(c.thr));
        EXPECT_EQ(applist->send_receive_sync(function, args, at), 0);
        server->process_accepted_msg();
        return m.word(c, at);
    };
    ASSERT_EQ(send(service::connect_function, kernel::ipc_arg(1, 0)), 0);
    const std::uint32_t result = m.des8(c, std::string(), 272);
    ASSERT_EQ(send(11, kernel::ipc_arg(result, session_handle, static_cast<std::uint32_t>(file), 0, test::des8_arg(0))), 0);
    epoc::data_recognition_result answer;
    std::memcpy(&answer, m.read8(c, result).data(), sizeof(answer));
    EXPECT_EQ(answer.type.type(), "audio/wav");
    // A handle of no open file, and one of no session.
    EXPECT_EQ(send(11, kernel::ipc_arg(result, session_handle, 0x7777, 0, test::des8_arg(0))), -6);
    EXPECT_EQ(send(11, kernel::ipc_arg(result, 0x1234, static_cast<std::uint32_t>(file), 0, test::des8_arg(0))), -6);
    // The document's application by its file handle.
    apa_app_registry reg;
    reg.info.uid = 0xE0000C01;
    reg.data_types = {{5, "audio/*"}};
    server->add_registration(reg);
    const std::uint32_t doc = m.des8(c, std::string(), 272);
    ASSERT_EQ(send(27, kernel::ipc_arg(doc, 0, session_handle, static_cast<std::uint32_t>(file), test::des8_arg(0))), 0);
    epoc::app_for_document for_doc;
    std::memcpy(&for_doc, m.read8(c, doc).data(), sizeof(for_doc));
    EXPECT_EQ(for_doc.uid, 0xE0000C01u);
    EXPECT_EQ(for_doc.type.type(), "audio/wav");
}

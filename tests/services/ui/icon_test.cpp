// The icon server over real sessions, beside a real font and bitmap server and file drives:
// the configuration from generated resource files, the icon cache and its references, the
// bitmaps of multi-bitmap icons against a Python model of the scaling and packing, vector
// icons against rsvg-convert's pictures, the file search, hostile requests and the saved state.

#include <gtest/gtest.h>

#include <any>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fbs/fbs_machine.h"
#include "kernel/kernel_obj.h"
#include "kernel/lib_manager.h"
#include "services/bootstrap/server_bootstrap.h"
#include "kernel/process.h"
#include "services/trampoline/guest_trampoline_process.h"
#include "services/ui/icon/icon.h"
#include "services/ui/icon/icon_render.h"
#include "services/window/display_mode.h"
#include "support/captured_log.h"

namespace ulmaro::test {
namespace {

using service::akn_icon_config;
using service::akn_icon_params;
using service::akn_icon_result;
using service::akn_icon_server;

// The platform's error codes as the server completes requests with them; the tests read them from
// the client's status word.
constexpr std::int32_t error_not_found = -1;
constexpr std::int32_t error_no_memory = -4;
constexpr std::int32_t error_not_supported = -5;
constexpr std::int32_t error_argument = -6;

const std::string fixtures = ULMARO_TEST_ICON_SERVER_DIR;

std::vector<std::uint8_t> fixture_bytes(const std::string &name) {
    return read_host_file(fixtures + "/" + name);
}

// Reads a fixture as 32-bit words in the host's byte order. Bytes past the last whole word are
// dropped: a file of 10 bytes gives two words.
std::vector<std::uint32_t> fixture_words(const std::string &name) {
    const std::vector<std::uint8_t> bytes = fixture_bytes(name);
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The header packs a descriptor type of 3 into the top four bits and the length in characters
// below it, so "icons.mbm" gives 0x30000009. The copy stops at `icon_name_max` but the length does
// not, so a longer name would announce more text than is stored. Fields not set here are zero,
// which lets two calls with the same arguments make equal keys.
akn_icon_params params_of(const std::u16string &name, std::int32_t index, std::int32_t width, std::int32_t height) {
    akn_icon_params p{};
    p.name_header = (3u << 28) | static_cast<std::uint32_t>(name.size());
    std::memcpy(p.name, name.data(), std::min<std::size_t>(name.size(), service::icon_name_max) * 2);
    p.index = index;
    p.width = width;
    p.height = height;
    return p;
}

// An icon server on epoc93fp1 beside the font and bitmap server, with or without a
// configuration file on the ROM drive.
struct icon_machine : fbs_machine {
    // An empty `config` leaves the resource file out. The file is looked for at connect and not at
    // construction, so a test may still add it afterwards. The library manager factory and the
    // system version are set before the server is created, and the session is opened last because
    // it needs both the server and the client.
    explicit icon_machine(const std::string &config = "c32")
        : fbs_machine(epoc93fp1) {
        if (!config.empty()) {
            place(drive_z, "resource/akniconsrv.rsc", "rsc/" + config + ".rsc");
        }
        // The user library the server's guest process calls at start-up.
        const std::filesystem::path euser = host(drive_c, "sys/bin/euser.dll");
        std::filesystem::create_directories(euser.parent_path());
        // Copied without the overwrite option, so this throws if the file is already there: the
        // machine must start with a C drive that lacks it.
        std::filesystem::copy_file(std::string(ULMARO_E32_DIR) + "/svc_trampoline_euser.dll", euser);
        kern().set_lib_manager_factory([](kernel_system &k) {
            return std::make_unique<hle::lib_manager>(&k, k.get_io_system(), k.get_memory_system());
        });
        kern().set_epoc_version(epoc93fp1);
        icons = kern().create<akn_icon_server>(nullptr);
        client = make_client();
        client.ss = kern().create<service::session>(icons, 0);
    }

    // Missing folders are made first, because `copy_file` does not make them. An existing file is
    // replaced.
    void place(drive_number drive, const std::string &rest, const std::string &fixture) {
        const std::filesystem::path to = host(drive, rest);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(fixtures + "/" + fixture, to, std::filesystem::copy_options::overwrite_existing);
    }

    // Plays one whole exchange: the client's thread is made current, the message is sent, and the
    // server handles it in the same call. The returned value is the completion code from the
    // status word, while the 0 checked on the way only says that the send was accepted.
    std::int32_t send_icon(std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t at = status(client);
        EXPECT_TRUE(machine->become(client.thr));
        EXPECT_EQ(client.ss->send_receive_sync(function, args, at), 0);
        icons->process_accepted_msg();
        return word(client, at);
    }
    std::int32_t connect() { return send_icon(service::connect_function, kernel::ipc_arg(0x00010001, 0)); }

    // Retrieve (0) or free (1) with the parameters; a retrieve's answer lands in `result`.
    std::int32_t request(std::int32_t function, const akn_icon_params &p, akn_icon_result *result = nullptr,
        akn_icon_params *written = nullptr) {
        // Both records are placed in client memory as 8-bit descriptors, the parameters as
        // argument 0 and a zeroed result as argument 1. A request that fails before writing an
        // answer therefore hands back whatever the result descriptor still holds, so callers check
        // the code first.
        const std::uint32_t in = des8_of(client, p);
        const std::uint32_t out = des8_of(client, akn_icon_result{});
        const std::int32_t status = send_icon(function, kernel::ipc_arg(in, out, fs_flags(arg_des8, arg_des8)));
        if (result) {
            *result = read_record<akn_icon_result>(client, out);
        }
        if (written) {
            *written = read_record<akn_icon_params>(client, in);
        }
        return status;
    }
    std::int32_t retrieve(const akn_icon_params &p, akn_icon_result &result) { return request(0, p, &result); }

    // Finds a bitmap through the font and bitmap server's own container. Once the last reference
    // is gone the lookup gives null, which is how the cache test sees that a bitmap was freed.
    fbsbitmap *bitmap(std::int32_t handle) { return fbs->obj_container.get<fbsbitmap>(static_cast<std::uint32_t>(handle)); }

    akn_icon_server *icons = nullptr;
    fs_client client;
};

// Pixel (x, y) of a bitmap of `bpp` bits, as a value of at most 32 bits.
std::uint32_t pixel_at(const epoc::bitwise_bitmap *record, const std::uint8_t *data, std::uint32_t bpp, int x, int y) {
    // Rows are stepped by `byte_width`, the stored length of a row with its padding, and not by
    // the width in pixels.
    const std::uint8_t *row = data + static_cast<std::size_t>(y) * static_cast<std::uint32_t>(record->byte_width);
    switch (bpp) {
    case 1:
        // The leftmost pixel is the lowest bit of its byte: pixel 10 is bit 2 of byte 1.
        return (row[x / 8] >> (x % 8)) & 1;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
        // The lowest byte comes first, so bytes 0x10, 0x20, 0x30 give 0x302010. The expected words
        // in the fixtures use the same order.
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: {
        std::uint32_t v = 0;
        // Copied byte by byte, so the row needs no particular alignment.
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

TEST(akn_icon_server, configuration_comes_from_the_rom_drive_resource) {
    struct row {
        const char *config;
        akn_icon_config expected;
        int depth_lines;
        int mask_lines;
    };
    // The expected values stand in the order of the record that opcode 5 writes. In the "bad" row
    // both depth entries have the wrong size: each costs one log line, and the second and third
    // values are the 8 and 4 the server starts with, while the first value, 7, still comes from
    // the file.
    const row rows[] = {
        {"c32", {0x2a, 11, 4, 7, 11, 8, 1}, 0, 0},
        {"c24", {0x2a, 8, 4, 7, 11, 8, 1}, 0, 0},
        {"c16", {0x2a, 7, 1, 7, 11, 8, 1}, 0, 0},
        {"bad", {7, 8, 4, 7, 11, 8, 4}, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.config);
        captured_log log;
        icon_machine m(r.config);
        EXPECT_EQ(m.connect(), 0);
        EXPECT_EQ(m.icons->get_flags(), akn_icon_server::initialised_flag);
        EXPECT_EQ(m.icons->get_fbs(), m.fbs);
        ASSERT_NE(m.icons->get_trampoline(), nullptr);
        ASSERT_NE(m.icons->get_trampoline()->guest_process, nullptr);
        EXPECT_EQ(m.icons->get_trampoline()->guest_process->process_name(), "AknIconServerProcess");
        EXPECT_EQ(log.count("Try reading config depth, but size of resource is not equal to 4"), r.depth_lines);
        EXPECT_EQ(log.count("Try reading config mask depth, but size of resource is not equal to 4"), r.mask_lines);
        // Room for exactly the seven 32-bit values of the configuration, so the comparison below
        // covers the whole record.
        const std::uint32_t out = m.des8(m.client, "", 28);
        EXPECT_EQ(m.send_icon(5, kernel::ipc_arg(out, fs_flags(arg_des8))), 0);
        const akn_icon_config got = m.read_record<akn_icon_config>(m.client, out);
        EXPECT_EQ(std::memcmp(&got, &r.expected, sizeof(got)), 0);
    }
}

// A failed initialisation is not a failed connect: the client gets 0 and a session, but the flags
// stay clear. Those clear flags leave the way open for the next connect to try again, which
// succeeds once the file is in place.
TEST(akn_icon_server, without_the_resource_connect_succeeds_and_a_later_one_initialises) {
    captured_log log;
    icon_machine m("");
    EXPECT_EQ(m.connect(), 0);
    EXPECT_NE(m.icons->find_session(m.client.ss->unique_id()), nullptr);
    EXPECT_EQ(log.count("Can't find akniconsrv.rsc! Initialisation failed!"), 1);
    EXPECT_EQ(m.icons->get_flags(), 0u);
    EXPECT_EQ(m.icons->get_trampoline(), nullptr);
    // The defaults until then, and a short descriptor takes the leading bytes.
    const std::uint32_t out = m.des8(m.client, "", 10);
    EXPECT_EQ(m.send_icon(5, kernel::ipc_arg(out, fs_flags(arg_des8))), 0);
    const std::string bytes = m.read8(m.client, out);
    // Ten bytes reach into the third value: 0 and 8 whole, then the lower two bytes of 4.
    const std::int32_t defaults[7] = {0, 8, 4, 8, 8, 8, 4};
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(std::memcmp(bytes.data(), defaults, 10), 0);

    m.place(drive_z, "resource/akniconsrv.rsc", "rsc/c24.rsc");
    EXPECT_EQ(m.connect(), 0);
    EXPECT_EQ(m.icons->get_flags(), akn_icon_server::initialised_flag);
    EXPECT_EQ(m.icons->config().colour_mode, 8);
    // The log covers the whole test, so a count still at 1 shows that the second connect did not
    // add the line again.
    EXPECT_EQ(log.count("Can't find akniconsrv.rsc!"), 1);
}

// Follows one entry through its life: two retrieves bring the count to 2, frees that do not match
// leave it alone, and two matching frees take it to 0, when the entry and both its bitmaps go. The
// name is compared without regard to case.
TEST(akn_icon_server, the_cache_counts_users_and_frees_both_bitmaps_with_the_last) {
    icon_machine m;
    m.place(drive_c, "resource/apps/icons.mbm", "icons.mbm");
    ASSERT_EQ(m.connect(), 0);
    const akn_icon_params p = params_of(u"C:\\Resource\\Apps\\Icons.mbm", 0, 20, 20);
    akn_icon_result first{}, second{};
    akn_icon_params written{};
    ASSERT_EQ(m.request(0, p, &first, &written), 0);
    // The server must leave the client's parameters as they were sent.
    EXPECT_EQ(std::memcmp(&written, &p, sizeof(p)), 0);
    EXPECT_EQ(first.width, 20);
    EXPECT_EQ(first.height, 20);
    EXPECT_NE(first.colour_handle, first.mask_handle);

    // Another case of the name, and other bytes at 548-555 and 560: the same entry, which keeps
    // the bytes of the request that made it.
    akn_icon_params other = params_of(u"c:\\RESOURCE\\apps\\ICONS.MBM", 0, 20, 20);
    other.unkeyed_548[3] = 9;
    other.unkeyed_560 = 77;
    ASSERT_EQ(m.retrieve(other, second), 0);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
    ASSERT_EQ(m.icons->cache().size(), 1u);
    EXPECT_EQ(m.icons->cache()[0].ref_count, 2);
    EXPECT_EQ(m.icons->cache()[0].params.unkeyed_560, 0);

    // Any key value that differs is another icon: freeing it finds nothing.
    for (std::size_t at : {520u, 524u, 536u, 540u, 544u, 556u}) {
        SCOPED_TRACE(at);
        akn_icon_params differs = p;
        // Flips the lowest bit of the first byte of one field. Had the server ignored that field
        // in its key, this free would have matched the entry and taken away a user that the later
        // counts rely on.
        reinterpret_cast<std::uint8_t *>(&differs)[at] ^= 1;
        EXPECT_EQ(m.request(1, differs), error_not_found);
    }
    EXPECT_EQ(m.request(1, params_of(u"C:\\Resource\\Apps\\Icons.mbx", 0, 20, 20)), error_not_found);

    // The free carries the other spelling and the other unkeyed bytes, yet it must still reach the
    // shared entry and lower its count from 2 to 1.
    EXPECT_EQ(m.request(1, other), 0);
    ASSERT_EQ(m.icons->cache().size(), 1u);
    ASSERT_NE(m.bitmap(first.colour_handle), nullptr);
    // After two retrieves and one free a single reference is left on each bitmap, so the next free
    // can destroy them.
    EXPECT_EQ(m.bitmap(first.colour_handle)->count, 1);
    EXPECT_EQ(m.bitmap(first.mask_handle)->count, 1);
    EXPECT_EQ(m.request(1, p), 0);
    EXPECT_TRUE(m.icons->cache().empty());
    EXPECT_EQ(m.bitmap(first.colour_handle), nullptr);
    EXPECT_EQ(m.bitmap(first.mask_handle), nullptr);
    // A free beyond the last user finds no entry and must not touch bitmaps that are already gone.
    EXPECT_EQ(m.request(1, p), error_not_found);
}

TEST(akn_icon_server, no_operations_and_unimplemented_opcodes) {
    captured_log log;
    icon_machine m;
    ASSERT_EQ(m.connect(), 0);
    // These opcodes are sent without arguments and answered with 0. Opcodes 2 and 7, in contrast,
    // are refused and each leaves a log line.
    for (const std::int32_t function : {3, 4, 6}) {
        EXPECT_EQ(m.send_icon(function), 0);
    }
    EXPECT_EQ(m.send_icon(2), error_not_supported);
    EXPECT_EQ(m.send_icon(7), error_not_supported);
    EXPECT_EQ(log.count("Unimplemented IPC opcode for AknIconServer session: 0x2"), 1);
    EXPECT_EQ(log.count("Unimplemented IPC opcode for AknIconServer session: 0x7"), 1);
    EXPECT_TRUE(m.icons->cache().empty());
}

TEST(akn_icon_server, bitmap_icons_match_a_model_of_scaling_and_packing) {
    std::ifstream list(fixtures + "/expect/bitmap.txt");
    std::string line;
    int cases = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string config, name;
        std::int32_t index = 0, w = 0, h = 0, ow = 0, oh = 0;
        std::uint32_t colour_bpp = 0, mask_bpp = 0;
        // The columns are the configuration, the index, the size asked for, the size expected, the
        // bits per pixel of colour and mask, and the base name of the two expectation files.
        fields >> config >> index >> w >> h >> ow >> oh >> colour_bpp >> mask_bpp >> name;
        SCOPED_TRACE(name);
        cases++;
        // A new machine for each case, because the configuration decides the bitmap depths and a
        // shared cache could answer a later case.
        icon_machine m(config);
        m.place(drive_c, "resource/apps/icons.mbm", "icons.mbm");
        ASSERT_EQ(m.connect(), 0);
        akn_icon_result result{};
        // A bare name, found in C:\resource\apps\.
        ASSERT_EQ(m.retrieve(params_of(u"icons.mbm", index, w, h), result), 0);
        ASSERT_EQ(result.width, ow);
        ASSERT_EQ(result.height, oh);
        const std::vector<std::uint32_t> colour = fixture_words("expect/" + name + ".colour");
        const std::vector<std::uint32_t> mask = fixture_words("expect/" + name + ".mask");
        ASSERT_EQ(colour.size(), static_cast<std::size_t>(ow * oh));
        ASSERT_EQ(mask.size(), colour.size());
        // The expectation files hold one 32-bit word per pixel whatever the bitmap's depth, so
        // colour and mask go through the same loop and `pixel_at` does the unpacking.
        for (const auto &[handle, bpp, expected] :
            {std::tuple{result.colour_handle, colour_bpp, &colour}, std::tuple{result.mask_handle, mask_bpp, &mask}}) {
            fbsbitmap *bmp = m.bitmap(handle);
            ASSERT_NE(bmp, nullptr);
            ASSERT_EQ(epoc::get_bpp_from_display_mode(bmp->bitmap->display_mode()), bpp);
            const std::uint8_t *data = bmp->bitmap->data_pointer(*m.fbs);
            int wrong = 0;
            for (int y = 0; y < oh; y++) {
                for (int x = 0; x < ow; x++) {
                    // Mismatches are added up and checked once after the loop, so a wrong bitmap
                    // gives one failure with a count and not one failure per pixel.
                    wrong += pixel_at(bmp->bitmap, data, bpp, x, y) != (*expected)[static_cast<std::size_t>(y * ow + x)];
                }
            }
            EXPECT_EQ(wrong, 0) << "of the " << bpp << "-bit bitmap";
        }
    }
    // If the list were missing or cut short, the loop would run too few times and the test would
    // pass without checking anything. The vector test has the same guard.
    EXPECT_EQ(cases, 8);
}

TEST(akn_icon_server, vector_icons_match_rsvg_convert_at_the_output_size) {
    std::ifstream list(fixtures + "/expect/vector.txt");
    std::string line;
    int cases = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name;
        std::int32_t entry = 0, w = 0, h = 0, ow = 0, oh = 0;
        fields >> entry >> w >> h >> ow >> oh >> name;
        SCOPED_TRACE(name);
        cases++;
        icon_machine m("c32");
        m.place(drive_z, "resource/apps/icons.mif", "icons.mif");
        ASSERT_EQ(m.connect(), 0);
        akn_icon_result result{};
        ASSERT_EQ(m.retrieve(params_of(u"Z:\\resource\\apps\\icons.mif", entry, w, h), result), 0);
        ASSERT_EQ(result.width, ow);
        ASSERT_EQ(result.height, oh);
        const std::vector<std::uint8_t> ref = fixture_bytes("expect/" + name + ".rgba");
        ASSERT_EQ(ref.size(), static_cast<std::size_t>(ow * oh * 4));
        fbsbitmap *colour = m.bitmap(result.colour_handle);
        fbsbitmap *mask = m.bitmap(result.mask_handle);
        ASSERT_NE(colour, nullptr);
        ASSERT_NE(mask, nullptr);
        const std::uint8_t *c = colour->bitmap->data_pointer(*m.fbs);
        const std::uint8_t *a = mask->bitmap->data_pointer(*m.fbs);
        int off = 0;
        bool drawn = false;
        for (int y = 0; y < oh; y++) {
            for (int x = 0; x < ow; x++) {
                const std::uint8_t *r = ref.data() + (y * ow + x) * 4;
                const std::uint8_t *o = c + y * colour->bitmap->byte_width + x * 4;
                // Coverage lives in the mask, one byte per pixel, and is compared with the
                // reference's alpha.
                int diff = std::abs(a[y * mask->bitmap->byte_width + x] - r[3]);
                // The colour of a nearly transparent pixel means little, so red, green and blue
                // are compared only where the reference's alpha is above 16.
                if (r[3] > 16) {
                    for (int k = 0; k < 3; k++) {
                        // The bitmap stores blue first and the reference red first, hence `2 - k`:
                        // red, channel 0, is byte 2 of the pixel.
                        diff = std::max(diff, std::abs(o[2 - k] - r[k]));
                    }
                }
                // Mode 11 has no alpha.
                diff = std::max(diff, std::abs(o[3] - 255));
                off += diff > 8;
                drawn = drawn || r[3] != 0;
            }
        }
        // A wholly transparent reference would agree with an empty mask, so each picture must have
        // at least one visible pixel.
        EXPECT_TRUE(drawn);
        // Renderers may differ slightly along edges. A pixel counts as off when a channel differs
        // by more than 8, and one pixel in 50 may be off: 11 of the 576 in a 24 x 24 icon.
        EXPECT_LE(off, ow * oh / 50);
    }
    EXPECT_EQ(cases, 9);
}

TEST(akn_icon_server, an_icon_that_cannot_be_read_gets_an_empty_mask_and_is_cached) {
    struct row {
        const char *label;
        std::u16string name;
        std::int32_t index;
        std::int32_t w;
        std::int32_t h;
        std::int32_t ow;
        std::int32_t oh;
    };
    // With no readable picture there is no natural size to fall back on, so a side asked for as 0
    // comes out as 1: 16 x 0 gives 16 x 1, and 0 x 12 gives 1 x 12. Retrieve still answers 0 in
    // each of these cases.
    const row rows[] = {
        {"missing file", u"C:\\nothing\\here.mbm", 0, 16, 16, 16, 16},
        {"entry larger than its file", u"Z:\\resource\\apps\\icons.mif", 4, 16, 0, 16, 1},
        {"index past the bitmaps", u"icons.mbm", 3, 0, 0, 1, 1},
        {"bitmap of 65535 x 65535", u"icons.mbm", 2, 0, 12, 1, 12},
        {"negative index", u"icons.mbm", -1, 16, 16, 16, 16},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        captured_log log;
        icon_machine m("c16");
        m.place(drive_z, "resource/apps/icons.mif", "icons.mif");
        m.place(drive_c, "resource/apps/icons.mbm", "icons.mbm");
        ASSERT_EQ(m.connect(), 0);
        const akn_icon_params p = params_of(r.name, r.index, r.w, r.h);
        akn_icon_result result{}, again{};
        ASSERT_EQ(m.retrieve(p, result), 0);
        EXPECT_EQ(result.width, r.ow);
        EXPECT_EQ(result.height, r.oh);
        EXPECT_EQ(log.count("AknIconServer: no renderer for icon idx " + std::to_string(r.index) + " in container"), 1);
        fbsbitmap *mask = m.bitmap(result.mask_handle);
        ASSERT_NE(mask, nullptr);
        const std::uint8_t *data = mask->bitmap->data_pointer(*m.fbs);
        const std::size_t bytes = static_cast<std::size_t>(mask->bitmap->byte_width) * r.oh;
        // The whole buffer is checked, row padding included: a mask of zeros makes the icon
        // invisible.
        EXPECT_EQ(std::count(data, data + bytes, 0), static_cast<std::ptrdiff_t>(bytes));
        ASSERT_EQ(m.retrieve(p, again), 0);
        EXPECT_EQ(std::memcmp(&result, &again, sizeof(result)), 0);
        // The failed icon is an ordinary entry, so a repeated request is answered with the same
        // handles and counted as a second user.
        EXPECT_EQ(m.icons->cache()[0].ref_count, 2);
    }
}

TEST(akn_icon_server, a_bare_name_is_looked_for_in_the_resource_folders_from_z_down) {
    icon_machine m;
    // The vector file draws at 24 x 24, the bitmap file's first entry at 10 x 10.
    m.place(drive_z, "resource/apps/pick.bin", "icons.mif");
    m.place(drive_z, "resource/pick.bin", "icons.mbm");
    m.place(drive_c, "resource/apps/pick.bin", "icons.mbm");
    m.place(drive_c, "resource/only_c.bin", "icons.mbm");
    ASSERT_EQ(m.connect(), 0);
    // Each request differs in a key value, so that none is answered from the cache.
    std::int32_t key = 0;
    // Asks for the natural size by passing 0 for both sides, so the size that comes back tells
    // which fixture was opened. A result of 1 x 1 means that no file was.
    const auto size_of = [&](const std::u16string &name) {
        akn_icon_result result{};
        akn_icon_params p = params_of(name, 0, 0, 0);
        p.key_524 = key++;
        EXPECT_EQ(m.retrieve(p, result), 0);
        return std::pair{result.width, result.height};
    };
    EXPECT_EQ(size_of(u"pick.bin"), std::pair(24, 24));
    std::filesystem::remove(m.host(drive_z, "resource/apps/pick.bin"));
    // With the first choice gone, the remaining candidates are all copies of the bitmap file. The
    // 10 x 10 therefore proves that the search goes on and ignores case, but not which copy it
    // took.
    EXPECT_EQ(size_of(u"PICK.BIN"), std::pair(10, 10));
    EXPECT_EQ(size_of(u"only_c.bin"), std::pair(10, 10));
    // A name with a folder or a drive is opened as it stands or not at all.
    EXPECT_EQ(size_of(u"resource\\only_c.bin"), std::pair(1, 1));
    // Neither form falls back to the folder search, although a bare "only_c.bin" was found a
    // moment ago.
    EXPECT_EQ(size_of(u"Z:only_c.bin"), std::pair(1, 1));
}

TEST(akn_icon_server, hostile_requests_are_refused_with_the_argument_error) {
    icon_machine m;
    m.place(drive_c, "resource/apps/icons.mbm", "icons.mbm");
    ASSERT_EQ(m.connect(), 0);
    akn_icon_params long_name = params_of(std::u16string(256, u'a'), 0, 8, 8);
    // The header announces 300 characters where the name has room for 256. Trusting it would read
    // past the name into the fields behind it.
    long_name.name_header = (3u << 28) | 300;
    akn_icon_params other_type = params_of(u"icons.mbm", 0, 8, 8);
    // The length, 9, is right for the name, so only the descriptor type, 2 where `params_of`
    // writes 3, can be the reason for the refusal.
    other_type.name_header = (2u << 28) | 9;
    akn_icon_result result{};
    for (const akn_icon_params &p : {long_name, other_type}) {
        EXPECT_EQ(m.retrieve(p, result), error_argument);
        EXPECT_EQ(m.request(1, p), error_argument);
    }
    // Missing arguments.
    EXPECT_EQ(m.send_icon(0, kernel::ipc_arg(0, 0)), error_argument);
    EXPECT_EQ(m.send_icon(1, kernel::ipc_arg(0, 0)), error_argument);
    // A name of the whole room, and one holding a NUL, are only names no file has.
    EXPECT_EQ(m.retrieve(params_of(std::u16string(256, u'b'), 0, 8, 8), result), 0);
    // The length is passed explicitly because the string would otherwise end at the NUL, after
    // "ico".
    EXPECT_EQ(m.retrieve(params_of(std::u16string(u"ico\0ns.mbm", 10), 0, 8, 8), result), 0);
    // The two names no file has are cached like other unreadable icons. The refused requests
    // before them added nothing.
    EXPECT_EQ(m.icons->cache().size(), 2u);
}

TEST(akn_icon_server, without_a_font_and_bitmap_server_retrieve_answers_no_memory) {
    captured_log log;
    // Built on the plain file machine, since `icon_machine` brings a font and bitmap server with
    // it. The resource file is still supplied, so the missing server is what makes retrieve fail.
    fs_machine plain(epoc93fp1);
    const std::filesystem::path rsc = plain.host(drive_z, "resource/akniconsrv.rsc");
    std::filesystem::create_directories(rsc.parent_path());
    std::filesystem::copy_file(fixtures + "/rsc/c32.rsc", rsc);
    auto *icons = plain.kern().create<akn_icon_server>(nullptr);
    fs_client c = plain.make_client();
    c.ss = plain.kern().create<service::session>(icons, 0);
    // The same exchange as `send_icon`, repeated here because that one belongs to `icon_machine`.
    const auto send = [&](std::int32_t function, kernel::ipc_arg args) {
        const std::uint32_t at = plain.status(c);
        EXPECT_TRUE(plain.machine->become(c.thr));
        EXPECT_EQ(c.ss->send_receive_sync(function, args, at), 0);
        icons->process_accepted_msg();
        return plain.word(c, at);
    };
    ASSERT_EQ(send(service::connect_function, kernel::ipc_arg(0x00010001, 0)), 0);
    EXPECT_EQ(icons->get_fbs(), nullptr);
    const std::uint32_t in = plain.des8_of(c, params_of(u"icons.mbm", 0, 8, 8));
    const std::uint32_t out = plain.des8_of(c, akn_icon_result{});
    EXPECT_EQ(send(0, kernel::ipc_arg(in, out, fs_flags(arg_des8, arg_des8))), error_no_memory);
    // A retrieve that fails for want of bitmaps must not leave an entry that later requests would
    // be answered from.
    EXPECT_TRUE(icons->cache().empty());
}

TEST(akn_icon_server, state_restores_configuration_flags_and_cache) {
    icon_machine m("c24");
    m.place(drive_c, "resource/apps/icons.mbm", "icons.mbm");
    ASSERT_EQ(m.connect(), 0);
    akn_icon_result result{};
    ASSERT_EQ(m.retrieve(params_of(u"icons.mbm", 0, 20, 20), result), 0);

    kernel::state_archive saved;
    m.icons->do_state(saved);

    // A server that never initialised takes it all, and finds what initialisation would. Its
    // own base part goes first: the server base's state belongs to its instance.
    auto *fresh = m.kern().create<akn_icon_server>(nullptr);
    ASSERT_EQ(fresh->get_flags(), 0u);
    // Builds an archive that `to` can load. It saves `to` itself, cuts off the tail with the
    // configuration and the flags, appends the same number of bytes from the saved server, and
    // replaces the last value, which is the cache. This relies on those two being the last bytes
    // and the cache the last value that `do_state` writes; a field saved after them would break
    // the splice.
    const auto own_base_with = [&](akn_icon_server *to, std::any cache) {
        kernel::state_archive own;
        to->do_state(own);
        constexpr std::size_t tail = sizeof(akn_icon_config) + sizeof(std::uint32_t);
        own.bytes.resize(own.bytes.size() - tail);
        own.bytes.insert(own.bytes.end(), saved.bytes.end() - tail, saved.bytes.end());
        own.values.back() = std::move(cache);
        // The same `do_state` call saves or restores depending on this flag, so it is set only
        // after the pieces are in place.
        own.loading = true;
        return own;
    };
    kernel::state_archive load = own_base_with(fresh, saved.values.back());
    fresh->do_state(load);
    EXPECT_EQ(fresh->get_flags(), akn_icon_server::initialised_flag);
    EXPECT_EQ(fresh->config().colour_mode, 8);
    ASSERT_EQ(fresh->cache().size(), 1u);
    EXPECT_EQ(std::memcmp(&fresh->cache()[0].result, &result, sizeof(result)), 0);
    // The bitmap server and the guest process are not handed over by the test: the restored server
    // has to find or make them itself.
    EXPECT_EQ(fresh->get_fbs(), m.fbs);
    EXPECT_NE(fresh->get_trampoline(), nullptr);

    // Another kind of value where the cache belongs fails the restore and keeps the rest.
    auto *other = m.kern().create<akn_icon_server>(nullptr);
    kernel::state_archive wrong = own_base_with(other, std::any(42));
    EXPECT_THROW(other->do_state(wrong), std::bad_any_cast);
    EXPECT_EQ(other->get_flags(), 0u);
    EXPECT_EQ(other->config().colour_mode, 8);
    EXPECT_EQ(other->config().mask_mode, 4);
    // This is the telling check. The colour mode is 8 both in the saved configuration and by
    // default, but the saved first value is 0x2a, so a 0 here shows that no part of the
    // configuration was taken before the throw.
    EXPECT_EQ(other->config().first_byte, 0);
    EXPECT_TRUE(other->cache().empty());
}

TEST(akn_icon_server, the_bootstrap_makes_it) {
    EXPECT_TRUE(service::default_server_factories()[service::server_kind::akn_icon]);
}

// Vector icons whose drawing would cost far more than their bytes (the icon fixtures' hostile
// documents) are not drawn at 256 x 256, each with one log line; a chain of 1,000 uses, which
// overflows the host stack inside librsvg, among them. Those whose cost lay in what the renderer
// would bring in from elsewhere (an XInclude, an entity of markup, a file) are drawn without it.
TEST(akn_icon_render, vector_icons_past_the_draw_budget_are_not_drawn) {
    const std::string hostile = std::string(ULMARO_TEST_ICON_DIR) + "/hostile/";
    const auto text_of = [&](const std::string &name) {
        const std::vector<std::uint8_t> bytes = read_host_file(hostile + name + ".svg");
        return std::string(bytes.begin(), bytes.end());
    };
    // Each document is asked for at the same size and must leave no pixels behind. Exactly one log
    // line per document means that it is turned down once and not tried again.
    for (const char *name : {"turbulence", "use_fanout", "use_chain", "masks", "tiny_tiles", "big_tile", "text_flood",
             "crossing_edges", "crossing_edges_far", "crossing_edges_stray", "markers", "stops", "displacement",
             "big_image", "font_families", "text_chunks", "nth_child", "sibling_walk"}) {
        SCOPED_TRACE(name);
        captured_log log;
        const service::icon_image image = service::render_svg_icon(text_of(name), {100, 100}, 256, 256);
        EXPECT_FALSE(image.rendered);
        EXPECT_TRUE(image.rgba.empty());
        EXPECT_EQ(log.count("A vector picture "), 1) << log.text();
        EXPECT_EQ(log.count(" is not drawn"), 1) << log.text();
    }
    // Drawn as the document itself draws: a blue square at the top left, nothing else.
    for (const char *name : {"include", "entity", "external"}) {
        SCOPED_TRACE(name);
        const service::icon_image image = service::render_svg_icon(text_of(name), {100, 100}, 256, 256);
        ASSERT_TRUE(image.rendered);
        ASSERT_EQ(image.rgba.size(), std::size_t{256} * 256 * 4);
        const auto pixel = [&](int x, int y) {
            const std::uint8_t *p = image.rgba.data() + (static_cast<std::size_t>(y) * 256 + x) * 4;
            return std::vector<std::uint8_t>(p, p + 4);
        };
        // The pixels are in red, green, blue, alpha order: opaque blue inside the square, and
        // fully transparent at (200, 200), where content brought in from elsewhere would have no
        // business.
        EXPECT_EQ(pixel(10, 10), (std::vector<std::uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(pixel(200, 200), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
    // A style sheet's import is refused as read.
    captured_log log;
    EXPECT_FALSE(service::render_svg_icon(text_of("import"), {100, 100}, 256, 256).rendered);
    EXPECT_EQ(log.count("is not drawn: a style sheet holds an at-rule or an escape"), 1) << log.text();
}

TEST(akn_icon_render, output_size_rule) {
    struct row {
        service::icon_size natural;
        std::int32_t w;
        std::int32_t h;
        service::icon_size out;
    };
    // One side given scales the other: 48 wide from 24 x 12 gives 48 * 12 / 24 = 24. Both sides
    // given are used as they are, even if the shape changes. The 5000 and -3 count as not given,
    // so the natural size stands. Results are kept between 1 and 4096: 10 * 1 / 100 rises to 1,
    // and 4096 * 4000 / 3 drops to 4096.
    const row rows[] = {
        {{24, 12}, 48, 0, {48, 24}},
        {{24, 12}, 0, 6, {12, 6}},
        {{24, 12}, 0, 0, {24, 12}},
        {{24, 12}, 7, 9, {7, 9}},
        {{24, 12}, 5000, -3, {24, 12}},
        {{100, 1}, 10, 0, {10, 1}},
        {{1, 5000}, 0, 0, {1, 4096}},
        {{3, 4000}, 4096, 0, {4096, 4096}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.natural.width << "x" << r.natural.height << " at " << r.w << "," << r.h);
        EXPECT_EQ(service::icon_output_size(r.natural, r.w, r.h), r.out);
    }
}

} // namespace
} // namespace ulmaro::test

// The MTM registry over group files of the tests' writer: installing once whatever the case,
// the names refused and taken, the registry file and its reload, component look-ups, and the
// component list a client reads on each OS version.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/chunkyseri.h"
#include "msv_fixture.h"
#include "services/msv/registry.h"
#include "support/captured_log.h"
#include "support/command_output.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;

namespace {

constexpr std::uint32_t sms_mtm = 0x1000102C;
constexpr std::uint32_t client_component = 0x10003C60;

struct MtmRegistry : ::testing::Test {
    test::msv_drives drives{"registry"};

    // The writer's group file at a C: path.
    common::guest_path place(const std::string &fixture, const std::u16string &guest) {
        const common::guest_path path(guest);
        drives.io.make_dirs(path.file_directory());
        std::filesystem::copy_file(std::filesystem::path(ULMARO_TEST_MSV_DIR) / "mtm" / fixture,
            drives.host_of(path.file_directory()) + "/" + common::guest_path(path.filename()).string());
        return path;
    }
    std::string registry_file(const mtm_registry &registry) {
        std::ifstream in(drives.host_of(registry.file_path()), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

std::string record(const std::string &text) {
    std::uint64_t length = text.size();
    return std::string(reinterpret_cast<const char *>(&length), 8) + text;
}

TEST_F(MtmRegistry, InstallsEachGroupFileOnceAndKeepsTheList) {
    const auto sms = place("sms.rsc", u"C:\\Resource\\Messaging\\Mtm\\smsmtm.rsc");
    const auto fax = place("fax.rsc", u"C:\\Resource\\Messaging\\Mtm\\fax.R01");
    place("fax.rsc", u"C:\\Resource\\Messaging\\Mtm\\fax.txt");
    mtm_registry registry(drives.io);
    test::captured_log log;
    EXPECT_TRUE(registry.install_group(sms));
    EXPECT_FALSE(registry.install_group(common::guest_path(u"c:/resource/messaging/mtm/SMSMTM.RSC")));
    EXPECT_TRUE(log.text().empty()) << log.text();
    EXPECT_FALSE(registry.install_group(common::guest_path(u"C:\\Resource\\Messaging\\Mtm\\fax.txt")));
    EXPECT_TRUE(log.has("Unable to install MTM group due to unrecognised file C:\\Resource\\Messaging\\Mtm\\fax.txt"));
    EXPECT_FALSE(registry.install_group(common::guest_path(u"C:\\Resource\\Messaging\\Mtm\\none.rsc")));
    EXPECT_TRUE(log.has("Unable to install MTM group due to file being corrupted C:\\Resource\\Messaging\\Mtm\\none.rsc"));
    EXPECT_TRUE(registry.install_group(fax));
    ASSERT_EQ(registry.groups().size(), 2u);

    const mtm_group &group = registry.groups()[0];
    EXPECT_EQ(group.mtm_uid, sms_mtm);
    EXPECT_EQ(group.technology_type_uid, 0x1000102Du);
    EXPECT_EQ(group.capabilities_present, 1);
    EXPECT_EQ(group.capability1, 0x11);
    EXPECT_EQ(group.capability2, 0x22);
    ASSERT_EQ(group.components.size(), 2u);
    EXPECT_EQ(group.components[0].name, u"SMS server MTM");
    EXPECT_EQ(registry.groups()[1].capabilities_present, 0);
    EXPECT_EQ(registry.get_components(client_component).size(), 2u) << "the client components of both groups";
    ASSERT_TRUE(registry.find_group(0x10000F81));
    EXPECT_EQ(registry.find_group(0x10000F81)->second, 1u);

    const mtm_component *server = registry.query_mtm_component(mtm_dll_uid, 0x10003C5F, mtm_file_component_uid);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->file_path.text(), u"z:\\sys\\bin\\smss.dll");
    EXPECT_EQ(registry.query_mtm_component(mtm_dll_uid, client_component, 0x10000F83)->group_index, 1u);
    EXPECT_EQ(registry.query_mtm_component(0x1234, client_component, 0x10000F83), nullptr);
    EXPECT_TRUE(log.has("UID1 is not DLL magic (real value: 0x1234)"));

    const std::string listed = record("C:\\Resource\\Messaging\\Mtm\\smsmtm.rsc") +
        record("C:\\Resource\\Messaging\\Mtm\\fax.R01");
    EXPECT_EQ(registry_file(registry), listed);

    mtm_registry again(drives.io);
    again.load();
    ASSERT_EQ(again.groups().size(), 2u);
    EXPECT_EQ(again.groups()[1].mtm_uid, 0x10000F81u);
    EXPECT_EQ(registry_file(again), listed);
}

TEST_F(MtmRegistry, DamagedFilesKeepWhatTheyHold) {
    const auto sms = place("sms.rsc", u"C:\\mtm\\sms.rsc");
    const auto empty = place("empty.rsc", u"C:\\mtm\\empty.rsc");
    mtm_registry registry(drives.io);
    EXPECT_TRUE(registry.install_group(empty));
    ASSERT_EQ(registry.groups().size(), 1u);
    EXPECT_EQ(registry.groups()[0].mtm_uid, 0u);
    EXPECT_TRUE(registry.groups()[0].components.empty());

    // A second record claims more bytes than the file holds: the first is still installed.
    std::ofstream(drives.host_of(registry.file_path()), std::ios::binary)
        << record("C:\\mtm\\sms.rsc") << std::string("\xFF\xFF\xFF\x7F\0\0\0\0C:", 10);
    mtm_registry reloaded(drives.io);
    reloaded.load();
    ASSERT_EQ(reloaded.installed_paths().size(), 1u);
    EXPECT_EQ(reloaded.installed_paths()[0], sms);
}

TEST_F(MtmRegistry, ComponentListSizesByVersion) {
    mtm_registry registry(drives.io);
    registry.install_group(place("sms.rsc", u"C:\\mtm\\sms.rsc"));
    struct sized {
        epocver version;
        std::size_t per_component;
    };
    for (const sized s : {sized{static_cast<epocver>(1), 136}, sized{static_cast<epocver>(4), 136},
             sized{epoc80, 148}, sized{epoc81a, 148}}) {
        std::vector<std::uint8_t> out(1024);
        common::chunkyseri seri(out.data(), out.size(), common::chunkyseri_mode::writing);
        write_mtm_components(seri, registry, 0x10003C5F, s.version);
        EXPECT_EQ(seri.used_size(), 4 + s.per_component) << s.version;
        std::uint32_t words[4] = {};
        std::memcpy(words, out.data(), sizeof(words));
        EXPECT_EQ(words[0], 1u);
        EXPECT_EQ(words[1], sms_mtm);
        EXPECT_EQ(words[3], 0x30000000u + 14) << "the name's buffer descriptor";
        std::uint32_t tail[5] = {};
        std::memcpy(tail, out.data() + 4 + 16 + 100, sizeof(tail));
        EXPECT_EQ(tail[0], mtm_dll_uid);
        EXPECT_EQ(tail[3], 2u);
        EXPECT_EQ(tail[4], 0x020304u) << "w2, w3 and w4 packed";
    }
    std::vector<std::uint8_t> out(64);
    common::chunkyseri none(out.data(), out.size(), common::chunkyseri_mode::writing);
    write_mtm_components(none, registry, 0x4242, epoc94);
    EXPECT_EQ(none.used_size(), 4u);
}

TEST_F(MtmRegistry, SecondGenerationNamesAreCompressedText) {
    mtm_registry registry(drives.io);
    registry.install_group(place("fax.rsc", u"C:\\mtm\\fax.rsc"));
    std::vector<std::uint8_t> out(256);
    common::chunkyseri seri(out.data(), out.size(), common::chunkyseri_mode::writing);
    write_mtm_components(seri, registry, client_component, epoc94);
    out.resize(static_cast<std::size_t>(seri.used_size()));
    // The name follows the count and the two group UIDs as a compact count of twice its length
    // (one byte, doubled), then the compressed text; the capability bytes and the DLL UID come next.
    const std::u16string name = registry.groups()[0].components[0].name;
    ASSERT_EQ(name.size(), 15u);
    EXPECT_EQ(out[12], name.size() * 4);
    const std::uint8_t dll[4] = {0x79, 0x00, 0x00, 0x10};
    const auto at = std::search(out.begin() + 13, out.end(), std::begin(dll), std::end(dll));
    ASSERT_NE(at, out.end());
    const std::string compressed(out.begin() + 13, at - 3);
    const std::filesystem::path file = drives.root() / "name.scsu";
    std::ofstream(file, std::ios::binary) << compressed;
    EXPECT_EQ(test::command_output(std::string(ULMARO_UCONV) + " -f SCSU -t UTF-8 " + test::shell_quoted(file.string())),
        "\xD0\xA4\xD0\xB0\xD0\xBA\xD1\x81-\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82 MTM");
    EXPECT_LT(compressed.size(), name.size() * 2) << "one byte a letter once the window is Cyrillic";
}

} // namespace

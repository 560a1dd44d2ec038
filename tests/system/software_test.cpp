/*
 * Lays out small device dumps on disk and checks what the loader's detection functions conclude
 * from them: the Symbian version, the product strings and the machine UID in the HAL library. The
 * table tests build a fresh dump for each row, start a log capture, call the loader with the
 * dump's root and compare the result with the row. Further tests call one detection step directly
 * or compare the log itself. The rows share no state, so one can be added or removed without
 * touching the others.
 */
#include "system/software.h"

#include "system_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::system_test;

namespace {

using file_set = std::map<std::string, std::string>;

// A dump laid out from the files (path below the root, with '/' separators) in a fresh folder.
struct dump {
    test::scratch_dir dir;
    explicit dump(const file_set &files)
        : dir("dump") {
        // The map walks its paths in sorted order, so the order in which a row lists its files has
        // no effect on the order they are created in.
        for (const auto &[path, bytes] : files) {
            // A path ending in '/' becomes a folder and its bytes are ignored, which lets a row
            // place a folder where a file name is expected. The path must not be empty, since
            // back() on an empty string is undefined.
            if (path.back() == '/') {
                std::filesystem::create_directories(dir.path / path);
            } else {
                put_file(dir.path / path, bytes);
            }
        }
    }
    std::string root() const { return dir.path.string(); }
};

// The values go in as text exactly as given, so a row can pass forms such as "0x9" or "265". Lines
// end in CRLF, so the reader has to cope with the carriage return after each value.
std::string platform_txt(const std::string &major, const std::string &minor) {
    return "SymbianOSMajorVersion = " + major + "\r\nSymbianOSMinorVersion = " + minor + "\r\n";
}

// A HAL library with the machine UID 48 bytes after the marker, padded after the UID.
std::string hal_dll(std::uint32_t uid, std::size_t padding_after = 16) {
    // Filler before the marker, so that it has to be searched for and is not at offset 0.
    std::string bytes(100, '\x11');
    // The length 28 is given explicitly because the literal holds zero bytes; without it the
    // string would stop after the first byte. It counts 4 leading bytes, 11 characters of two
    // bytes each and a two-byte terminator.
    bytes += std::string("\x0B\x00\x00\x00H\0A\0L\0-\0U\0s\0e\0r\0H\0a\0l\0\0\0", 28);
    // The 48 bytes are counted from the start of the marker: 28 of marker plus these 20.
    bytes += std::string(20, '\x22');
    // The UID is stored low byte first: 0x20002D81 becomes 81 2D 00 20.
    for (int i = 0; i < 4; i++) {
        bytes += static_cast<char>((uid >> (8 * i)) & 0xFF);
    }
    return bytes + std::string(padding_after, '\x33');
}

TEST(detection, os_version_rules) {
    struct row {
        const char *what;
        file_set files;
        epocver expected;
        std::vector<std::string> messages = {};
    };
    const std::string p94 = platform_txt("9", "4");
    // Some rows hold competing evidence to fix the precedence: the first has both a UIQ package
    // and a 9.4 platform.txt, and the package wins. Several paths differ in letter case to show
    // that names match regardless of it. In the row with 265 the number is 0x109, whose low byte
    // is 9. A bare "v3" counts as 3.0, while a version 4.0 package decides nothing, so the rows
    // that use it move on to the series 80 package or the default.
    const std::vector<row> rows = {
        {"uiq 2.1 first", {{"System/Install/UIQ21Platform.sis", ""}, {"resource/versions/platform.txt", p94}}, epoc70},
        {"uiq 3", {{"system/install/uiq30platform.sis", ""}}, epoc91},
        {"series 90 1.0", {{"system/install/series90v10.sis", ""}}, epoc7},
        {"series 90 1.1", {{"system/install/series90v11.sis", ""}}, epoc7},
        {"9.5 hex major", {{"resource/versions/platform.txt", platform_txt("0x9", "5")}}, epoc95},
        {"9.2", {{"resource/versions/platform.txt", platform_txt("9", "2")}}, epoc94},
        {"9.1 from 265", {{"resource/versions/platform.txt", platform_txt("265", "1")}}, epoc91},
        {"5.x", {{"resource/versions/platform.txt", platform_txt("5", "0")}}, epocu6},
        {"6.x", {{"Resource/Versions/Platform.txt", platform_txt("6", "1")}}, epoc6},
        {"10.1", {{"resource/versions/platform.txt", platform_txt("101", "1")}}, epoc100},
        {"unknown major", {{"resource/versions/platform.txt", platform_txt("7", "0")}}, epoc94,
            {"Unsupport Symbian version 7, will default to 9.4"}},
        {"minor missing",
            {{"resource/versions/platform.txt", "SymbianOSMajorVersion = 9\r\n"},
                {"system/install/series60v3.1.sis", ""}},
            epoc94,
            {"Symbian platform.txt found, but one of two needed nodes weren't present",
                "SymbianOSMajorVersion and SymbianOSMinorVersion. Report to developers for investigation."}},
        {"9.3 feature pack 1",
            {{"resource/versions/platform.txt", platform_txt("9", "3")}, {"system/install/series60v3.1.sis", ""}},
            epoc93fp1},
        {"9.3 newer package",
            {{"resource/versions/platform.txt", platform_txt("9", "3")}, {"system/install/series60v5.0.sis", ""}},
            epoc93fp2},
        {"9.3 alone", {{"resource/versions/platform.txt", platform_txt("9", "3")}}, epoc93fp2},
        {"series 60 highest wins",
            {{"system/install/series60v2.8.sis", ""}, {"system/install/series60v2.6.sis", ""}}, epoc81a,
            {"First method determining Symbian version failed, second one begins"}},
        {"series 60 2.9", {{"system/install/series60v2.9.sis", ""}, {"system/install/series60v0.9.sis", ""}}, epoc81b},
        {"series 60 3.0 from 3", {{"system/install/Series60v3.sis", ""}}, epoc91},
        {"series 60 5.2", {{"system/install/series60v5.2.sis", ""}}, epoc95},
        {"series 60 5.3", {{"system/install/series60v5.3.sis", ""}}, epoc100},
        {"series 60 1.2", {{"system/install/series60v1.2.sis", ""}}, epoc6},
        {"series 60 folder ignored", {{"system/install/series60v3.2.sis/", ""}, {"system/install/series80v10.sis", ""}},
            epoc6},
        {"series 80 2.0",
            {{"system/install/series60v4.0.sis", ""}, {"system/install/series80v20.sis", ""}}, epoc7},
        {"nothing", {{"system/install/series60v4.0.sis", ""}}, epoc94,
            {"Second method determining Symbian version failed! Default version is 9.4!",
                "You can manually edit the Symbian version in devices.yml after this device successfully installed.",
                "Contact the developer to help improve the automation this process"}},
    };
    for (const row &r : rows) {
        dump d(r.files);
        // The capture has to exist before the call in the next statement, or the messages would be
        // missed.
        test::captured_log log;
        EXPECT_EQ(loader::determine_symbian_version(d.root()), r.expected) << r.what;
        // Only the presence of each listed message is checked; their order and any additional
        // messages do not matter here.
        for (const std::string &m : r.messages) {
            EXPECT_TRUE(log.has(m)) << r.what << ": " << m << "\n" << log.text();
        }
    }
}

TEST(detection, platform_sis_names) {
    dump none({{"system/install/series60v4.0.sis", ""}, {"system/install/series60vx", ""}});
    // The starting value shows whether a failed call leaves the output argument alone: it must
    // still be epoc6 after the false return.
    epocver version = epoc6;
    EXPECT_FALSE(loader::determine_symbian_version_from_platform_sis(none.root(), version));
    EXPECT_EQ(version, epoc6);
    // Two valid packages: 3.0 beats 2.0, giving epoc91.
    dump two({{"system/install/series60v3.0.sis", ""}, {"system/install/series60v2.0.sis", ""}});
    EXPECT_TRUE(loader::determine_symbian_version_from_platform_sis(two.root(), version));
    EXPECT_EQ(version, epoc91);
}

// The defaults are markers that no successful row expects, so a failed detection that overwrites a
// string is noticed. The rows fill the members by position, so their order matters.
struct product {
    std::string manufacturer = "m0";
    std::string code = "c0";
    std::string model = "n0";
    bool found = false;
};

// The strings are handed over with their marker values and changed in place by the loader.
product detect(const dump &d) {
    product p;
    p.found = loader::determine_product(d.root(), p.manufacturer, p.code, p.model);
    return p;
}

TEST(detection, product_rules) {
    struct row {
        const char *what;
        file_set files;
        product expected;
    };
    // The "\\n" here is a backslash and the letter n, not a line break, so the four pieces share
    // one physical line. The first piece is the model when there is no model.txt, the third the
    // code and the fourth the manufacturer. The real second line must be ignored.
    const std::string sw_line = "V 20.0.016\\n28-09-07\\nRM-235\\n(c) Nokia\r\nsecond line\r\n";
    // 'P', 990, 'i' and a low nibble that does not count.
    const std::uint32_t p990i = ('P' << 24) | (990 << 12) | ('i' << 4) | 0xF;
    // The uiq 3 word carries a letter in the top byte, a number from bit 12 up and a suffix
    // character from bit 4 up; 0x2E is '.', not a letter, so that row gets no suffix. When key 4
    // appears twice the first one counts. With three pieces in langsw.txt the manufacturer becomes
    // "Unknown", and characters such as ':' and '*' are dropped from the code, leaving "RM1".
    // Failing rows expect the marker strings back.
    const std::vector<row> rows = {
        {"p90x with a P900 HAL",
            {{"system/install/SonyEricssonP90xPlatform.sis", ""}, {"system/libs/hal.dll", hal_dll(0x101FB2AE)}},
            {"Sony Ericsson", "P900", "Sony Ericsson P900", true}},
        {"p90x with a P800 HAL in sys/bin",
            {{"system/install/sonyericssonp90xplatform.sis", ""}, {"sys/bin/HAL.DLL", hal_dll(0x101F408B)}},
            {"Sony Ericsson", "P800", "Sony Ericsson P800", true}},
        {"p90x without a HAL", {{"system/install/sonyericssonp90xplatform.sis", ""}},
            {"Sony Ericsson", "P90x", "Sony Ericsson P90x", true}},
        {"uiq 3",
            {{"system/install/uiq30platform.sis", ""},
                {"resource/apps/productinfo.ini",
                    "x=1\n3=7\n4=" + std::to_string(p990i) + "\n4=" + std::to_string('Q' << 24) + "\n"}},
            {"Sony Ericsson", "P990i", "Sony Ericsson P990i", true}},
        {"uiq 3 without a letter suffix",
            {{"system/install/uiq30platform.sis", ""},
                {"resource/apps/productinfo.ini", "4=" + std::to_string(('M' << 24) | (600 << 12) | (0x2E << 4)) + "\n"}},
            {"Sony Ericsson", "M600", "Sony Ericsson M600", true}},
        {"uiq 3 word without a letter falls to product.txt",
            {{"system/install/uiq30platform.sis", ""}, {"resource/apps/productinfo.ini", "4=12\n"},
                {"resource/versions/product.txt", "Manufacturer=Sony Ericsson\nProduct=W950\nModel=W950i phone\n"}},
            {"Sony Ericsson", "W950", "W950i phone", true}},
        {"product.txt",
            {{"Resource/Versions/Product.TXT", "Manufacturer=Nokia\r\nProduct=RM-51\r\nModel=Nokia 6630\r\n"}},
            {"Nokia", "RM-51", "Nokia 6630", true}},
        {"sw.txt with model.txt",
            {{"resource/versions/sw.txt", sw_line}, {"resource/versions/model.txt", "Nokia N95\r\nx\r\n"}},
            {"(c) Nokia", "RM-235", "Nokia N95", true}},
        {"sw.txt as UTF-16 without model.txt", {{"resource/versions/sw.txt", utf16le_with_bom(sw_line)}},
            {"(c) Nokia", "RM-235", "V 20.0.016", true}},
        {"langsw.txt in system/versions, code cleaned, three pieces",
            {{"system/versions/sw.txt", "x"}, {"system/versions/langsw.txt", "V 1\\nd\\n<RM:*1?>|\"/\r"}},
            {"Unknown", "RM1", "V 1", true}},
        {"sw.txt with two pieces fails", {{"resource/versions/sw.txt", "V 1\\nRM-1\n"}}, {"m0", "c0", "n0", false}},
        {"dev9300.sis", {{"system/install/dev9300.sis", ""}, {"system/install/devx", ""}},
            {"Nokia", "RAE-6", "Nokia 9300", true}},
        {"dev9500.sis alone", {{"system/install/dev9500.sis", ""}}, {"m0", "c0", "n0", false}},
    };
    for (const row &r : rows) {
        dump d(r.files);
        // Captured only so that its text can be shown when a row fails.
        test::captured_log log;
        const product p = detect(d);
        EXPECT_EQ(p.found, r.expected.found) << r.what << "\n" << log.text();
        EXPECT_EQ(p.manufacturer, r.expected.manufacturer) << r.what;
        EXPECT_EQ(p.code, r.expected.code) << r.what;
        EXPECT_EQ(p.model, r.expected.model) << r.what;
    }
}

TEST(detection, product_messages) {
    dump d(file_set{{"system/install/dev9500.sis", ""}});
    // Opened after the dump is laid out, so the list holds only what detection logs.
    test::captured_log log(true);
    detect(d);
    // The whole list is compared, so the level, the order and the number of messages all count,
    // unlike in the version table. It follows the three methods as each gives up in turn.
    EXPECT_EQ(log.messages(), std::vector<std::string>({
                                  "error|Failed to load the file.",
                                  "warning|First method of determining product info failed, start the second one.",
                                  "error|Second method of determining product info failed! Start the third one",
                                  "error|Unable to extract symbian device from SIS skimming method! No file found in "
                                  "system/install with the dev*.sis file name format!",
                                  "error|Third method of determining product info failed! End product info scanning",
                              }));
}

TEST(detection, machine_uid_from_hal) {
    // With no padding the UID is the last four bytes of the file, at offsets 148 to 151 of 152,
    // the tightest layout that must still be read.
    dump found(file_set{{"sys/bin/hal.dll", hal_dll(0x20002D81, 0)}});
    EXPECT_EQ(loader::get_machine_uid_from_hal_dll(found.root()), 0x20002D81u);
    // A marker too close to the end in the first library: the second one is read.
    std::string short_one = hal_dll(0x1234, 0);
    // Cutting one byte leaves 151, so only three of the UID's four bytes remain and the library
    // must be passed over, not read in part.
    short_one.pop_back();
    dump fallback({{"system/libs/hal.dll", short_one}, {"sys/bin/hal.dll", hal_dll(0x101FB2AE)}});
    EXPECT_EQ(loader::get_machine_uid_from_hal_dll(fallback.root()), 0x101FB2AEu);
    // One library is empty and the other has no marker, so both candidates fail and the result is
    // 0 with an error in the log.
    dump none({{"system/libs/hal.dll", ""}, {"sys/bin/hal.dll", "no marker here"}});
    test::captured_log log;
    EXPECT_EQ(loader::get_machine_uid_from_hal_dll(none.root()), 0u);
    EXPECT_TRUE(log.has("Unable to read the machine UID from this dump's HAL library"));
}

} // namespace

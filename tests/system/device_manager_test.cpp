/*
 * Checks how a device_manager keeps its list of devices in step with the devices file and the
 * device folders on disk. A test makes a data_folder, puts file text into it and builds a manager
 * over the folder's configuration; construction already loads the devices file, so whatever a load
 * should see has to be written first. Results are read from the device list, from the files left
 * on disk and from the captured log. The last test needs no manager and works on bare device
 * objects.
 */
#include "system/device_manager.h"

#include "system_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::system_test;
namespace fs = std::filesystem;

namespace {

// The code goes into the path as given, while the manager looks in lower-case folders, so callers
// pass "rm-51" even for a device added as "RM-51".
void put_languages(const data_folder &data, const std::string &code, const std::string &bytes, bool eka2 = true) {
    put_file(data / ("drives/z/" + code + (eka2 ? "/resource/bootdata/languages.txt" : "/system/bootdata/languages.txt")),
        bytes);
}

// devices.yml as Python's YAML reader sees it: one line per device with its keys in order.
std::string read_back_with_python(const data_folder &data, int *status) {
    // Printing each value with its type tells the number 0 from the string '0' and a real boolean
    // from a word. The first line names the type of the whole document, which tells an empty map
    // from an empty file.
    return run_python(R"(
import sys, yaml
doc = yaml.safe_load(open(sys.argv[1]))
print(type(doc).__name__)
for code, fields in doc.items():
    print(code, [(k, v, type(v).__name__) for k, v in fields.items()])
)",
        (data / devices_file_name).string(), status);
}

TEST(device_manager, devices_file_round_trip) {
    data_folder data("devices_round_trip");
    put_languages(data, "rm-51", "01,d\r\n02\r\n03\r\n", false);
    {
        device_manager devices(&data.conf);
        EXPECT_TRUE(devices.devices.empty());
        ASSERT_EQ(devices.add_new_device("RM-51", "Nokia 6630", "Nokia", epoc81a, 0x10200F97, false), device_added);
        // The quotes, the colon and the " #" would change the meaning of unquoted YAML, so they
        // must come back unharmed. The uid lies above the signed 32-bit range: 0xFFFFFFF0 has to
        // be written as 4294967280, not as a negative number.
        ASSERT_EQ(devices.add_new_device("rae-6", "Nokia \"9300\": x", "Nokia # y", epoc7, 0xFFFFFFF0u, true),
            device_added);
        ASSERT_EQ(devices.add_new_device("P900", "Sony Ericsson P900", "Sony Ericsson", epoc70, 0, false), device_added);
        // Saving still writes a marked device, with the extra pending-deletion key the other two
        // lack; it is the next load that drops it.
        devices.devices[2].pending_deletion = true;
        devices.save_devices();
    }
    int status = -1;
    const std::string seen = read_back_with_python(data, &status);
    ASSERT_EQ(status, 0) << seen;
    EXPECT_EQ(seen,
        "dict\n"
        "RM-51 [('platver', 'epoc81a', 'str'), ('manufacturer', 'Nokia', 'str'), ('firmcode', 'RM-51', 'str'), "
        "('model', 'Nokia 6630', 'str'), ('machine-uid', 270536599, 'int'), ('isolated-drives', False, 'bool')]\n"
        "rae-6 [('platver', 'epoc7', 'str'), ('manufacturer', 'Nokia # y', 'str'), ('firmcode', 'rae-6', 'str'), "
        "('model', 'Nokia \"9300\": x', 'str'), ('machine-uid', 4294967280, 'int'), ('isolated-drives', True, 'bool')]\n"
        "P900 [('platver', 'epoc70', 'str'), ('manufacturer', 'Sony Ericsson', 'str'), ('firmcode', 'P900', 'str'), "
        "('model', 'Sony Ericsson P900', 'str'), ('machine-uid', 0, 'int'), ('isolated-drives', False, 'bool'), "
        "('pending-deletion', True, 'bool')]\n");

    // Loading it again keeps the first two as they were, languages read anew, and drops the third.
    device_manager again(&data.conf);
    // Three entries were written and two remain, because the load carried out the deletion of
    // P900.
    ASSERT_EQ(again.devices.size(), 2u);
    const device &first = again.devices[0];
    EXPECT_EQ(first.firmware_code, "RM-51");
    EXPECT_EQ(first.model, "Nokia 6630");
    EXPECT_EQ(first.platform_version, epoc81a);
    EXPECT_EQ(first.machine_uid, 0x10200F97u);
    EXPECT_EQ(first.languages, std::vector<std::int32_t>({1, 2, 3}));
    EXPECT_EQ(first.default_language_code, 1);
    const device &second = again.devices[1];
    EXPECT_EQ(second.model, "Nokia \"9300\": x");
    EXPECT_EQ(second.manufacturer, "Nokia # y");
    EXPECT_EQ(second.machine_uid, 0xFFFFFFF0u);
    EXPECT_TRUE(second.isolated_drives);
    EXPECT_TRUE(fs::is_directory(data / "drives/rae-6"));
    // No languages file was put down for rae-6, so it gets the fallback of language 1 alone.
    EXPECT_EQ(second.languages, std::vector<std::int32_t>({1}));
    EXPECT_EQ(again.get("P900"), nullptr);
}

TEST(device_manager, missing_empty_and_unparsable_files) {
    data_folder data("devices_files");
    {
        test::captured_log log;
        device_manager devices(&data.conf);
        EXPECT_EQ(log.count("No devices file at "), 1);
        // A missing file is reported but not created by loading.
        EXPECT_FALSE(fs::exists(data / devices_file_name));
    }
    put_file(data / devices_file_name, "");
    {
        device_manager devices(&data.conf);
        EXPECT_TRUE(devices.devices.empty());
        int status = -1;
        // PyYAML reads an empty file as None, which would print "NoneType"; "dict" shows that the
        // load replaced the empty file with an empty map.
        EXPECT_EQ(read_back_with_python(data, &status), "dict\n");
    }
    // Neither a file that does not parse nor one that is not a map is rewritten.
    for (const std::string bad : {"rm-1: [unclosed\n", "- rm-1\n- rm-2\n"}) {
        put_file(data / devices_file_name, bad);
        device_manager devices(&data.conf);
        EXPECT_TRUE(devices.devices.empty());
        EXPECT_EQ(file_text(data / devices_file_name), bad);
    }
}

TEST(device_manager, entries_that_cannot_be_read_are_skipped) {
    data_folder data("devices_malformed");
    // Seven entries, one of which survives. Four cannot be read: a key that is a list, a missing
    // model, a value that is no map, and a platver that is a list. One code is refused as a folder
    // name, and the second rm-1 loses to the first.
    put_file(data / devices_file_name,
        "[a, b]: {platver: epoc94, manufacturer: M, model: X}\n"
        "no-model: {platver: epoc94, manufacturer: M}\n"
        "scalar-value: 12\n"
        "nested: {platver: [epoc94], manufacturer: M, model: X}\n"
        "rm-1: {platver: epoc80, manufacturer: Nokia, model: '7610'}\n"
        "../escape: {platver: epoc94, manufacturer: M, model: X}\n"
        "rm-1: {platver: epoc94, manufacturer: Other, model: Other}\n");
    test::captured_log log;
    device_manager devices(&data.conf);
    ASSERT_EQ(devices.devices.size(), 1u);
    EXPECT_EQ(devices.devices[0].firmware_code, "rm-1");
    EXPECT_EQ(devices.devices[0].model, "7610");
    // The entry gives no machine-uid, so this value was found from the firmware code.
    EXPECT_EQ(devices.devices[0].machine_uid, 0x101FBB55u);
    EXPECT_EQ(log.count("which cannot be read"), 4);
    EXPECT_TRUE(log.has("Device already installed (rm-1)!"));
    EXPECT_EQ(log.count("cannot name a folder (../escape)"), 1);
}

TEST(device_manager, machine_uid_and_flags_as_read) {
    data_folder data("devices_values");
    // A uid that is absent, zero or unreadable is looked up by code, in any letter case: the four
    // spellings of rm-51 all end at 0x10200F97, and a code without a known uid stays at 0. A
    // leading space or trailing letters make a value unreadable, but '010 ' with a trailing space
    // is read as octal 8. 4294967296 is one past 32 bits and counts as unreadable. An unknown
    // platver becomes epoc94, and an isolated-drives value that is no boolean becomes false.
    put_file(data / devices_file_name,
        "a-hex: {platver: epoc94, manufacturer: M, model: X, machine-uid: 0x10200F97}\n"
        "RM-51: {platver: epoc94, manufacturer: M, model: X, machine-uid: 0}\n"
        "rm-51: {platver: epoc94, manufacturer: M, model: X}\n"
        "Rm-51: {platver: epoc94, manufacturer: M, model: X, machine-uid: ' 5'}\n"
        "rM-51: {platver: epoc94, manufacturer: M, model: X, machine-uid: 12abc}\n"
        "unknown-1: {platver: epoc94, manufacturer: M, model: X, machine-uid: 0}\n"
        "octal: {platver: epoc94, manufacturer: M, model: X, machine-uid: '010 '}\n"
        "too-big: {platver: epoc94, manufacturer: M, model: X, machine-uid: 4294967296}\n"
        "iso-yes: {platver: epoc6, manufacturer: M, model: X, isolated-drives: yes}\n"
        "iso-bad: {platver: epocXX, manufacturer: M, model: X, isolated-drives: maybe}\n");
    device_manager devices(&data.conf);
    struct expected {
        const char *code;
        std::uint32_t uid;
        bool isolated;
        epocver version;
    };
    const std::vector<expected> rows = {
        {"a-hex", 0x10200F97, false, epoc94},
        {"RM-51", 0x10200F97, false, epoc94},
        {"rm-51", 0x10200F97, false, epoc94},
        {"Rm-51", 0x10200F97, false, epoc94},
        {"rM-51", 0x10200F97, false, epoc94},
        {"unknown-1", 0, false, epoc94},
        {"octal", 8, false, epoc94},
        {"too-big", 0, false, epoc94},
        {"iso-yes", 0, true, epoc6},
        {"iso-bad", 0, false, epoc94},
    };
    ASSERT_EQ(devices.devices.size(), rows.size());
    // Rows are matched by position, so this also checks that devices keep the order of the file.
    for (std::size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(devices.devices[i].firmware_code, rows[i].code);
        EXPECT_EQ(devices.devices[i].machine_uid, rows[i].uid) << rows[i].code;
        EXPECT_EQ(devices.devices[i].isolated_drives, rows[i].isolated) << rows[i].code;
        EXPECT_EQ(devices.devices[i].platform_version, rows[i].version) << rows[i].code;
    }
    // Codes differing in case only are separate entries naming one set of folders.
    EXPECT_EQ(get_device_folders("RM-51"), get_device_folders("rm-51"));
}

TEST(device_manager, pending_deletion_removes_the_folders_and_the_entry) {
    data_folder data("devices_pending");
    const std::vector<common::host_path> folders = get_device_folders("RM-84");
    // Three folders belong to the device itself, then four follow for each of the drives c, d and
    // e: 3 + 3 * 4 = 15. That is why d starts at index 7 and e ends at index 14.
    ASSERT_EQ(folders.size(), 15u);
    EXPECT_EQ(folders[0].string(), "drives/z/rm-84/");
    EXPECT_EQ(folders[1].string(), "drives/rm-84/");
    EXPECT_EQ(folders[2].string(), "roms/rm-84/");
    EXPECT_EQ(folders[3].string(), "drives/c/private/10202be9/persists/rm-84/");
    EXPECT_EQ(folders[7].string(), "drives/d/private/10202be9/persists/rm-84/");
    EXPECT_EQ(folders[14].string(), "drives/e/system/mtm/rm-84/");
    for (const common::host_path &folder : folders) {
        // Each folder gets a file, so that its absence later proves a deletion and that folders
        // with contents are removed too.
        put_file(data / (folder.string() + "file"), "x");
    }
    put_file(data / "drives/z/rm-1/keep", "x");
    put_file(data / "drives/c/private/10202be9/persists/keep", "x");
    // Joined to "drives/", the refused codes would reach far beyond one device: ".." is the data
    // folder itself and "c" is the shared C: drive, where one of the keep files lies.
    put_file(data / devices_file_name,
        "RM-84: {platver: epoc80, manufacturer: Nokia, model: N-Gage QD, machine-uid: 0, pending-deletion: true}\n"
        "rm-1: {platver: epoc80, manufacturer: Nokia, model: '7610'}\n"
        // Refused codes delete nothing, not even what they would name.
        "'..': {platver: epoc80, manufacturer: M, model: X, pending-deletion: true}\n"
        "'': {platver: epoc80, manufacturer: M, model: X, pending-deletion: true}\n"
        "'c': {platver: epoc80, manufacturer: M, model: X, pending-deletion: true}\n");
    device_manager devices(&data.conf);
    // The entries with refused codes are gone from the list as well, although nothing was deleted
    // for them.
    ASSERT_EQ(devices.devices.size(), 1u);
    EXPECT_EQ(devices.devices[0].firmware_code, "rm-1");
    for (const common::host_path &folder : folders) {
        EXPECT_FALSE(fs::exists(data / folder.string())) << folder.string();
    }
    EXPECT_TRUE(fs::exists(data / "drives/z/rm-1/keep"));
    EXPECT_TRUE(fs::exists(data / "drives/c/private/10202be9/persists/keep"));
    const std::string rewritten = file_text(data / devices_file_name);
    EXPECT_EQ(rewritten.find("RM-84"), std::string::npos);
    EXPECT_NE(rewritten.find("rm-1"), std::string::npos);

    // Marking saves the flag; the next load removes the device.
    EXPECT_FALSE(devices.mark_for_deletion("RM-1"));
    EXPECT_TRUE(devices.mark_for_deletion("rm-1"));
    EXPECT_NE(file_text(data / devices_file_name).find("pending-deletion: true"), std::string::npos);
    // Loading again on the same manager replaces the list instead of adding to it, and carries out
    // the deletion just marked.
    devices.load_devices();
    EXPECT_TRUE(devices.devices.empty());
    EXPECT_FALSE(fs::exists(data / "drives/z/rm-1"));
}

TEST(device_manager, languages_file) {
    struct row {
        const char *lines;
        std::vector<std::int32_t> languages;
        std::int32_t default_language;
    };
    // When several lines carry the d mark the last one wins, hence 5 in the second row, and the
    // mark may follow a space instead of a comma. Without a mark the first language read is the
    // default: in the fourth row 99999999999 is skipped together with its mark, which leaves -3. A
    // file that yields no language gives 1.
    const std::vector<row> rows = {
        {"01,d\r\n02\r\n03\r\n", {1, 2, 3}, 1},
        {"02\n03,d\n05,d\n", {2, 3, 5}, 5},
        {"\n\r\n  7\n31 d\n", {7, 31}, 31},
        // Lines without a number, or with one beyond 32 bits, are skipped.
        {"x1\n99999999999,d\n-3\n,\n4", {-3, 4}, -3},
        {"\r\n", {1}, 1},
    };
    // Each row is tried as plain bytes and as UTF-16 with a byte order mark, and both must give
    // the same result.
    for (const bool utf16 : {false, true}) {
        for (const row &r : rows) {
            data_folder data("devices_languages");
            put_languages(data, "rm-1", utf16 ? utf16le_with_bom(r.lines) : std::string(r.lines));
            device_manager devices(&data.conf);
            ASSERT_EQ(devices.add_new_device("rm-1", "m", "n", epoc94, 0, false), device_added);
            EXPECT_EQ(devices.devices[0].languages, r.languages) << r.lines;
            EXPECT_EQ(devices.devices[0].default_language_code, r.default_language) << r.lines;
        }
    }
    // EKA1 firmware keeps the file under system\bootdata, found in any letter case.
    data_folder data("devices_languages_eka1");
    put_file(data / "drives/z/rm-1/SYSTEM/BootData/Languages.TXT", "09\n10,d\n");
    // This second file lies where EKA2 firmware has it. Reading 9 and 10 below, and not 1, shows
    // that the epoc6 device looks under system only.
    put_languages(data, "rm-1", "01\n");
    device_manager devices(&data.conf);
    test::captured_log log;
    ASSERT_EQ(devices.add_new_device("rm-1", "m", "n", epoc6, 0, false), device_added);
    EXPECT_EQ(devices.devices[0].languages, std::vector<std::int32_t>({9, 10}));
    EXPECT_EQ(devices.devices[0].default_language_code, 10);
    ASSERT_EQ(devices.add_new_device("rm-2", "m", "n", epoc6, 0, false), device_added);
    EXPECT_EQ(devices.devices[1].languages, std::vector<std::int32_t>({1}));
    // Two devices were added while the log was captured, and only rm-2, which has no file, may
    // report a failure.
    EXPECT_EQ(log.count("Fail to load languages.txt file!"), 1);
    EXPECT_TRUE(log.has("No language is specified, adding English to prevent empty"));
}

TEST(device_manager, current_index_and_deletion) {
    data_folder data("devices_current");
    device_manager devices(&data.conf);
    for (const char *code : {"rm-1", "rm-2", "rm-3"}) {
        ASSERT_EQ(devices.add_new_device(code, "m", "n", epoc94, 0, false), device_added);
    }
    EXPECT_EQ(devices.add_new_device("rm-2", "x", "y", epoc94, 0, false), device_already_installed);
    // With three devices the valid indices are 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(devices.set_current(3));
    EXPECT_TRUE(devices.set_current(2));
    EXPECT_EQ(devices.get_by_index(3), nullptr);
    EXPECT_EQ(devices.get_by_index(2)->firmware_code, "rm-3");

    // Deleting one before the current device keeps the index on that device.
    EXPECT_TRUE(devices.delete_device("rm-1"));
    // The current device rm-3 moved from index 2 to 1 when rm-1 left the front of the list, and
    // the index moved with it.
    EXPECT_EQ(devices.current, 1);
    EXPECT_EQ(devices.devices[devices.current].firmware_code, "rm-3");
    EXPECT_FALSE(devices.delete_device("rm-1"));
    // Deleting the current last device moves the index onto the new last one.
    EXPECT_TRUE(devices.delete_device("rm-3"));
    EXPECT_EQ(devices.current, 0);
    EXPECT_TRUE(devices.delete_device("rm-2"));
    // Deleting the last remaining device leaves -1, so the index has to be checked before it is
    // used on the list.
    EXPECT_EQ(devices.current, -1);
    EXPECT_TRUE(devices.devices.empty());

    ASSERT_EQ(devices.add_new_device("rm-4", "m", "n", epoc94, 0, false), device_added);
    EXPECT_TRUE(devices.set_current_by_code("rm-4"));
    EXPECT_FALSE(devices.set_current_by_code("RM-4"));
    devices.clear();
    // rm-4 already stood at index 0, so clear() is expected to end at 0 and not at -1, unlike
    // deleting the last device. An index of 0 therefore does not prove that a device exists.
    EXPECT_EQ(devices.current, 0);
}

TEST(device_manager, codes_that_cannot_name_folders_are_refused) {
    data_folder data("devices_codes");
    // These files lie in folders that the codes "C" and "TEMP" would name once lowered to lower
    // case; they must outlast the refused calls below.
    put_file(data / "drives/c/keep", "x");
    put_file(data / "drives/z/temp/keep", "x");
    device_manager devices(&data.conf);
    // Covers the empty code, dot names, both kinds of slash, single drive letters and temp names
    // in either case, and characters such as a space or a colon.
    for (const char *code : {"", ".", "..", "../x", "a/b", "a\\b", "C", "z", "TEMP", "temp_c", "rm 1", "rm:1"}) {
        EXPECT_FALSE(is_valid_firmware_code(code)) << code;
        EXPECT_EQ(devices.add_new_device(code, "m", "n", epoc94, 0, true), device_code_refused) << code;
        // The folder helpers are called directly, without the manager in front, because each of
        // them has to refuse a bad code by itself.
        EXPECT_FALSE(delete_device_folders(common::host_path((data / "").string()), code)) << code;
        EXPECT_FALSE(get_private_drives_root(code)) << code;
        EXPECT_TRUE(get_device_folders(code).empty()) << code;
    }
    EXPECT_TRUE(devices.devices.empty());
    EXPECT_TRUE(fs::exists(data / "drives/c/keep"));
    EXPECT_TRUE(fs::exists(data / "drives/z/temp/keep"));
    // Dots and underscores are accepted inside a code, and two letters are enough, since only a
    // single letter can be mistaken for a drive.
    for (const char *code : {"RM-51", "rae-6", "P990i", "a_1.2", "ab"}) {
        EXPECT_TRUE(is_valid_firmware_code(code)) << code;
    }
    // Drives count from a = 0, so 2 is c and 4 is e. An isolated device gets a folder under its
    // own lower-case code, while a shared one gets the common folder and its code leaves no trace
    // in the path.
    EXPECT_EQ(get_device_drive_folder("RM-1", true, 2)->string(), "drives/rm-1/c/");
    EXPECT_EQ(get_device_drive_folder("RM-1", false, 4)->string(), "drives/e/");
}

TEST(device_manager, listed_product_flag) {
    device d;
    d.firmware_code = "ra-8";
    EXPECT_TRUE(d.is_listed_product());
    // The code was assigned directly, without a manager, so the flag must have been set by the
    // call to is_listed_product() above.
    EXPECT_EQ(d.product_flags, 1u);
    device other;
    // The whole code has to match: RA-80 merely begins like the listed ra-8.
    other.firmware_code = "RA-80";
    EXPECT_FALSE(other.is_listed_product());
    EXPECT_EQ(other.product_flags, 0u);
}

} // namespace

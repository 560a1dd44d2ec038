// SISX packages written by the package generator, installed by the package manager onto
// temporary drives: the language and condition choices, targets and drive masks, texts and their
// answers, secure ids from the kit's E32 images, streaming extraction checked against the
// generator's own bytes (zlib-compressed by Python), and what a failure or a cancel leaves.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/sis_fields.h"
#include "package/sis_script_interpreter.h"
#include "install_fixture.h"
#include "sis_json.h"
#include "vfs/io_system.h"

using namespace ulmaro;
using namespace ulmaro::test::sis_json;
namespace fs = std::filesystem;

namespace {

// Reads the same image that sis_builder::build_all hands to the generator with --e32, so an
// extracted file can be compared byte for byte with what went into the package.
std::string e32_file(const std::string &name) {
    return test::read_file(std::string(ULMARO_E32_DIR) + "/" + name);
}

} // namespace

// The outer package offers three languages and is answered 2, while the embedded one has the
// single language 5. Each branch writes a file of its own name, so the files on drive E show which
// conditions held.
TEST(sis_install, the_chosen_language_and_attributes_pick_the_branches) {
    test::install_fixture t("sis_install_language");
    // Builds the comparison of attribute 0x1000 with a language code: is_language(2) holds once
    // the controller it stands in has language 2 chosen.
    const auto is_language = [](int code) { return equal(variable(0x1000), number(code)); };
    // The file is written when the embedded controller evaluates 0x1000 as 5. Were the outer
    // answer 2 carried into it, inner5.txt would be missing.
    const std::string inner = controller(0x20000102, "Inner", block({}, {if_block(is_language(5),
        block({install_file("!:\\inner5.txt", text("five"))}))}), R"("languages": [5])");
    // With language 2 the chain fails on 1, fails on 3 and stops at 2. The last else-if is the
    // constant 1, which is true, so later.txt would appear if evaluation went on past the first
    // match. The two if blocks after it stand alone and are each decided by one attribute.
    const std::string main_block = block({},
        {if_block(is_language(1), block({install_file("!:\\lang1.txt", text("one"))}),
             {{is_language(3), block({install_file("!:\\lang3.txt", text("three"))})},
                 {is_language(2), block({install_file("!:\\lang2.txt", text("two"))})},
                 {number(1), block({install_file("!:\\later.txt", text("later"))})}}),
            if_block(equal(variable(31), number(240)), block({install_file("!:\\wide.txt", text("wide"))})),
            if_block(equal(variable(32), number(240)), block({install_file("!:\\tall.txt", text("tall"))}))},
        {inner});
    const fs::path package =
        t.packages.build("language.sisx", sisx(controller(0x20000101, "Lang", main_block, R"("languages": [1, 2, 3])")));

    std::vector<std::vector<std::int32_t>> offered;
    // The answer is a language code and not a position in the list: position 2 of {1, 2, 3} would
    // be code 3 and would write lang3.txt. The codes are copied so that they can be compared after
    // the installation.
    t.d.packages.choose_language_hook = [&](const std::int32_t *codes, std::int32_t count) {
        offered.emplace_back(codes, codes + count);
        return 2;
    };
    // Attribute 31 gives the 240 its condition compares with, and attribute 32 gives 320, so
    // wide.txt is written and tall.txt is not.
    t.d.packages.resolve_variable_hook = [](std::int32_t attribute) { return attribute == 31 ? 240 : 320; };
    ASSERT_EQ(t.install(package), 0);

    EXPECT_EQ(offered, (std::vector<std::vector<std::int32_t>>{{1, 2, 3}})) << "one language is not asked about";
    EXPECT_EQ(t.content("e/lang2.txt"), "two");
    EXPECT_EQ(t.content("e/inner5.txt"), "five") << "the embedded package's own language";
    EXPECT_TRUE(t.exists("e/wide.txt"));
    for (const char *skipped : {"e/lang1.txt", "e/lang3.txt", "e/later.txt", "e/tall.txt"}) {
        EXPECT_FALSE(t.exists(skipped)) << skipped;
    }
    // The embedded package has to be found in two ways: in the list of its parent's record, and
    // under its own UID in the registry.
    const manager::package_record *main = t.d.packages.package_by_uid(0x20000101, 0);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->embedded_packages.size(), 1u);
    EXPECT_EQ(main->embedded_packages[0].uid, 0x20000102u);
    EXPECT_NE(t.d.packages.package_by_uid(0x20000102, 0), nullptr) << "the embedded package is registered";
}

TEST(sis_install, targets_drive_masks_and_secure_ids) {
    test::install_fixture t("sis_install_targets");
    // The checks below index the registered files by their position here: 0 is the executable, 2
    // the library, 3 the notes. Targets starting with "!" go to the installation drive, those with
    // a letter keep their drive, and two have no drive at all. The files with operations 2 and 8
    // are registered but not written.
    const std::string files = list({install_file("!:\\sys\\bin\\app.exe", R"({"e32": "app.exe"})", R"("capabilities": "03000000")"),
        install_file("c:\\private\\20000111\\data.bin", text("private")), install_file("e:\\sys\\bin\\calc.DLL", R"({"e32": "calc.dll"})"),
        install_file("!:\\notes.txt", text("notes")), install_file("\\foo.txt", text("no drive")), install_file("", text("nowhere")),
        install_file("!:\\run.txt", text("run"), R"("operation": 2)"), install_file("!:\\null.txt", text("null"), R"("operation": 8)")});
    // 536871185 is 0x20000111, the UID looked up below. This controller is written out by hand and
    // has just a file list, without the "ifs" and "controllers" that block() adds.
    const fs::path package = t.packages.build(
        "targets.sisx", sisx(R"({"uid": 536871185, "names": ["Targets"], "vendor": "Vendor", "install": {"files": )" + files + "}}"));
    ASSERT_EQ(t.install(package), 0);

    EXPECT_EQ(t.content("e/sys/bin/app.exe"), e32_file("app.exe")) << "inflated as Python compressed it";
    EXPECT_EQ(t.content("e/sys/bin/calc.DLL"), e32_file("calc.dll"));
    EXPECT_EQ(t.content("c/private/20000111/data.bin"), "private");
    EXPECT_EQ(t.content("e/notes.txt"), "notes");
    // The target \foo.txt names no drive, so it is looked for on both drives the package writes
    // to.
    for (const char *absent : {"e/run.txt", "e/null.txt", "e/foo.txt", "c/foo.txt"}) {
        EXPECT_FALSE(t.exists(absent)) << absent;
    }
    // The target without a drive is met twice, once while the drive mask is worked out and once
    // while files are installed, and each step logs its own message.
    EXPECT_EQ(t.log.count("File target does not start with a drive letter, ignoring for drive mask: \\foo.txt"), 1);
    EXPECT_EQ(t.log.count("SIS names an invalid install target, skipping it: \\foo.txt"), 1);

    const manager::package_record *r = t.d.packages.package_by_uid(0x20000111, 0);
    ASSERT_NE(r, nullptr);
    // Bit n stands for the nth drive letter counted from A as 0. The chosen drive E gives 1 << 4 =
    // 16, and the file fixed to C adds 1 << 2 = 4, so drives is 20 while the install mask stays
    // 16.
    EXPECT_EQ(r->install_drive_mask, 1u << 4);
    EXPECT_EQ(r->drives, (1u << 4) | (1u << 2));
    EXPECT_EQ(r->in_rom, 0u);
    EXPECT_EQ(r->removable, 1u);
    EXPECT_EQ(r->status_level, 400u);
    const std::vector<manager::file_description> registered = t.d.stored(0x20000111).files;
    ASSERT_EQ(registered.size(), 8u) << "every file of the main block is registered";
    // The registered target has the "!" replaced by the upper-case letter of the installation
    // drive.
    EXPECT_EQ(registered[0].target.string(), "E:\\sys\\bin\\app.exe");
    // The kit's writer gives an image its third UID as its secure id.
    EXPECT_EQ(registered[0].sid, 0x10203041u);
    EXPECT_EQ(registered[2].sid, 0x10203040u) << "a library's, found after extraction";
    EXPECT_EQ(registered[3].sid, 0u);
    // The library's 0x10203040 is kept with its file description but does not enter the package's
    // list.
    EXPECT_EQ(r->sids, (std::vector<std::uint32_t>{0x10203041})) << "the executables' secure ids";
    EXPECT_TRUE(fs::exists(t.d.registry_folder(0x20000111) / "00000000_0000.ctl"));
}

// Each case installs two files and one text whose options say what a "no" means: skip the next
// file, give up, or nothing. The result, the files left and the registry have to agree on it.
TEST(sis_install, texts_and_their_answers) {
    struct text_case {
        const char *name;
        // Written into the text's "operation_options"; 0x400, for example, makes a "no" skip the
        // file that follows.
        std::uint32_t options;
        // Puts the text in an if block of the main block instead of in front of its files.
        bool conditional;
        std::int32_t result;
        // The files expected after the installation; none when it gives up.
        std::vector<const char *> written;
    };
    // Every question is answered no.
    const std::vector<text_case> cases = {
        {"skip_next", 0x400, false, 0, {"e/second.txt"}},
        {"abort", 0x800, false, 1, {}},
        {"abort_in_a_block", 0x1000, true, 1, {}},
        {"continue_only", 0x200, false, 0, {"e/first.txt", "e/second.txt"}},
        {"ignored", 0x1, false, 0, {"e/first.txt", "e/second.txt"}},
    };
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const text_case &c : cases) {
        // "Grüße" as UTF-16 behind its byte order mark.
        const std::string question = install_file("!:\\question.txt", R"({"hex": "fffe47007200fc00df006500"})",
            R"("operation": 4, "operation_options": )" + std::to_string(c.options));
        // Two files follow the text, so that skipping one can be told from skipping the rest:
        // 0x400 loses first.txt and keeps second.txt.
        std::vector<std::string> main_files = {install_file("!:\\first.txt", text("1")), install_file("!:\\second.txt", text("2"))};
        std::vector<std::string> ifs;
        if (c.conditional) {
            // The condition is the constant 1, so the block is entered and its text is shown
            // whatever the device answers.
            ifs.push_back(if_block(number(1), block({question})));
        } else {
            main_files.insert(main_files.begin(), question);
        }
        // The packages can share one UID because each is installed into a fixture of its own.
        descriptions.emplace_back(std::string(c.name) + ".sisx", sisx(controller(0x20000120, "Text", block(main_files, ifs))));
    }
    // The packages are built before the loop, so that the Python generator runs once for all the
    // cases.
    const test::sis_builder built("sis_install_texts");
    const std::vector<fs::path> packages = built.build_all(descriptions);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const text_case &c = cases[i];
        SCOPED_TRACE(c.name);
        test::install_fixture t(std::string("sis_install_text_") + c.name);
        const fs::path &package = packages[i];
        std::vector<std::pair<std::string, bool>> shown;
        // Records the decoded text and the flag, then answers no. In the cases 0x200 and 0x1 that
        // answer has no effect and both files are written.
        t.d.packages.show_text = [&](const char *text, bool continue_only) {
            shown.emplace_back(text, continue_only);
            return false;
        };
        EXPECT_EQ(t.install(package), c.result);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, "Grüße");
        // The flag is expected for 0x200 alone; the other options, even the ignored 0x1, show a
        // text that can be refused.
        EXPECT_EQ(shown[0].second, c.options == 0x200);
        EXPECT_EQ(t.files(), std::vector<std::string>(c.written.begin(), c.written.end()));
        // A package is registered exactly when its installation returned 0.
        EXPECT_EQ(t.d.packages.uids().empty(), c.result != 0);
    }
}

// The package has a text, two languages and a condition on an attribute. A silent installation
// must decide the first two without their hooks, yet still resolve the attribute.
TEST(sis_install, silent_installations_ask_nothing_but_the_device) {
    test::install_fixture t("sis_install_silent");
    // The options 2048 are 0x800, which ends the installation on a "no". The result 0 below
    // therefore shows that the text was taken as answered yes.
    const std::string main_block = block({install_file("!:\\note.txt", text("note"), R"("operation": 4, "operation_options": 2048)")},
        {if_block(equal(variable(7), number(1)), block({install_file("!:\\seven.txt", text("7"))}))});
    const fs::path package =
        t.packages.build("silent.sisx", sisx(controller(0x20000130, "Silent", main_block, R"("languages": [1, 2])")));
    int questions = 0;
    std::vector<std::int32_t> attributes;
    // The comma counts the call and then returns the answer. Were this hook used, its "no" would
    // also make the installation fail.
    t.d.packages.show_text = [&](const char *, bool) { return ++questions, false; };
    t.d.packages.choose_language_hook = [&](const std::int32_t *, std::int32_t) { return ++questions, 2; };
    t.d.packages.resolve_variable_hook = [&](std::int32_t attribute) {
        attributes.push_back(attribute);
        return 1;
    };
    EXPECT_EQ(t.install(package, drive_e, {}, {}, true), 0) << "without a text hook every text counts as yes";
    EXPECT_EQ(questions, 0);
    // One entry means that attribute 7 was asked for once and that the language step did not come
    // through this hook.
    EXPECT_EQ(attributes, std::vector<std::int32_t>{7});
    EXPECT_TRUE(t.exists("e/seven.txt"));
}

// Two files are complete when the third one fails in the corrupt pass. The cancelled pass has to
// end the same way: result 1, no files and no registered package.
TEST(sis_install, a_failure_or_a_cancel_removes_what_was_extracted) {
    const test::sis_builder built("sis_install_failures");
    // Gives the third file some length, so that its compressed stream has a middle to overwrite.
    const std::string long_text(4000, 'q');
    const std::vector<fs::path> packages = built.build_all({{"four.sisx",
        sisx(controller(0x20000140, "Four",
            block({install_file("!:\\a.txt", text("a")), install_file("!:\\b.txt", text("b")),
                install_file("!:\\c.txt", text(long_text + "c")), install_file("!:\\d.txt", text("d"))})))}});
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "corrupt third file");
        test::install_fixture t(cancelled ? "sis_install_cancel" : "sis_install_corrupt");
        // Each pass works on its own copy. The patch writes into the package in place, so without
        // the copy the cancelled pass would read the damaged one.
        const fs::path package = t.d.root / "four.sisx";
        fs::copy_file(packages[0], package);
        // The patch program loads the tree from the package's path with .json added, so the tree
        // has to be copied along with it.
        fs::copy_file(packages[0].string() + ".json", package.string() + ".json");
        int cancel_calls = 0;
        manager::cancel_hook cancel;
        if (cancelled) {
            // Asks for the cancel on the third call; the first two calls return false and let the
            // installation go on.
            cancel = [&] { return ++cancel_calls == 3; };
        } else {
            // Bytes in the middle of the third file's deflate stream.
            test::sis_builder::patch(package, "d = tree['data'][0][2]\n"
                                              "package.seek(d['offset'] + d['length'] // 2)\n"
                                              "package.write(b'\\xff\\x00\\xff\\x00')");
        }
        EXPECT_EQ(t.install(package, drive_e, {}, cancel), 1);
        EXPECT_EQ(t.files(), std::vector<std::string>{}) << "no part of the failed file stays either";
        EXPECT_TRUE(t.d.packages.uids().empty());
        // A cancel is no decompression error, so the message is expected for the corrupt package
        // alone.
        if (!cancelled) {
            EXPECT_EQ(t.log.count("Decompress failed! Report to developers"), 1);
        }
    }
}

TEST(sis_install, extraction_streams_and_checks_the_data) {
    // The members data and more become the file's description. A case may then patch the built
    // package, and logged is a piece of the message it must cause, or null where none is looked
    // for.
    struct extraction_case {
        const char *name;
        std::string data;
        std::string more;
        // Python run on the built package, or none.
        std::string patch;
        std::int32_t result;
        const char *logged;
    };
    // The eight bytes before a file's data hold its uncompressed size as a little-endian 64-bit
    // number. The patches write there: 3000 + 1 makes the stream fall short, and 3000 - 1 makes it
    // run over.
    const std::string unit = "d = tree['data'][0][0]\npackage.seek(d['offset'] - 8)\n";
    const std::vector<extraction_case> cases = {
        {"zeros_past_the_output_buffer", R"({"zeros": 8388608})", "", "", 0, nullptr},
        {"unfinished_stream", text(std::string(3000, 'u')), R"("compress": "unfinished")", "", 1,
            "Decompress failed! Report to developers"},
        {"inflates_to_less", text(std::string(3000, 'l')), "",
            unit + "package.write(struct.pack('<Q', d['uncompressed_size'] + 1))", 1, "(3000 vs 3001)"},
        {"inflates_to_more", text(std::string(3000, 'm')), "",
            unit + "package.write(struct.pack('<Q', d['uncompressed_size'] - 1))", 1, "(3000 vs 2999)"},
        {"replaces_a_longer_file", text("new"), "", "", 0, nullptr},
        {"an_unopenable_target", text("lost"), "", "", 1, "a folder of that name is in the way"},
    };
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const extraction_case &c : cases) {
        // All cases write to the same target, so the loop can prepare what stands there before the
        // installation.
        descriptions.emplace_back(std::string(c.name) + ".sisx",
            sisx(controller(0x20000150, "Data", block({install_file("!:\\data\\out.bin", c.data, c.more)}))));
    }
    const test::sis_builder built("sis_install_extraction");
    const std::vector<fs::path> packages = built.build_all(descriptions);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const extraction_case &c = cases[i];
        SCOPED_TRACE(c.name);
        test::install_fixture t(std::string("sis_extract_") + c.name);
        if (std::string(c.name) == "an_unopenable_target") {
            // A folder at the target's own path makes opening the file fail.
            fs::create_directories(t.d.root / "e/data/out.bin");
        } else {
            // The old file is longer than most of what replaces it. If it were not truncated, the
            // 3 bytes of "new" would be followed by 4997 old ones.
            t.d.put("e/data/out.bin", std::string(5000, 'x'));
        }
        const fs::path &package = packages[i];
        if (!c.patch.empty()) {
            // Changes the built package in place, which is harmless to the others since each case
            // has its own.
            test::sis_builder::patch(package, c.patch);
        }
        EXPECT_EQ(t.install(package), c.result);
        if (c.logged) {
            EXPECT_EQ(t.log.count(c.logged), 1) << t.log.text();
        }
        if (c.result == 0) {
            // Two cases succeed, and the expected content is told apart by their JSON data. A
            // further successful case needs its own branch here, or it is compared with 8388608
            // zeros.
            const std::string expected = c.data == text("new") ? "new" : std::string(8388608, '\0');
            EXPECT_EQ(t.content("e/data/out.bin"), expected);
        }
    }
}

// Without compression the chunks show directly in the reports: 20000 bytes go out as 8192, 8192
// and the remaining 3616. The first number is the running sum and the second stays at the total.
TEST(sis_install, stored_data_reports_progress_after_each_chunk) {
    test::install_fixture t("sis_install_progress");
    const fs::path package = t.packages.build("stored.sisx",
        sisx(controller(0x20000160, "Stored", block({install_file("!:\\stored.bin", text(std::string(20000, 's')), R"("compress": false)")}))));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    ASSERT_EQ(t.install(package, drive_e, [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); }), 0);
    EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{8192, 20000}, {16384, 20000}, {20000, 20000}}));
    EXPECT_EQ(t.content("e/stored.bin"), std::string(20000, 's'));
}

// The interpreter on its own over a generated package: file data that the indexes do not name,
// and the language step of a controller without languages.
TEST(sis_install, indexes_outside_the_package_are_refused) {
    test::install_fixture t("sis_install_indexes");
    const fs::path package = t.packages.build("one.sisx",
        sisx(controller(0x20000170, "One", block({install_file("!:\\one.txt", text("one"))}), R"("languages": [])")));
    std::optional<loader::sis_contents> contents = loader::parse_sis(common::host_path(package.string()), false);
    ASSERT_TRUE(contents);
    common::ro_std_file_stream stream(common::host_path(package.string()));
    // The interpreter works on the parsed contents through pointers, so the stream and contents
    // have to outlive it, and the language it chooses is read back from contents below.
    manager::sis_script_interpreter interpreter(&stream, &t.d.io, &t.d.packages, &contents->controller, &contents->data, drive_e);
    int asked = 0;
    // Would answer 7, which differs from the language expected at the end, so a use of the hook
    // would show in both checks.
    interpreter.choose_language = [&](const std::int32_t *, std::int32_t) { return ++asked, 7; };
    const std::string out = (t.d.root / "e" / "out.txt").string();
    // The package has one file in one data unit, so 0, 0 is its one valid pair. These two calls
    // each put one of the indexes just past the end.
    EXPECT_FALSE(interpreter.extract_file(out, 1, 0));
    EXPECT_FALSE(interpreter.extract_file(out, 0, 1));
    EXPECT_TRUE(interpreter.read_file_data(5, 0).empty());
    // The indexes have to be checked before the target is created, or a refused call would leave
    // an empty file.
    EXPECT_FALSE(fs::exists(out));
    // The valid pair still works on the same interpreter, so the refusals did not upset its state.
    EXPECT_TRUE(interpreter.extract_file(out, 0, 0));
    EXPECT_EQ(test::read_file(out), "one");

    ASSERT_TRUE(interpreter.interpret({}, {}));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(contents->controller.chosen_lang, 1) << "no language to choose from";
}

// The thread panic blacklist file.

#include "config/panic_blacklist.h"
#include "config_fixture.h"

#include <gtest/gtest.h>

using namespace ulmaro;
using namespace ulmaro::config_test;

// The file nests program name, then thread name, then one panic with its category and code. Each
// thread counts as one entry, which makes three here.
TEST(panic_blacklist, entries_match_on_all_four_fields) {
    base_folder base;
    write_file(base / "compat/panicBlackList.json", R"({
        "game.exe": {"Main": {"category": "KERN-EXEC", "code": 3}, "Audio": {"category": "USER", "code": 70}},
        "other": {"Main": {"category": "KERN-EXEC", "code": 0}}
    })");
    captured_log log;
    config::panic_blacklist list;
    list.load();
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(list.contains("game.exe", "Main", "KERN-EXEC", 3));
    EXPECT_TRUE(list.contains("game.exe", "Audio", "USER", 70));
    EXPECT_FALSE(list.contains("game.exe", "Main", "KERN-EXEC", 4));
    // Pairs the Audio thread with the panic listed for Main; each part occurs in the file, but not
    // together.
    EXPECT_FALSE(list.contains("game.exe", "Audio", "KERN-EXEC", 3));
    EXPECT_FALSE(list.contains("other", "Main", "KERN-EXEC", 3));
    // Program names are compared with case.
    EXPECT_FALSE(list.contains("Game.exe", "Main", "KERN-EXEC", 3));
}

TEST(panic_blacklist, missing_and_malformed_files_log_one_line) {
    base_folder base;
    // Entries read before a fault stay. In the third case p is complete and q lacks its code, so
    // one entry remains after the error.
    const struct {
        const char *text;   // null: no file
        std::size_t entries;
        const char *message;
    } cases[] = {
        {nullptr, 0, "No thread panic blacklist at "},
        {"- a\n- b\n", 0, "Encountering error while loading blacklist file."},
        {"{\"p\": {\"t\": {\"category\": \"X\", \"code\": 1}}, \"q\": {\"t\": {\"category\": \"X\"}}}", 1,
            "Encountering error while loading blacklist file."},
        {"{\"p\": {\"t\": {\"category\": \"X\", \"code\": \"three\"}}}", 0,
            "Encountering error while loading blacklist file."},
        {"{ not json", 0, "Encountering error while loading blacklist file."},
    };
    for (const auto &c : cases) {
        // The cases share one base folder, so the previous case's file has to go or the case
        // without a file would find it.
        std::filesystem::remove(base / "compat/panicBlackList.json");
        if (c.text) {
            write_file(base / "compat/panicBlackList.json", c.text);
        }
        captured_log log;
        config::panic_blacklist list;
        list.load();
        EXPECT_EQ(list.size(), c.entries) << (c.text ? c.text : "(none)");
        const auto messages = log.messages();
        // Has to stop the test on failure, because the next line reads the first message.
        ASSERT_EQ(messages.size(), 1u) << (c.text ? c.text : "(none)");
        // Only the start is compared, as a path may follow the text.
        EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
    }
}

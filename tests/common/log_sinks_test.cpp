/*
 * Checks log sinks against real files: a file sink that trims itself at a line cap, a sink that
 * hands lines to a user-interface target, and the set-up that joins sinks under one shared logger.
 * The sink tests log through a logger, then compare the file's lines with the sink's own counts.
 * Set-up changes process-wide state in the log namespace, so file_logging undoes it for whatever
 * test runs next.
 */
#include "common/log_sinks.h"

#include "common/log.h"
#include "common/path.h"

#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

// Create it inside a running test, since current_test_info() is null elsewhere. The process id
// keeps test processes running side by side apart. Declare it before the sink and logger, so that
// they are destroyed before their folder is removed.
struct sink_folder {
    fs::path dir;
    sink_folder() {
        dir = fs::temp_directory_path() /
              ("ulmaro_log_sinks_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~sink_folder() { fs::remove_all(dir); }
    std::string file() const { return (dir / "test.log").string(); }
};

std::vector<std::string> read_lines(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A logger over one capped sink that writes each message as it is, with a line end.
std::shared_ptr<spdlog::logger> capped_logger(const std::shared_ptr<log::capped_file_sink> &sink) {
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("capped", sink);
    logger->set_level(spdlog::level::trace);
    // Flushing at the lowest level gets each message into the file at once; the tests read it back
    // through a separate stream.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

void write_numbered(spdlog::logger &logger, int from, int to) {
    for (int i = from; i <= to; i++) {
        logger.info("line {}", i);
    }
}

} // namespace

TEST(capped_file_sink, trims_oldest_half_and_counts_earlier_notices) {
    sink_folder folder;
    auto sink = log::make_capped_file_sink(folder.file(), 10);
    auto logger = capped_logger(sink);
    EXPECT_TRUE(fs::exists(folder.file()));
    EXPECT_EQ(fs::file_size(folder.file()), 0u);

    // The tenth line reaches the cap: 6 oldest go, the notice and the 4 newest stay.
    write_numbered(*logger, 1, 10);
    EXPECT_EQ(read_lines(folder.file()),
              (std::vector<std::string>{"--- log trimmed: 6 oldest lines dropped so far ---", "line 7", "line 8",
                                        "line 9", "line 10"}));
    // The notice is a line too: 4 kept and 1 notice make 5, so the next trim comes after 5 more
    // lines, not 6.
    EXPECT_EQ(sink->lines(), 5u);
    EXPECT_EQ(sink->dropped(), 6u);

    // The next trim drops the old notice like any other line; the total keeps growing.
    write_numbered(*logger, 11, 15);
    EXPECT_EQ(read_lines(folder.file()),
              (std::vector<std::string>{"--- log trimmed: 12 oldest lines dropped so far ---", "line 12", "line 13",
                                        "line 14", "line 15"}));
    EXPECT_EQ(sink->dropped(), 12u);
    EXPECT_FALSE(fs::exists(folder.file() + ".trim"));

    // Embedded line ends count toward the cap.
    logger->info("a\nb\nc\nd\ne");
    EXPECT_EQ(sink->lines(), 5u);
    EXPECT_EQ(read_lines(folder.file()).front(), "--- log trimmed: 18 oldest lines dropped so far ---");
}

TEST(capped_file_sink, keeps_newest_lines_when_the_copy_cannot_be_written) {
    // A folder in the way of the temporary file, and a temporary file whose writes fail.
    for (const bool write_fails : {false, true}) {
        sink_folder folder;
        const std::string temp = folder.file() + ".trim";
        if (write_fails) {
            // On Linux /dev/full opens for writing but fails each write for lack of space, so the
            // error comes after a successful open.
            fs::create_symlink("/dev/full", temp);
        } else {
            fs::create_directory(temp);
        }
        auto sink = log::make_capped_file_sink(folder.file(), 10);
        auto logger = capped_logger(sink);
        write_numbered(*logger, 1, 10);
        EXPECT_EQ(read_lines(folder.file()),
                  (std::vector<std::string>{"--- log trimmed: 6 oldest lines dropped so far ---", "line 7", "line 8",
                                            "line 9", "line 10"}))
            << "write_fails " << write_fails;
        EXPECT_EQ(sink->lines(), 5u);
        EXPECT_EQ(sink->dropped(), 6u);
        // Later lines still reach the file.
        logger->info("after");
        EXPECT_EQ(read_lines(folder.file()).back(), "after");
    }
}

TEST(capped_file_sink, empties_the_file_when_it_cannot_be_read_back) {
    sink_folder folder;
    auto sink = log::make_capped_file_sink(folder.file(), 4);
    auto logger = capped_logger(sink);
    write_numbered(*logger, 1, 3);
    fs::remove(folder.file());
    logger->info("line 4");
    EXPECT_EQ(read_lines(folder.file()),
              (std::vector<std::string>{"--- log trimmed: 4 oldest lines dropped so far ---"}));
    EXPECT_EQ(sink->lines(), 1u);
    EXPECT_EQ(sink->dropped(), 4u);
}

TEST(imgui_logger_sink, passes_formatted_lines) {
    struct view : log::ui_log_target {
        std::vector<std::string> lines;
        void add_line(const char *line) override { lines.emplace_back(line); }
    } target;
    // The sink is given a plain pointer, so target is declared first and outlives it.
    auto sink = std::make_shared<log::imgui_logger_sink>(&target);
    // %L gives the one-letter level, and the colour marks %^ and %$ add no text to the line that
    // the target receives.
    sink->set_pattern("%L %^%v%$");
    spdlog::logger logger("ui", sink);
    logger.warn("careful {}", 1);
    EXPECT_EQ(target.lines, (std::vector<std::string>{"W careful 1\n"}));
}

namespace {

// Runs file-logging set-up in a scratch base directory and undoes it afterwards.
struct file_logging {
    sink_folder folder;
    file_logging() { common::set_base_directory(common::host_path(folder.dir.string())); }
    // The console goes first, while distribution_sink, which lists its sink, still exists. The
    // spdlog registry holds its own reference to a logger, so resetting shared_logger does not
    // replace the drop. The member folder is destroyed after this body, once these references are
    // gone.
    ~file_logging() {
        if (log::console_enabled) {
            log::toggle_console();
        }
        spdlog::drop("Ulmaro Logger");
        log::shared_logger.reset();
        log::active_filter.reset();
        log::distribution_sink.reset();
        log::log_ready = false;
        common::set_base_directory(common::host_path());
    }
    std::string file(const char *name) const { return (folder.dir / name).string(); }
};

} // namespace

TEST(setup_log, keeps_the_previous_run_and_builds_the_sinks) {
    EXPECT_FALSE(log::log_ready);
    log::toggle_console();
    EXPECT_FALSE(log::is_console_enabled());

    file_logging run;
    log::setup_log(nullptr);
    EXPECT_TRUE(std::filesystem::exists(run.file("Ulmaro.log")));
    EXPECT_FALSE(std::filesystem::exists(run.file("Ulmaro_TakeThis.log")));
    EXPECT_EQ(log::shared_logger->sinks().size(), 2u);
    EXPECT_EQ(spdlog::default_logger(), log::shared_logger);
    // Every class passes, and debug lines are flushed at once.
    LOG_DEBUG(kernel, "first run {}", 1);
    EXPECT_EQ(read_lines(run.file("Ulmaro.log")).size(), 1u);
    EXPECT_EQ(read_lines(run.file("Ulmaro.log"))[0].rfind("D ", 0), 0u);
    EXPECT_NE(read_lines(run.file("Ulmaro.log"))[0].find("[Kernel]: first run 1"), std::string::npos);

    struct view : log::ui_log_target {
        std::vector<std::string> lines;
        void add_line(const char *line) override { lines.emplace_back(line); }
    };
    auto target = std::make_shared<view>();
    // This stands for the run before last. It must be replaced, not added to: after the second
    // set-up the file holds the first run's single line, and Ulmaro.log starts empty.
    std::ofstream(run.file("Ulmaro_TakeThis.log")) << "older\n";
    log::setup_log(target);
    EXPECT_EQ(read_lines(run.file("Ulmaro_TakeThis.log")).size(), 1u);
    EXPECT_NE(read_lines(run.file("Ulmaro_TakeThis.log"))[0].find("first run 1"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(run.file("Ulmaro.log")), 0u);
    EXPECT_EQ(log::shared_logger->sinks().size(), 3u);
    LOG_ERROR(common, "second run");
    ASSERT_EQ(target->lines.size(), 1u);
    EXPECT_EQ(target->lines[0].rfind("E ", 0), 0u);

    log::toggle_console();
    EXPECT_TRUE(log::is_console_enabled());
    EXPECT_EQ(log::distribution_sink->sinks().size(), 1u);
    log::toggle_console();
    EXPECT_FALSE(log::is_console_enabled());
    EXPECT_TRUE(log::distribution_sink->sinks().empty());
    EXPECT_EQ(log::console_sink, nullptr);
}

// The instruction barrier call: the callbacks for changed code, the code
// dump files under the base directory and their bound, and the core
// forgetting the range in every case.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "../../common/test_support.h"
#include "../counting_core.h"
#include "common/path.h"
#include "kernel/svc/imb_calls.h"
#include "svc_fixture.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

struct imb_test : ::testing::Test {
    imb_test() : guest(epoc94, nullptr, make_core()) {
        guest.kern()->register_imb_range_callback([this](kernel::process *pr, std::uint32_t address,
                                                      std::uint64_t size) {
            seen.push_back({pr, address, size});
        });
        common::set_base_directory(common::host_path(base.path.string()));
    }
    ~imb_test() override { common::set_base_directory(common::host_path()); }

    std::unique_ptr<arm::core> make_core() {
        auto made = std::make_unique<test::counting_core>();
        core = made.get();
        return made;
    }

    std::vector<fs::path> dumps() const {
        std::vector<fs::path> found;
        if (fs::exists(base.path / "dumps")) {
            for (const auto &entry : fs::directory_iterator(base.path / "dumps")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    struct seen_call {
        kernel::process *pr;
        std::uint32_t address;
        std::uint64_t size;
    };
    test::scratch_dir base{"imb-range"};
    test::counting_core *core = nullptr;
    test::svc_machine guest;
    std::vector<seen_call> seen;
};

}  // namespace

TEST_F(imb_test, callbacks_see_mapped_ranges_up_to_a_mebibyte_and_the_core_forgets_every_range) {
    const std::uint32_t start = guest.data->base(guest.pr);
    const struct {
        std::uint32_t address;
        std::uint32_t size;
        bool watched;
    } cases[] = {
        {start, 0x100000, true},
        {start, 0x100001, false},
        {start + 4, 0, true},
        {0x10, 64, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.size);
        seen.clear();
        core->cleared_ranges.clear();
        guest.call(epoc::imb_range, k.address, k.size);
        ASSERT_EQ(seen.size(), k.watched ? 1u : 0u);
        if (k.watched) {
            EXPECT_EQ(seen[0].pr, guest.pr);
            EXPECT_EQ(seen[0].address, k.address);
            EXPECT_EQ(seen[0].size, k.size);
        }
        EXPECT_EQ(core->cleared_ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{k.address, k.size}}));
    }
    EXPECT_TRUE(dumps().empty()) << "no dump while the configuration has none";
}

TEST_F(imb_test, dumps_hold_the_range_under_the_base_directory_and_stop_at_the_bound) {
    guest.machine.conf.dump_imb_range_code = true;
    const std::uint32_t start = guest.data->base(guest.pr);
    const std::string bytes = "\x01\x02\x03\x04code";
    guest.pr->get_memory().write(start + 0x10, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    guest.call(epoc::imb_range, start + 0x10, static_cast<std::uint32_t>(bytes.size()));

    std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 1u);
    const std::regex name("imb_" + std::to_string(guest.pr->unique_id()) +
        fmt::format("_0x{:X}", start + 0x10) + R"(_20\d\d_(1[0-2]|[1-9])_([1-9]|[12]\d|3[01])_(1?\d|2[0-3])_[1-5]?\d_[1-5]?\d\.dump)");
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), name)) << files[0];
    std::ifstream in(files[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    // A range that runs off the mapped memory dumps what is mapped; empty ranges make empty files.
    const std::uint32_t tail = start + test::svc_machine::data_size - 4;
    guest.call(epoc::imb_range, tail, 64);
    for (std::uint32_t i = 0; i < epoc::imb_dump_limit + 5; i++) {
        guest.call(epoc::imb_range, start + 0x1000 + i * 4, 0);
    }
    files = dumps();
    EXPECT_EQ(files.size(), epoc::imb_dump_limit);
    for (const fs::path &file : files) {
        if (file.filename().string().find(fmt::format("_0x{:X}_", tail)) != std::string::npos) {
            EXPECT_EQ(fs::file_size(file), 4u);
        }
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / files[0].filename())) << "nothing in the working directory";
}

// The executive-call kit against the tables: its call numbers name the calls
// it means in every table, and its programs, built as E32 images by the kit's
// writer, reach the handlers through the tables on every CPU backend. The
// stand-ins for euser.dll show when the later epoc95 numbering is taken.

#include <gtest/gtest.h>

#include "cpu/cpu_backend.h"
#include "epoc_program.h"
#include "guest/epoc/epoc_svc.h"
#include "kernel/semaphore.h"
#include "kernel/svc/executor_calls.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

constexpr auto dynarmic = static_cast<std::int32_t>(arm::cpu_backend::dynarmic);
constexpr auto dyncom = static_cast<std::int32_t>(arm::cpu_backend::dyncom);
constexpr auto soravel = static_cast<std::int32_t>(arm::cpu_backend::soravel);

// One call of the kit's list with its number in each numbering. The position in the array is the
// column that the tests pass around, and 0 means the call does not exist in that numbering.
struct kit_call {
    const char *name;
    std::uint32_t numbers[5];   // epoc95, epoc95 later numbering, epoc94, epoc93, epoc91
};

// Turns each list entry into a table row. The call's name becomes a string, so it can be compared
// with the names in the handler tables.
#define KIT_CALL(name, n95, fp2, n94, n93, n91) {#name, {n95, fp2, n94, n93, n91}},
const kit_call kit_calls[] = {EPOC_SVC_LIST(KIT_CALL)};
#undef KIT_CALL

// The map each column of the kit's list is meant for.
hle::svc_map map_of_column(int column) {
    // The column must be from 0 to 4, as nothing checks it. Columns 0 and 1 start from the same
    // epoc95 map, and column 1 differs only through the renumbering loaded afterwards.
    const epocver versions[] = {epoc95, epoc95, epoc94, epoc93fp1, epoc91};
    hle::svc_map map(versions[column]);
    if (column == 1) {
        map.load_svc_fp2_renumbered();
    }
    return map;
}

std::string backend_name(std::int32_t backend) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(backend)));
}

}  // namespace

TEST(epoc_kit, call_numbers_name_the_same_calls_in_every_table) {
    for (int column = 0; column < 5; column++) {
        const hle::svc_map map = map_of_column(column);
        for (const kit_call &call : kit_calls) {
            SCOPED_TRACE(std::string(call.name) + " in column " + std::to_string(column));
            const std::uint32_t number = call.numbers[column];
            if (number == 0) {
                // A missing call is searched for by name over the entire map, because finding it
                // under any number would mean that the kit's list lacks that number.
                for (const auto &[k, entry] : map.entries()) {
                    EXPECT_NE(entry.name, call.name) << k;
                }
                continue;
            }
            const auto found = map.entries().find(number);
            // Stops the test here, since the next line would otherwise dereference the end
            // iterator.
            ASSERT_NE(found, map.entries().end());
            EXPECT_EQ(found->second.name, call.name);
        }
    }
}

TEST(epoc_kit, eka1_call_and_executor_numbers_name_the_same_calls_in_every_eka1_table) {
    // A single number is enough here: the five versions checked below must agree on it. The
    // executor functions further down need two.
    struct eka1_call {
        const char *name;
        std::uint32_t number;
    };
#define KIT_EKA1_CALL(name, number) {#name, number},
    const eka1_call calls[] = {EPOC_SVC_LIST_EKA1(KIT_EKA1_CALL)};
#undef KIT_EKA1_CALL
    struct executor_function {
        std::string name;
        std::uint32_t numbers[2];   // epoc6 and epoc70, epoc7 to epoc81a
    };
#define KIT_EXECUTOR_FUNCTION(name, first, second) {#name, {first, second}},
    const executor_function functions[] = {EPOC_EXECUTOR_LIST(KIT_EXECUTOR_FUNCTION)};
#undef KIT_EXECUTOR_FUNCTION
    for (const epocver version : {epoc6, epoc70, epoc7, epoc80, epoc81a}) {
        SCOPED_TRACE(version);
        const hle::svc_map map(version);
        for (const eka1_call &call : calls) {
            const auto found = map.entries().find(call.number);
            ASSERT_NE(found, map.entries().end()) << call.name;
            EXPECT_EQ(found->second.name, call.name);
        }
        epoc::executor_numbering numbering{};
        ASSERT_TRUE(epoc::executor_numbering_of(version, numbering));
        // Relies on the order of the version enumerators: epoc6 and epoc70 must compare no higher
        // than epoc70, and epoc7, epoc80 and epoc81a above it.
        const int column = version <= epoc70 ? 0 : 1;
        for (const executor_function &f : functions) {
            const epoc::executor_function *worker = epoc::find_executor_function(numbering, f.numbers[column]);
            ASSERT_NE(worker, nullptr) << f.name;
            // A worker is named after its function with "executor_" in front. Opening a mutex by
            // name is the exception: it is served by the shared worker
            // executor_object_open_by_name.
            EXPECT_EQ(worker->name, "executor_" + (f.name == "mutex_open_by_name" ? "object_open_by_name" : f.name));
        }
    }
}

TEST(epoc_kit, thumb_and_arm_programs_reach_the_dispatcher_on_every_backend) {
    for (const std::int32_t backend : {dynarmic, dyncom, soravel}) {
        for (const char *image : {"svc_dispatch_thumb.exe", "svc_dispatch_arm.exe"}) {
            SCOPED_TRACE(backend_name(backend) + " " + image);
            test::epoc_run run(epoc94, backend);
            // The 2 is the epoc94 column of the kit's list and has to fit the version given to the
            // run. The answer is set up before the program starts, so it is there when the program
            // ends its thread.
            test::answer_thread_kill(run, 2);
            std::string error;
            ASSERT_TRUE(run.start(image, error)) << error;
            ASSERT_TRUE(run.guest.run(10000));
            // The Thumb and ARM builds must deliver the same three values in the same order on all
            // three backends.
            EXPECT_EQ(run.dispatched, (std::vector<std::uint32_t>{0x1234, 0x77, 0x10203}));
            EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 5));
        }
    }
}

TEST(epoc_kit, programs_of_each_numbering_reach_their_handlers) {
    // The column tells which numbering the image was built with, and the version which tables
    // serve it. They are listed separately because versions can share a column: epoc93fp2 runs
    // column 3 here, which the table test checks with epoc93fp1.
    const struct {
        const char *image;
        epocver version;
        int column;
        std::int32_t backend;
    } cases[] = {
        {"svc_requests_95_arm.exe", epoc95, 0, dynarmic},
        {"svc_requests_9502_thumb.exe", epoc100, 1, dynarmic},
        {"svc_requests_94_arm.exe", epoc94, 2, dynarmic},
        {"svc_requests_94_thumb.exe", epoc94, 2, dyncom},
        {"svc_requests_93_thumb.exe", epoc93fp2, 3, soravel},
        {"svc_requests_91_arm.exe", epoc91, 4, dynarmic},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.image) + " on " + backend_name(k.backend));
        test::epoc_run run(k.version, k.backend);
        // The images for column 1 use the later numbers, so the run's own map is switched by hand
        // before the program makes its first call.
        if (k.column == 1) {
            run.lib->get_svc_map().load_svc_fp2_renumbered();
        }
        test::answer_thread_kill(run, k.column);
        // Created with a count of 0 and global access before the start, so that it already exists
        // when the program opens it.
        run.kern().create<kernel::semaphore>(nullptr, "kit.semaphore", 0, kernel::global_access);
        std::string error;
        ASSERT_TRUE(run.start(k.image, error)) << error;
        ASSERT_TRUE(run.guest.run(10000));

        // The expected list grows with the older numberings. Columns 0 and 1 report 1 + 7 = 8
        // values, columns 2 and 3 report 1 + 4 + 7 = 12, and column 4 reports 1 + 4 + 3 + 7 = 15.
        std::vector<std::uint32_t> expected = {1};
        if (k.column >= 2) {
            expected.insert(expected.end(), {5, 6, 0, 0});
        }
        if (k.column == 4) {
            expected.insert(expected.end(), {0x7FFFFFFF, 0x80000000, 0x80000000});
        }
        // Random draws differ; the semaphore opens in the process: no thread
        // holds it, the process's count is its one handle plus its one thread.
        expected.insert(expected.end(), {1, 1, 0, 2, 0, 1, 0xFFFFFFFF});
        EXPECT_EQ(run.dispatched, expected);
        EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 0));
    }
}

TEST(epoc_kit, euser_export_922_tells_the_later_numbering) {
    // The first and last rows use the same DLL: its code switches the numbering under epoc95 but
    // not under epoc94, so the version counts as well as the code.
    const struct {
        const char *image;
        epocver version;
        bool renumbered;
    } cases[] = {
        {"fp2_blx.dll", epoc95, true},
        {"fp2_bl.dll", epoc100, true},
        {"fp2_edge.dll", epoc95, true},
        {"fp2_far.dll", epoc95, false},
        {"fp2_other_svc.dll", epoc95, false},
        {"fp2_arm.dll", epoc95, false},
        {"fp2_blx.dll", epoc94, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.image) + " under " + std::to_string(k.version));
        test::kernel_machine machine(k.version);
        kernel::process *pr = machine.make_process("ekern");
        std::string error;
        const auto placed = test::place_e32_image(machine, pr, test::e32_image_path(k.image), error);
        ASSERT_TRUE(placed) << error;
        // Export ordinals start at 1 and the directory at 0, so export 922 is element 921. The
        // size check must come first to keep that index in range.
        ASSERT_EQ(placed->image.export_directory.size(), 922u);
        const std::uint32_t export_922 = placed->code_address(placed->image.export_directory[921]);

        // Capturing has to begin before the probe, or its message would be missed.
        test::captured_log log;
        hle::svc_map map(k.version);
        const auto before = map.entries().size();
        map.detect_fp2_svc_numbering(pr->get_memory(), export_922);
        // A second map that is never probed serves as the reference for the cases where nothing
        // may change.
        const hle::svc_map unchanged(k.version);
        const hle::svc_table &expected = k.renumbered ? hle::svc_table_epoc95_fp2() : unchanged.entries();
        // The loop below finds missing or misnamed entries but would not notice extra ones. The
        // size check covers those, for instance old entries left beside the 184 new ones.
        EXPECT_EQ(map.entries().size(), k.renumbered ? 184u : before);
        for (const auto &[number, entry] : expected) {
            const auto found = map.entries().find(number);
            ASSERT_NE(found, map.entries().end()) << number;
            EXPECT_EQ(found->second.name, entry.name) << number;
        }
        EXPECT_EQ(log.count("Using the Belle FP2 executive call numbering"), k.renumbered ? 1 : 0);
        // The probe runs once per map.
        map.detect_fp2_svc_numbering(pr->get_memory(), export_922);
        // The count stays the same after a second call with the same address: still 1 where the
        // numbering was switched, still 0 elsewhere.
        EXPECT_EQ(log.count("Using the Belle FP2 executive call numbering"), k.renumbered ? 1 : 0);
    }
}

TEST(epoc_kit, code_rewritten_in_place_runs_after_the_barrier_call) {
    test::epoc_run run(epoc94, dynarmic);
    answer_thread_kill(run, 2);
    // Set up before the program starts, so that what the guest prints during the run is caught.
    test::captured_log log;
    std::string error;
    ASSERT_TRUE(run.start("svc_self_modify.exe", error)) << error;
    // The program sums the answers on either side of the change. If the old code still ran after
    // the barrier, the second total would be 100 instead of 200.
    ASSERT_TRUE(run.guest.run(10000));
    // A hundred calls before the change answer 1 each, a hundred after it 2 each.
    EXPECT_EQ(run.dispatched, (std::vector<std::uint32_t>{100, 200}));
    EXPECT_EQ(run.main_exit, std::make_pair(kernel::entity_exit_type::kill, 0));
    // The guest's own output arrives in the log with this prefix. The full log text is shown if
    // the line is absent or repeated.
    EXPECT_EQ(log.count("[Emulated.Stdout]: code changed"), 1) << log.text();
}

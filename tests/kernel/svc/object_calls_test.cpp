// Closing, duplicating and counting handles, names written by the copy-out
// rule, the wildcard searches against Python's fnmatch, and the hand-back of
// a new handle through a package descriptor.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "kernel/semaphore.h"
#include "kernel/server.h"
#include "kernel/svc/object_calls.h"
#include "kernel/undertaker.h"
#include "support/command_output.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Checks the calls that work on handles and kernel objects in general, mostly with semaphores as
// plain test objects. The fixture creates an object, opens a handle to it in the process or thread
// table, and resolves handles back to objects so that a test can compare identities. Searches keep
// their place in guest memory between calls, and a call replaces the pattern with the name it
// found, so the pattern is written anew for each step. Expected wildcard matches come from Python,
// run once for the whole set of names and patterns. The last test calls the handle delivery
// function directly.
struct object_calls_test : ::testing::Test {
    semaphore *make_semaphore(const std::string &name, access_type access = global_access) {
        return guest.kern()->create<semaphore>(guest.pr, name, 0, access);
    }
    std::uint32_t open(kernel_obj *object, owner_type owner = owner_process) {
        return guest.kern()->add_handle(object, owner);
    }
    // A handle in a thread table means something only for that thread, so tests of another
    // thread's handles pass it here.
    kernel_obj *object_of(std::uint32_t handle, thread *thr = nullptr) {
        return guest.kern()->resolve_handle(handle, thr ? thr : guest.thr);
    }

    test::svc_machine guest;
};

// For each pattern, the positions of the names it matches as a whole with case
// ignored, by Python's fnmatch (the patterns hold no "[", which fnmatch reads as a set).
std::vector<std::vector<int>> fnmatch_positions(const std::vector<std::string> &names,
    const std::vector<std::string> &patterns) {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/ulmaro_fnmatch_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        // The empty answer differs in size from the pattern list, which the caller reports as
        // Python not answering.
        return {};
    }
    // mkstemp is used for its unique name; the stream below opens the file again by path.
    close(fd);
    {
        // The inner block closes the stream, so the text is on disk before Python reads it.
        std::ofstream out(path);
        // The count of names goes first because names and patterns may be empty lines, so no
        // separator line could mark where the patterns begin.
        out << names.size() << '\n';
        for (const auto &n : names) {
            out << n << '\n';
        }
        for (const auto &p : patterns) {
            out << p << '\n';
        }
    }
    // Both sides are lowered before fnmatchcase, so the comparison ignores case on any platform.
    // The slice ends at -1 to drop the empty piece after the last newline while keeping an empty
    // last pattern. Each pattern prints its positions and a semicolon, so one without a match
    // still gives an answer: names a and b with pattern A* print "0;".
    const std::string command = std::string("python3 -c \"import fnmatch,sys\n"
                                            "lines = open(sys.argv[1]).read().split('\\n')\n"
                                            "n = int(lines[0])\n"
                                            "names = lines[1:n + 1]\n"
                                            "for p in lines[n + 1:-1]:\n"
                                            "    print(' '.join(str(i) for i, s in enumerate(names) "
                                            "if fnmatch.fnmatchcase(s.lower(), p.lower())) + ';')\" ") +
        path;
    const std::string output = test::command_output(command);
    std::remove(path);
    std::vector<std::vector<int>> answers;
    std::vector<int> current;
    std::string number;
    // Digits gather into a number, any other character ends it, and a semicolon closes the list.
    // The text "0 2;" and "1;" on two lines gives {0, 2} and {1}.
    for (const char c : output) {
        if (c >= '0' && c <= '9') {
            number.push_back(c);
            continue;
        }
        if (!number.empty()) {
            current.push_back(std::stoi(number));
            number.clear();
        }
        if (c == ';') {
            answers.push_back(current);
            current.clear();
        }
    }
    return answers;
}

}  // namespace

TEST_F(object_calls_test, close_refuses_no_close_handles_and_stale_ones) {
    semaphore *s = make_semaphore("s");
    const std::uint32_t handle = open(s);
    const std::uint32_t second = open(s);
    // The bit in the handle value itself forbids the close, and the object must still be reachable
    // through the plain handle afterwards.
    EXPECT_EQ(guest.result(epoc::handle_close, handle | handle_no_close_bit), -2);
    EXPECT_EQ(object_of(handle), s);
    EXPECT_EQ(guest.result(epoc::handle_close, current_process_handle), -2);
    EXPECT_EQ(guest.result(epoc::handle_close, current_thread_handle), -2);
    EXPECT_EQ(guest.result(epoc::handle_close, handle), 0);
    // The first close removed the entry, so the same value is now stale and gives -1, although the
    // semaphore lives on through its second handle.
    EXPECT_EQ(guest.result(epoc::handle_close, handle), -1);
    // The last open goes with the last handle: that close destroys the object.
    EXPECT_EQ(guest.result(epoc::handle_close, second), 1);
}

TEST_F(object_calls_test, duplicate_picks_the_target_table_and_fails_without_a_thread) {
    semaphore *s = make_semaphore("s");
    const std::uint32_t handle = open(s);
    thread *other = guest.machine.make_thread(guest.pr, "other");
    // The call names its target by a thread handle: the copy goes to that thread or to its
    // process.
    const std::uint32_t target = open(other);
    const struct {
        std::int32_t owner;
        bool thread_table;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
    // Owner 0 picks the process table; 1, 2 and -1 pick the thread table.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.owner);
        const std::int32_t dup = guest.result(epoc::handle_duplicate, target, k.owner, handle);
        ASSERT_GT(dup, 0);
        EXPECT_EQ((dup & handle_thread_bit) != 0, k.thread_table);
        EXPECT_EQ(dup & handle_kernel_bit, 0);
        // Resolved as the other thread, since a copy in its thread table cannot be looked up from
        // the caller.
        EXPECT_EQ(object_of(dup, other), s);
    }
    // The target must be a thread, so a process handle fails with -1, as does a source handle that
    // names nothing.
    EXPECT_EQ(guest.result(epoc::handle_duplicate, current_process_handle, 0, handle), -1);
    EXPECT_EQ(guest.result(epoc::handle_duplicate, target, 0, 0x1234), -1);

    // The second form reads and writes the handle through a word, which keeps its value on failure.
    const std::uint32_t word = guest.alloc(4);
    guest.pr->get_memory().write_value(word, handle);
    EXPECT_EQ(guest.result(epoc::handle_duplicate_v2, target, 1, word), 0);
    EXPECT_EQ(object_of(guest.get<std::uint32_t>(word), other), s);
    guest.pr->get_memory().write_value(word, handle);
    EXPECT_EQ(guest.result(epoc::handle_duplicate_v2, current_process_handle, 1, word), -1);
    EXPECT_EQ(guest.get<std::uint32_t>(word), handle);
    // Address 0 for the word gives -6, which sets a bad pointer apart from a bad handle.
    EXPECT_EQ(guest.result(epoc::handle_duplicate_v2, target, 1, 0), -6);
}

TEST_F(object_calls_test, count_reports_the_process_table_then_the_thread_table) {
    const std::uint32_t counts = guest.alloc(8);
    const auto count = [&](std::uint32_t handle) {
        // One 64-bit write marks both count words, so a call that writes nothing can be told from
        // one that reports zero.
        guest.pr->get_memory().write_value(counts, std::uint64_t{0xAAAAAAAAAAAAAAAAu});
        guest.result(epoc::handle_count, handle, counts, counts + 4);
        return std::make_pair(guest.get<std::uint32_t>(counts), guest.get<std::uint32_t>(counts + 4));
    };
    // The tables may hold handles from the set-up, so the test compares against this reading and
    // not against fixed numbers.
    const auto before = count(current_thread_handle);
    semaphore *s = make_semaphore("s");
    open(s);
    open(s, owner_thread);
    open(s, owner_thread);
    EXPECT_EQ(count(current_thread_handle), std::make_pair(before.first + 1, before.second + 2));
    // The handle must name a thread; for a process both words keep their marks.
    EXPECT_EQ(count(current_process_handle), std::make_pair(0xAAAAAAAAu, 0xAAAAAAAAu));
}

TEST_F(object_calls_test, names_follow_the_copy_out_rule) {
    semaphore *global = make_semaphore("lock");
    semaphore *local = make_semaphore("inner", local_access);
    // A local object's full name is its process's full name, two colons and its own name.
    const std::string local_full = guest.pr->full_name() + "::inner";
    // A name of exactly the maximum length fits: "lock" goes into 4 characters, while a maximum of
    // 3 leaves the old text. No name is cut short, which the full name against a maximum one too
    // small shows again.
    const struct {
        kernel_obj *object;
        bool full;
        std::uint32_t max_length;
        std::string before;
        std::string after;
    } cases[] = {
        {global, false, 4, "", "lock"},
        {global, false, 3, "abc", "abc"},   // too long: unchanged
        {local, false, 16, "x", "inner"},
        {local, true, 64, "", local_full},
        {local, true, static_cast<std::uint32_t>(local_full.size()) - 1, "zz", "zz"},
        {guest.pr, false, 64, "", guest.pr->name()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.after);
        const std::uint32_t des = guest.put_buf<char>(k.max_length, k.before);
        guest.call(k.full ? epoc::handle_full_name : epoc::handle_name, open(k.object), des);
        EXPECT_EQ(guest.buf_text<char>(des), k.after);
    }
    // The process case above proves something only if the name carries its bracketed part, so that
    // is checked here.
    EXPECT_NE(guest.pr->name().find('['), std::string::npos);

    // An empty name empties the descriptor; a handle that names nothing writes nothing.
    semaphore *unnamed = make_semaphore("");
    const std::uint32_t des = guest.put_buf<char>(8, std::string("old"));
    // The old text must survive a handle that names nothing, while the unnamed semaphore below
    // does clear it.
    guest.result(epoc::handle_name, 0x1234, des);
    EXPECT_EQ(guest.buf_text<char>(des), "old");
    guest.result(epoc::handle_name, open(unnamed), des);
    EXPECT_EQ(guest.buf_text<char>(des), "");

    const std::uint32_t wide = guest.put_buf<char16_t>(8);
    // The older form takes the descriptor first and the handle second, and writes 16-bit
    // characters.
    guest.result(epoc::handle_name_eka1, wide, open(global));
    EXPECT_EQ(guest.buf_text<char16_t>(wide), u"lock");
}

TEST_F(object_calls_test, object_next_matches_whole_names_as_fnmatch_does) {
    // The fixed seed gives the same names and patterns in each run, so a failure can be repeated.
    std::mt19937 rng(31);
    // Many of these characters are special in regular expressions, so a matcher built on those
    // must escape them. Both letter cases are there to test that case is ignored.
    const std::string alphabet = "abAB.+*?(|$\\:x";
    const auto random_text = [&](int max_length, bool pattern) {
        std::string text;
        // Lengths run from 0 to the maximum, so empty names and empty patterns turn up as well.
        const int length = static_cast<int>(rng() % (max_length + 1));
        for (int i = 0; i < length; i++) {
            char c = alphabet[rng() % alphabet.size()];
            // Names get a plain letter in place of a wildcard.
            if (!pattern && (c == '*' || c == '?')) {
                c = 'a';
            }
            text.push_back(c);
        }
        return text;
    };
    // Counts the semaphores that exist already; positions from Python start at 0 with the first
    // one made here.
    const std::size_t first = guest.kern()->objects_of(object_type::semaphore).size();
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        names.push_back(random_text(5, false));
        make_semaphore(names.back());
    }
    std::vector<std::string> patterns = {"*", "a*", "A?", "?", "", "a.b", "*+*", "**", "*\\", "x(|$"};
    for (int i = 0; i < 300; i++) {
        patterns.push_back(random_text(5, true));
    }
    const auto expected = fnmatch_positions(names, patterns);
    ASSERT_EQ(expected.size(), patterns.size()) << "python3 did not answer";

    const std::uint32_t find = guest.alloc(sizeof(epoc::find_handle));
    const std::uint32_t des = guest.put_buf<char>(64);
    for (std::size_t p = 0; p < patterns.size(); p++) {
        SCOPED_TRACE(patterns[p]);
        // A zeroed record starts the search from the beginning of the list.
        guest.pr->get_memory().write_value(find, epoc::find_handle{});
        std::vector<int> found;
        // The bound is above the number of semaphores expected, so a search that never advances
        // fails the comparison instead of looping for ever.
        for (int step = 0; step < 64; step++) {
            // The pattern goes in again each time: a find leaves the name found there.
            guest.pr->get_memory().write_value(des, (3u << 28) | static_cast<std::uint32_t>(patterns[p].size()));
            // The text starts after two header words. Only the length word is rewritten with it,
            // so the maximum of 64 stays in place.
            guest.pr->get_memory().write(des + 8, patterns[p].data(), static_cast<std::uint32_t>(patterns[p].size()));
            if (guest.result(epoc::object_next, static_cast<std::uint32_t>(object_type::semaphore), des, find) != 0) {
                EXPECT_EQ(guest.buf_text<char>(des), "");
                break;
            }
            const auto record = guest.get<epoc::find_handle>(find);
            // The low 28 bits hold the position plus one and the top four bits the kind, so the
            // value 0 is left for a search not yet begun.
            const std::size_t position = (record.handle & 0x0FFFFFFF) - 1;
            EXPECT_EQ(record.handle >> 28, static_cast<std::int32_t>(object_type::semaphore));
            const auto &object = guest.kern()->objects_of(object_type::semaphore)[position];
            // The 64-bit object id is stored as two words, low part first.
            EXPECT_EQ(record.object_id_low | std::uint64_t{record.object_id_high} << 32, object->unique_id());
            EXPECT_EQ(guest.buf_text<char>(des), object->full_name());
            // The thread's request semaphore comes before the test's.
            if (position >= first) {
                found.push_back(static_cast<int>(position - first));
            }
        }
        // Comparing ordered lists also catches a match reported twice, skipped or out of turn.
        EXPECT_EQ(found, expected[p]);
    }
}

TEST_F(object_calls_test, searches_go_on_over_kinds_whose_index_sets_bit_31) {
    guest.kern()->create<change_notifier>();
    guest.kern()->create<change_notifier>();
    const std::uint32_t find = guest.alloc(sizeof(epoc::find_handle));
    guest.pr->get_memory().write_value(find, epoc::find_handle{});
    std::vector<std::uint32_t> indices;
    // Three steps for two objects: the third must find nothing and leave the loop. A search that
    // took the negative index as an error would stop after one.
    for (int i = 0; i < 3; i++) {
        const std::uint32_t des = guest.put_buf<char>(64, std::string("changenotifier*"));
        if (guest.result(epoc::object_next, static_cast<std::uint32_t>(object_type::change_notifier), des, find) != 0) {
            break;
        }
        indices.push_back(static_cast<std::uint32_t>(guest.get<epoc::find_handle>(find).handle));
    }
    // The kind is 12, and 12 in the top four bits gives 0xC0000000, so these indices are negative
    // when read as signed numbers.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0xC0000001, 0xC0000002}));

    // Kinds without a list, and records that cannot be read, find nothing.
    const std::uint32_t des = guest.put_buf<char>(8, std::string("*"));
    guest.pr->get_memory().write_value(find, epoc::find_handle{});
    EXPECT_EQ(guest.result(epoc::object_next, 10, des, find), -1);
    // A new pattern buffer is needed because a search that finds nothing empties its descriptor.
    EXPECT_EQ(guest.result(epoc::object_next, 19, guest.put_buf<char>(8, std::string("*")), find), -1);
    EXPECT_EQ(guest.result(epoc::object_next, 4, 0, find), -6);
    EXPECT_EQ(guest.result(epoc::object_next, 4, des, 0), -6);
}

TEST_F(object_calls_test, eka1_finds_write_wide_full_names_and_refuse_bad_arguments) {
    thread *worker = guest.machine.make_thread(guest.pr, "worker");
    const std::string full = guest.pr->full_name() + "::worker";
    // Copying character by character is enough to widen the name because it is plain ASCII.
    const std::u16string wide_full(full.begin(), full.end());
    // The capitals check that these searches ignore case too, and the leading wildcard skips the
    // process's part of the full name.
    const std::uint32_t pattern = guest.put_buf<char16_t>(32, std::u16string(u"*::WORK*"));
    const std::uint32_t index = guest.alloc(4);
    guest.pr->get_memory().write_value(index, std::int32_t{0});
    const std::uint32_t name = guest.put_buf<char16_t>(64);
    ASSERT_EQ(guest.result(epoc::thread_find_next, name, index, pattern), 0);
    EXPECT_EQ(guest.buf_text<char16_t>(name), wide_full);
    // The index word now holds the object's id, which is what the next search continues after.
    const auto found_at = guest.get<std::uint32_t>(index);
    EXPECT_EQ(guest.kern()->get_by_id(found_at), worker);

    // Too small a descriptor stays as it was, while the search goes on.
    guest.pr->get_memory().write_value(index, std::int32_t{0});
    const std::uint32_t small = guest.put_buf<char16_t>(4, std::u16string(u"ab"));
    EXPECT_EQ(guest.result(epoc::thread_find_next, small, index, pattern), 0);
    EXPECT_EQ(guest.buf_text<char16_t>(small), u"ab");
    EXPECT_EQ(guest.get<std::uint32_t>(index), found_at);
    // Continuing from the worker finds no further match, and the failure empties the descriptor,
    // which the too small buffer above did not do.
    EXPECT_EQ(guest.result(epoc::thread_find_next, small, index, pattern), -1);
    EXPECT_EQ(guest.buf_text<char16_t>(small), u"");

    // An index of 0 starts a search, but a negative one is refused with -6, as are the missing
    // name and index addresses below.
    guest.pr->get_memory().write_value(index, std::int32_t{-1});
    EXPECT_EQ(guest.result(epoc::thread_find_next, name, index, pattern), -6);
    EXPECT_EQ(guest.result(epoc::process_find_next, 0, index, pattern), -6);
    EXPECT_EQ(guest.result(epoc::server_find_next, name, 0, pattern), -6);
}

TEST_F(object_calls_test, deliver_handle_fills_the_package_or_fails_the_request) {
    const std::uint32_t package = guest.put_buf<char>(4);
    // The odd start value makes sure that the 0 read later was written by the delivery.
    const guest_span<std::int32_t> status(guest.pr, guest.put_value(std::int32_t{0x12345}));
    const std::int32_t before = guest.thr->request_count();
    EXPECT_EQ(epoc::deliver_handle(package, status, guest.thr, 0x40001234), 0);
    EXPECT_EQ(status.read(), 0);
    // The handle lies after the descriptor's two header words.
    EXPECT_EQ(guest.get<std::uint32_t>(package + 8), 0x40001234u);
    // The low bits of the first word are the length, which stays 0: the handle is stored without
    // changing it.
    EXPECT_EQ(guest.get<std::uint32_t>(package) & 0xFFFFFF, 0u);
    // An unreadable package fails both ways, through the return value and through the request
    // status.
    EXPECT_EQ(epoc::deliver_handle(0x10, status, guest.thr, 5), -6);
    EXPECT_EQ(status.read(), -6);
    // A package too small for a handle is refused too.
    EXPECT_EQ(epoc::deliver_handle(guest.put_buf<char>(2), status, guest.thr, 5), -6);
    // One signal for each of the three deliveries, the two refused ones included, so a waiting
    // thread is not left hanging.
    EXPECT_EQ(guest.thr->request_count(), before + 3);
}

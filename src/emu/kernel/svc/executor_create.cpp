// The EKA1 executor's workers that make kernel objects and hand back a handle.

#include "common/log.h"
#include "kernel/chunk.h"
#include "kernel/ldd.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/msg_queue.h"
#include "kernel/server.h"
#include "kernel/svc/executor_support.h"
#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/msg_queue_calls.h"
#include "kernel/svc/property_calls.h"
#include "kernel/svc/sync_calls.h"
#include "kernel/svc/thread_calls.h"
#include "kernel/svc/time_calls.h"
#include "kernel/undertaker.h"
#include "mem/memory_system.h"

namespace ulmaro::epoc {

using namespace executor;

namespace {

// The words at the start of the data of the descriptor at the address in the caller's process.
template <std::size_t N>
bool read_descriptor_words(kernel::thread *caller, std::uint32_t address, std::uint32_t (&words)[N]) {
    // The array is taken by reference so that N survives and sizeof(words) covers all of it: 12
    // bytes for the three words of a chunk, 24 for the six of a thread, 4 for the one of a logical
    // channel.
    kernel::process *pr = process_of(caller);
    // A caller without a process, or a process without an address space, gives a null descriptor
    // here. That makes data empty in turn, so the last line returns false before it reaches
    // get_memory.
    const desc_base *des = pr && pr->has_address_space() ? resolve_desc<char>(pr, address) : nullptr;
    const std::optional<std::uint32_t> data = des ? des->data_address(address) : std::nullopt;
    return data && pr->get_memory().read(*data, words, sizeof(words));
}

// Up to the next multiple of the page size; false when that lies beyond 32 bits.
bool round_to_page(std::uint32_t &value, std::uint32_t page) {
    // The sum is made in 64 bits because it can pass 32. With a page of 0x1000, 0x1001 becomes
    // 0x2000, 0x2000 and 0 stay as they are, and 0xFFFFF001 becomes 0x100000000, which is refused
    // below.
    const std::uint64_t rounded = (std::uint64_t{value} + page - 1) / page * page;
    if (rounded > 0xFFFFFFFFu) {
        return false;
    }
    // Written only on success: a refused value keeps what it held before.
    value = static_cast<std::uint32_t>(rounded);
    return true;
}

// Tells whether a call number makes double-ended chunks. The two numbers depend on the numbering
// the system version uses: 76 and 77 in the first, 84 and 85 otherwise. Both pairs start on an
// even number, so executor_chunk_create can still read local or global from the lowest bit.
bool is_double_ended_pair(kernel_system *kern, std::uint32_t number) {
    executor_numbering numbering{};
    executor_numbering_of(kern->get_epoc_version(), numbering);
    const std::uint32_t pair = numbering == executor_numbering::first ? 76 : 84;
    return number == pair || number == pair + 1;
}

// The handle of a call whose result is a handle, or invalid_handle when the table refused it.
std::int32_t deliver_created(const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller,
    std::int32_t handle) {
    // The cast keeps the bits, so a refusal that came back as a signed number reaches deliver as
    // the same unsigned pattern. error_general is what the caller then gets.
    return deliver(record, status, caller, static_cast<std::uint32_t>(handle), error_general);
}

}  // namespace

// Makes a chunk from the name at word1 and three words in the descriptor at word2, and hands the
// handle back through word0. For a double-ended chunk the words are bottom, top and maximum size;
// otherwise they are size, maximum size and a flag that is not zero for a code chunk.
std::int32_t executor_chunk_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // The low byte is the call number; the whole value is still needed later, by owner_of.
    const std::uint32_t number = function & 0xFF;
    const bool double_ended = is_double_ended_pair(kern, number);
    // Decided by the word itself, not by an empty name. A name that is given but empty still makes
    // a chunk_named chunk, though it skips the search for a duplicate.
    const bool anonymous = record.word1 == executor_no_name;
    std::string name;
    if (!anonymous) {
        const std::optional<std::string> given = read_name(caller, record.word1);
        if (!given) {
            return finish(status, caller, error_argument);
        }
        if (!kernel::is_valid_object_name(*given)) {
            return finish(status, caller, error_bad_name);
        }
        name = *given;
    }
    std::uint32_t create[3] = {};
    // One test serves both layouts: bottom may not lie above top, and size may not exceed maximum
    // size. It can come before the rounding because rounding both up to the same page size never
    // reverses their order.
    if (!read_descriptor_words(caller, record.word2, create) || create[0] > create[1]) {
        return finish(status, caller, error_argument);
    }
    // The third word is rounded only for a double-ended chunk, where it is a size. Otherwise it is
    // a flag, and a flag of 0xFFFFFFFF would be refused as a size too large to round.
    const std::uint32_t page = kern->get_memory_system()->page_size();
    // A size within a page of 4 GiB has no page-rounded size: no chunk can hold it.
    const bool rounded = round_to_page(create[0], page) && round_to_page(create[1], page) &&
        (!double_ended || round_to_page(create[2], page));
    if (!rounded) {
        return finish(status, caller, error_no_memory);
    }
    // A double-ended chunk is never a code chunk, since its third word is the maximum size.
    const bool code = !double_ended && create[2] != 0;
    // The code flag wins over the call number: a code chunk made through an odd number is not
    // global and so is not held to a unique name. Without the flag, number 76 gives a local chunk
    // and 77 a global one.
    const kernel::chunk_access access = code ? kernel::chunk_access::code
        : (number & 1)                       ? kernel::chunk_access::global
                                             : kernel::chunk_access::local;
    // One global chunk of a name, as the first kernel compares names: exactly.
    if (access == kernel::chunk_access::global && !name.empty() &&
        kern->name_in_use(kernel::object_type::chunk, name, false)) {
        return finish(status, caller, error_already_exists);
    }
    // The words 0x1000, 0x3000, 0x10000 give a double-ended chunk from 0x1000 to 0x3000 that may
    // grow to 0x10000. In the other layout the same words give a code chunk from 0 to 0x1000 with
    // a maximum of 0x3000.
    const std::uint32_t bottom = double_ended ? create[0] : 0;
    const std::uint32_t top = double_ended ? create[1] : create[0];
    const std::uint32_t max_size = double_ended ? create[2] : create[1];
    auto *c = kern->create<kernel::chunk>(kern->get_memory_system(), process_of(caller), name, bottom, top, max_size,
        code ? 7u : 3u, double_ended ? kernel::chunk_type::double_ended : kernel::chunk_type::normal, access,
        anonymous ? kernel::chunk_anonymous : kernel::chunk_named, 0, 0, nullptr, kernel::chunk_ram::guest);
    const std::uint32_t handle = kern->add_handle_for_thread(caller, c, owner_of(function));
    if (handle == kernel::invalid_handle) {
        return finish(status, caller, error_no_memory);
    }
    // The object can exist without memory behind it. By now the caller's table holds a handle to
    // it, so that handle is closed before the failure is reported, and the caller never learns of
    // it.
    if (!c->memory_model_chunk()) {
        kern->close_handle(handle);
        return finish(status, caller, error_no_memory);
    }
    return deliver_handle(record.word0, status, caller, handle);
}

// Makes a thread in the caller's own process, named by word2 and described by six words in the
// descriptor at word3. The name has to be readable: unlike a mutex or semaphore, a thread gets no
// empty name in its place.
std::int32_t executor_thread_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::optional<std::string> name = read_name(caller, record.word2);
    // Entry point, stack size, allocator, minimum and maximum heap size, argument.
    std::uint32_t create[6] = {};
    if (!name || !read_descriptor_words(caller, record.word3, create)) {
        return finish(status, caller, error_argument);
    }
    if (!kernel::is_valid_object_name(*name)) {
        return finish(status, caller, error_bad_name);
    }
    // The order differs from that of the words: the allocator, create[2], goes last, after the
    // heap sizes and the argument.
    kernel::thread *thr = make_user_thread(kern, process_of(caller), *name, create[0], create[1], create[3],
        create[4], create[5], create[2]);
    if (!thr) {
        return finish(status, caller, error_no_memory);
    }
    const std::uint32_t handle = kern->add_handle_for_thread(caller, thr, owner_of(function));
    if (handle == kernel::invalid_handle) {
        // Nothing names the thread: it would never start nor end.
        kern->destroy(thr);
        return finish(status, caller, error_general);
    }
    LOG_TRACE(kernel, "Thread {} created with start pc = 0x{:x}, stack size = 0x{:x}", *name, create[0], create[1]);
    return deliver_handle(record.word0, status, caller, handle);
}

// Makes a server owned by the caller's process under the name at word1. The function word is not
// used, so the owner of the handle is not chosen by the caller.
std::int32_t executor_server_create(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::optional<std::string> name = read_name(caller, record.word1);
    if (!name) {
        return finish(status, caller, error_argument);
    }
    if (!kernel::is_valid_object_name(*name)) {
        return finish(status, caller, error_bad_name);
    }
    auto *svr = kern->create<service::server>(nullptr, process_of(caller), *name, false, false, 1);
    // The name decides who owns the handle: the process for a server with an empty name, the
    // calling thread for a named one.
    const std::uint32_t handle =
        kern->add_handle_for_thread(caller, svr, name->empty() ? kernel::owner_process : kernel::owner_thread);
    if (handle == kernel::invalid_handle) {
        // Left listed, the server would catch every later connection to its name.
        kern->destroy(svr);
        return finish(status, caller, error_general);
    }
    LOG_TRACE(kernel, "Server {} created", *name);
    return deliver_handle(record.word0, status, caller, handle);
}

// Whether the mutex is global comes from word1, but its name comes from word2. The name is read
// and checked in both cases, so a bad one fails a local mutex too. A name that cannot be read
// counts as empty.
std::int32_t executor_mutex_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const kernel::access_type access = record.word1 == executor_no_name ? kernel::local_access : kernel::global_access;
    const std::string name = read_name(caller, record.word2).value_or(std::string());
    if (!kernel::is_valid_object_name(name)) {
        return finish(status, caller, error_bad_name);
    }
    // Named mutexes are checked as named semaphores are.
    if (access == kernel::global_access && kern->name_in_use(kernel::object_type::mutex, name, false)) {
        return finish(status, caller, error_already_exists);
    }
    auto *m = kern->create<kernel::legacy::mutex>(name, access);
    return deliver(record, status, caller, kern->add_handle_for_thread(caller, m, owner_of(function)), error_general);
}

// Takes its words as the mutex does, with one more: word3 goes to the semaphore as a signed
// number, so 0xFFFFFFFF arrives as -1.
std::int32_t executor_semaphore_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const bool anonymous = record.word1 == executor_no_name;
    const std::string name = read_name(caller, record.word2).value_or(std::string());
    if (!kernel::is_valid_object_name(name)) {
        return finish(status, caller, error_bad_name);
    }
    // Only a semaphore that is not anonymous has to have a name of its own; anonymous ones may
    // share one.
    if (!anonymous && kern->name_in_use(kernel::object_type::semaphore, name, false)) {
        return finish(status, caller, error_already_exists);
    }
    auto *s = kern->create<kernel::legacy::semaphore>(name, static_cast<std::int32_t>(record.word3),
        anonymous ? kernel::local_access : kernel::global_access);
    return deliver(record, status, caller, kern->add_handle_for_thread(caller, s, owner_of(function)), error_general);
}

// Neither the function word nor a word of the record reaches timer_create; the record only serves
// to deliver the handle.
std::int32_t executor_timer_create(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return deliver_created(record, status, caller, timer_create(kern));
}

std::int32_t executor_undertaker_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *u = kern->create<kernel::undertaker>();
    return deliver(record, status, caller, kern->add_handle_for_thread(caller, u, owner_of(function)), error_general);
}

// Unlike the timer, the notifier gets the owner that the function word asks for.
std::int32_t executor_change_notifier_create(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller) {
    return deliver_created(record, status, caller, change_notifier_create(kern, owner_of(function)));
}

// Makes a queue of word2 slots of word3 bytes, named by word1. Size and room are settled before
// the name is looked at, so a call that is wrong in both ways reports the size or the room.
std::int32_t executor_message_queue_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const auto message_size = static_cast<std::int32_t>(record.word3);
    // Sends make messages of this size and receives need it to be at most that of the
    // largest message: a larger one would only have each send ask the host for that much.
    if (message_size < 0 || message_size > msg_queue_max_message_size) {
        return finish(status, caller, error_argument);
    }
    // Slots and size are judged together and before the queue is created, so a refusal leaves
    // nothing to undo.
    if (!kernel::msg_queue::room_available(kern, static_cast<std::uint32_t>(message_size), record.word2)) {
        LOG_ERROR(kernel, "Message queue of {} slots of {} bytes refused: no room", record.word2, message_size);
        return finish(status, caller, error_no_memory);
    }
    const std::optional<std::string> given = read_name(caller, record.word1);
    const std::string name = given.value_or("Anonymous");
    if (!kernel::is_valid_object_name(name)) {
        return finish(status, caller, error_bad_name);
    }
    // Tests the name as given, not the stand-by one: queues whose name could not be read are all
    // called Anonymous and must not shut each other out.
    if (given && !given->empty() && kern->name_in_use(kernel::object_type::msg_queue, *given, false)) {
        return finish(status, caller, error_already_exists);
    }
    auto *queue = kern->create<kernel::msg_queue>(name, static_cast<std::uint32_t>(message_size), record.word2);
    const std::uint32_t handle = kern->add_handle_for_thread(caller, queue, owner_of(function));
    if (handle == kernel::invalid_handle) {
        // The queue is gone after this and must not be used again. The invalid handle still goes
        // on to deliver, which reports error_general.
        kern->destroy(queue);
    }
    return deliver(record, status, caller, handle, error_general);
}

// Opens a channel on the logical device that word1 names. The single word in the descriptor at
// word3 is passed to the device's factory, which makes the channel.
std::int32_t executor_logical_channel_create(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::optional<std::string> name = read_name(caller, record.word1);
    std::uint32_t info[1] = {};
    // An empty name is an error here, since the name has to lead to a factory that exists already.
    if (!name || name->empty() || !read_descriptor_words(caller, record.word3, info)) {
        return finish(status, caller, error_argument);
    }
    // The cast relies on the search being limited to logical devices.
    auto *factory = static_cast<ldd::factory *>(kern->find_by_name(kernel::object_type::logical_device, *name, false));
    if (!factory) {
        return finish(status, caller, error_not_found);
    }
    std::unique_ptr<ldd::channel> made = factory->create(info[0]);
    if (!made) {
        return finish(status, caller, error_general);
    }
    // The kernel takes over the channel and made is empty from here on, so the rest has to work
    // with the pointer add_object returns.
    auto *channel = static_cast<ldd::channel *>(kern->add_object(std::move(made)));
    // The owner is set before a handle exists, so nothing reaches the channel through the handle
    // while it has no owner.
    channel->set_owner(process_of(caller));
    return deliver(record, status, caller, kern->add_handle_for_thread(caller, channel, owner_of(function)),
        error_general);
}

// Connects the caller to the server that word1 names. session_create_common makes both the session
// and its handle, so no handle is added here.
std::int32_t executor_session_create(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::optional<std::string> name = read_name(caller, record.word1);
    if (!name) {
        return finish(status, caller, error_argument);
    }
    auto *svr = kern->get_by_name<service::server>(*name, true);
    if (!svr) {
        LOG_TRACE(kernel, "Create session to unexist server: {}", *name);
        return finish(status, caller, error_not_found);
    }
    const std::int32_t handle = session_create_common(kern, svr, static_cast<std::int32_t>(record.word2), 0);
    // Only a positive result is a handle. A negative one is the error code and goes to the caller
    // as it is.
    if (handle < 1) {
        return finish(status, caller, handle);
    }
    return deliver_handle(record.word0, status, caller, static_cast<std::uint32_t>(handle));
}

// All four words are input here, word0 included, and no handle is made. That is why the call ends
// in finish and not in deliver.
std::int32_t executor_property_define(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return finish(status, caller,
        define_property(kern, static_cast<std::int32_t>(record.word0), static_cast<std::int32_t>(record.word1),
            record.word2 != 0, record.word3));
}

// The input starts at word1, one word later than when a property is defined, because this call has
// a handle to return. The owner comes from word3, not from the function word.
std::int32_t executor_property_attach(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return deliver_result(record, status, caller,
        property_attach(kern, static_cast<std::int32_t>(record.word1), static_cast<std::int32_t>(record.word2),
            static_cast<kernel::owner_type>(record.word3)));
}

}  // namespace ulmaro::epoc

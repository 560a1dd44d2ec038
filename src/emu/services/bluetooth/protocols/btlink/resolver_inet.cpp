#include "services/bluetooth/protocols/btlink/resolver_inet.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "services/bluetooth/protocols/asker_inet.h"
#include "services/bluetooth/protocols/btlink/btlink_inet.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/socket/kernel_anchor.h"

namespace ulmaro::epoc::bt {

namespace {

// Major service class telephony (0x0200), major device class phone, minor class cellular.
constexpr std::uint8_t device_class_bytes[4] = {0x00, 0x02, 0x02, 0x01};

}  // namespace

// The kernel is set by the first guest request (the kernel of its thread) when the protocol
// gave none.
struct btlink_inet_host_resolver::link : epoc::socket::kernel_anchor<btlink_inet_host_resolver> {
    // The end event's user data: the time base calls back by number, never through a pointer
    // that the resolver's destruction could leave behind.
    std::uint64_t id = 0;
};

namespace {

using resolver_link = btlink_inet_host_resolver::link;

std::mutex registry_lock;
std::unordered_map<std::uint64_t, std::weak_ptr<resolver_link>> registry;
std::uint64_t next_link_id = 1;

}  // namespace

btlink_inet_host_resolver::btlink_inet_host_resolver(btlink_inet_protocol *protocol)
    : protocol(protocol)
    , mm(protocol ? protocol->midman : nullptr)
    , looper(protocol ? protocol->looper() : libuv::default_looper)
    , shared(std::make_shared<link>()) {
    if (mm) {
        asker = std::make_unique<asker_inet>(*mm, looper);
    }
    shared->owner = this;
    if (protocol && protocol->tcp_protocol) {
        shared->kernel = protocol->tcp_protocol->kernel;
    }
    {
        const std::lock_guard guard(registry_lock);
        shared->id = next_link_id++;
        registry.emplace(shared->id, shared);
    }
    serve_task = std::make_shared<libuv::task>([held = shared] {
        held->with_owner([](btlink_inet_host_resolver &self) { self.search_next_device(); });
    });
}

btlink_inet_host_resolver::~btlink_inet_host_resolver() {
    // The caller holds the kernel lock: loop tasks and the end event wait for it and then find
    // the resolver gone.
    shared->owner = nullptr;
    {
        const std::lock_guard guard(registry_lock);
        registry.erase(shared->id);
    }
    kernel_system *kernel = shared->kernel.load();
    if (search_end_scheduled && search_end_event_type >= 0 && kernel && kernel->get_ntimer()) {
        kernel->get_ntimer()->cancel_event(search_end_event_type, shared->id);
    }
    complete(error_cancel);
    if (observing && mm) {
        // Waits for an observer call in progress (it runs under the middle man's mutex).
        mm->remove_stranger_call_observer(this);
    }
    asker.reset();
}

bool btlink_inet_host_resolver::strangers_mode() const {
    return mm && mm->discovery_mode > 1;
}

std::u16string btlink_inet_host_resolver::get_host_name() {
    return mm ? mm->current_device_name() : std::u16string();
}

bool btlink_inet_host_resolver::set_host_name(const std::u16string &name) {
    if (!mm) {
        return false;
    }
    mm->set_device_name(name);
    return true;
}

void btlink_inet_host_resolver::learn_kernel(const epoc::notify_info &from) {
    if (from.requester && !shared->kernel.load()) {
        shared->kernel = from.requester->get_kernel();
    }
}

void btlink_inet_host_resolver::get_by_address(const epoc::socket::saddress &, const epoc::socket::guest_range &entry,
    epoc::notify_info new_request) {
    // A new inquiry while a request waits, or while the last one's end is due, would leave
    // the guest's request without an answer: it is busy.
    if (!request.empty() || search_end_scheduled) {
        new_request.complete(error_server_busy);
        return;
    }
    learn_kernel(new_request);
    friend_index = 0;
    if (strangers_mode()) {
        // Out of the queue first, so that the end of an earlier call cannot reach the new one.
        if (observing) {
            mm->remove_stranger_call_observer(this);
        }
        {
            const std::lock_guard guard(mutex);
            reported_strangers.clear();
            no_more_strangers = false;
        }
        report_in_flight = false;
        mm->add_stranger_call_observer(this);
        observing = true;
    }
    next(entry, new_request);
}

void btlink_inet_host_resolver::get_by_name(const epoc::socket::guest_range &, epoc::notify_info new_request) {
    LOG_WARN(service_bluetooth, "Get host by name stubbed to not found");
    new_request.complete(error_not_supported);
}

void btlink_inet_host_resolver::next(const epoc::socket::guest_range &entry, epoc::notify_info new_request) {
    if (!request.empty()) {
        new_request.complete(error_server_busy);
        return;
    }
    if (friend_index == -1) {
        new_request.complete(error_not_ready);
        return;
    }
    learn_kernel(new_request);
    request = new_request;
    request.hold();
    name_record = entry;
    search_next_device();
}

void btlink_inet_host_resolver::cancel() {
    // Answers that are still on their way belong to the cancelled request: they are dropped,
    // and the next request asks the same device again (a stranger goes back to the head of the
    // queue). A scheduled end stays: its event finds no request and only clears the mark.
    if (report_in_flight && strangers_mode()) {
        const std::lock_guard guard(mutex);
        pending_strangers.push_front({report_address, report_index});
    }
    report_serial++;
    report_in_flight = false;
    complete(error_cancel);
}

void btlink_inet_host_resolver::search_next_device() {
    // One device at a time, for a waiting request.
    while (!search_end_scheduled && !request.empty() && !report_in_flight) {
        if (!strangers_mode()) {
            epoc::socket::saddress address{};
            if (mm && friend_index >= 0 && mm->get_friend_address(static_cast<std::uint32_t>(friend_index), address)) {
                start_report(address, static_cast<std::uint32_t>(friend_index));
            } else {
                report_search_end_to_client();
            }
            continue;
        }
        std::optional<stranger_entry> taken;
        bool ended = false;
        {
            const std::lock_guard guard(mutex);
            if (!pending_strangers.empty()) {
                taken = pending_strangers.front();
                pending_strangers.pop_front();
            } else {
                ended = no_more_strangers;
            }
        }
        if (taken) {
            start_report(taken->address, taken->index);
        } else if (ended) {
            report_search_end_to_client();
        } else {
            // The request waits for the next stranger or the end of the call.
            return;
        }
    }
}

void btlink_inet_host_resolver::start_report(const epoc::socket::saddress &address, std::uint32_t index) {
    report_in_flight = true;
    const std::uint64_t serial = ++report_serial;
    report_address = address;
    report_index = index;
    report_device_record = {};
    if (!asker || !looper->running()) {
        LOG_ERROR(service_bluetooth, "No network event loop runs to ask device {} for its address", index);
        on_address_answer(serial, std::nullopt);
        return;
    }
    // The question of the asker's table, read here in full: the name record takes the 6
    // address bytes and the 2 that follow them. Answers are carried to a loop task: the asker
    // may call back at once, on this thread.
    const std::uint8_t payload = query_device_address;
    asker->send_request_with_retries(address, &payload, 1,
        [held = shared, loop = looper, serial](const char *data, std::int64_t length) -> int {
            std::optional<std::array<std::uint8_t, 8>> answer;
            if (data) {
                if (length < 1 || static_cast<std::uint8_t>(data[0]) != query_device_address + 100) {
                    return 0;
                }
                if (length <= 8) {
                    LOG_WARN(service_bluetooth, "Get bluetooth MAC (virtual) packet size is insufficient!");
                    return 0;
                }
                answer.emplace();
                std::memcpy(answer->data(), data + 1, answer->size());
            }
            loop->post([held, serial, answer] {
                held->with_owner([&](btlink_inet_host_resolver &self) { self.on_address_answer(serial, answer); });
            });
            return 1;
        },
        false);
}

void btlink_inet_host_resolver::on_address_answer(std::uint64_t serial,
    const std::optional<std::array<std::uint8_t, 8>> &answer) {
    if (serial != report_serial || !report_in_flight) {
        return;
    }
    if (!answer) {
        // The peer is skipped; in friends mode the next friend is asked.
        if (!strangers_mode()) {
            friend_index++;
        }
        report_in_flight = false;
        search_next_device();
        return;
    }
    report_device_record = *answer;
    device_address address{};
    std::memcpy(address.data(), answer->data(), address.size());
    mm->update_friend_device_address(report_index, address);
    if (!looper->running()) {
        on_name_answer(serial, std::nullopt);
        return;
    }
    asker->get_device_name_async(report_address,
        [held = shared, loop = looper, serial](const char *name, char length) {
            std::optional<std::string> text;
            if (name) {
                text.emplace(name, static_cast<std::uint8_t>(length));
            }
            loop->post([held, serial, text] {
                held->with_owner([&](btlink_inet_host_resolver &self) { self.on_name_answer(serial, text); });
            });
        });
}

void btlink_inet_host_resolver::on_name_answer(std::uint64_t serial, const std::optional<std::string> &name) {
    if (serial != report_serial || !report_in_flight) {
        return;
    }
    // The name is the peer's: bytes that are not UTF-8 become replacement characters.
    const std::u16string text = name ? common::utf8_to_utf16_replacing(*name) : std::u16string(unknown_device_name);
    if (!strangers_mode()) {
        friend_index++;
    }
    report_in_flight = false;
    write_name_record(text);
    complete(0);
}

void btlink_inet_host_resolver::write_name_record(const std::u16string &name) {
    // The whole record is written here, under the kernel lock, into the memory of the process
    // whose request is still pending: nothing is written for a request that is gone.
    if (request.empty() || !request.requester ||
        request.requester->current_state() == kernel::thread_state::stopped) {
        return;
    }
    kernel::process *pr = request.requester->owning_process();
    if (!pr || pr != name_record.process || !pr->has_address_space()) {
        return;
    }
    const epoc::socket::guest_range &record = name_record;
    const std::optional<std::uint32_t> word = record.read_value<std::uint32_t>(0);
    const std::optional<std::uint32_t> max_length = record.read_value<std::uint32_t>(4);
    if (word && max_length) {
        // A modifiable buffer (types 2 to 4) too small for the name keeps what it holds.
        const std::uint32_t type = *word >> 28;
        const bool modifiable = type >= 2 && type <= 4;
        const std::size_t units = std::min<std::size_t>(name.size(), epoc::socket::name_entry_name_capacity);
        if (!modifiable || *max_length >= name.size()) {
            record.write(offsetof(epoc::socket::name_entry, name), name.data(), static_cast<std::uint32_t>(units * 2));
            record.write_value<std::uint32_t>((*word & 0xFF000000u) | static_cast<std::uint32_t>(units), 0);
        }
    }
    record.write_value<std::uint32_t>(epoc::socket::family_bluetooth, name_record_family_offset);
    record.write(name_record_device_address_offset, report_device_record.data(),
        static_cast<std::uint32_t>(report_device_record.size()));
    record.write(name_record_class_offset, device_class_bytes, sizeof(device_class_bytes));
}

void btlink_inet_host_resolver::report_search_end_to_client() {
    if (mm) {
        mm->mark_friend_addresses_known();
    }
    kernel_system *kernel = shared->kernel.load();
    mem::ntimer *timing = kernel ? kernel->get_ntimer() : nullptr;
    if (!timing) {
        friend_index = -1;
        complete(error_eof);
        return;
    }
    if (search_end_event_type < 0) {
        search_end_event_type = timing->find_event_type(search_end_event_name);
        if (search_end_event_type < 0) {
            search_end_event_type = timing->define_event_type(
                search_end_event_name,
                [](std::uint64_t userdata, std::int32_t) {
                    std::shared_ptr<resolver_link> held;
                    {
                        const std::lock_guard guard(registry_lock);
                        if (const auto found = registry.find(userdata); found != registry.end()) {
                            held = found->second.lock();
                        }
                    }
                    if (held) {
                        held->with_owner([](btlink_inet_host_resolver &self) { self.on_search_end_event(); });
                    }
                },
                false);
        }
    }
    search_end_scheduled = true;
    timing->add_event(search_end_delay_us, search_end_event_type, shared->id);
}

void btlink_inet_host_resolver::on_search_end_event() {
    // Cleared on every end event: one that finds no request (it was cancelled meanwhile)
    // must not stop later inquiries from starting.
    search_end_scheduled = false;
    if (request.empty()) {
        return;
    }
    friend_index = -1;
    complete(error_eof);
}

void btlink_inet_host_resolver::on_stranger_call(const epoc::socket::saddress &address, std::uint32_t index) {
    // The middle man's mutex is held: only the inbox is touched, and the loop serves it.
    {
        const std::lock_guard guard(mutex);
        if (!reported_strangers.insert(index).second || no_more_strangers) {
            return;
        }
        pending_strangers.push_back({address, index});
    }
    post_serve();
}

void btlink_inet_host_resolver::on_no_more_strangers() {
    // The end is reported from a loop task, once the middle man's mutex is free: reporting it
    // takes the kernel lock, which the emulator thread holds while it waits for that mutex.
    {
        const std::lock_guard guard(mutex);
        no_more_strangers = true;
    }
    post_serve();
}

void btlink_inet_host_resolver::post_serve() {
    looper->post_task(serve_task);
}

void btlink_inet_host_resolver::complete(std::int32_t code) {
    if (request.empty()) {
        return;
    }
    kernel_system *kernel = shared->kernel.load();
    if (kernel && kernel->is_shutting_down()) {
        request.drop_held();
        return;
    }
    request.complete_held(code);
}

}  // namespace ulmaro::epoc::bt

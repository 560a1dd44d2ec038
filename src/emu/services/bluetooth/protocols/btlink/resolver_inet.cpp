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
    probes.clear();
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
            // Strangers still waiting from the last inquiry come first, and once.
            reported_strangers.clear();
            for (const device_probe &device : probes) {
                reported_strangers.insert(device.index);
            }
            for (const stranger_entry &waiting : pending_strangers) {
                reported_strangers.insert(waiting.index);
            }
            no_more_strangers = false;
        }
        mm->add_stranger_call_observer(this);
        observing = true;
    } else {
        // The friends are asked afresh, from the first.
        probes.clear();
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
    // The devices asked for the cancelled request go on being asked: the next request reports
    // them. A scheduled end stays: its event finds no request and only clears the mark.
    complete(error_cancel);
}

void btlink_inet_host_resolver::search_next_device() {
    if (friend_index == -1 || search_end_scheduled) {
        return;
    }
    start_probes();
    // One device per request, the one known longest, once it has answered.
    while (!request.empty() && !search_end_scheduled) {
        if (!probes.empty()) {
            const device_probe &head = probes.front();
            if (head.state == device_probe::stage::silent) {
                // The device is skipped.
                probes.pop_front();
                start_probes();
                continue;
            }
            if (head.state != device_probe::stage::answered) {
                return;
            }
            const std::int32_t written = write_name_record(head);
            probes.pop_front();
            complete(written);
            start_probes();
            return;
        }
        bool ended = true;
        if (!strangers_mode()) {
            // start_probes asked every friend there is.
            epoc::socket::saddress address{};
            ended = !mm || !mm->get_friend_address(static_cast<std::uint32_t>(friend_index), address);
        } else {
            const std::lock_guard guard(mutex);
            ended = no_more_strangers && pending_strangers.empty();
        }
        if (!ended) {
            // The request waits for the next stranger or the end of the call.
            return;
        }
        report_search_end_to_client();
    }
}

void btlink_inet_host_resolver::start_probes() {
    while (probes.size() < max_devices_asked) {
        if (!strangers_mode()) {
            epoc::socket::saddress address{};
            if (!mm || friend_index < 0 || !mm->get_friend_address(static_cast<std::uint32_t>(friend_index), address)) {
                return;
            }
            start_probe(address, static_cast<std::uint32_t>(friend_index));
            friend_index++;
            continue;
        }
        std::optional<stranger_entry> taken;
        {
            const std::lock_guard guard(mutex);
            if (pending_strangers.empty()) {
                return;
            }
            taken = pending_strangers.front();
            pending_strangers.pop_front();
        }
        start_probe(taken->address, taken->index);
    }
}

void btlink_inet_host_resolver::start_probe(const epoc::socket::saddress &address, std::uint32_t index) {
    device_probe &device = probes.emplace_back();
    device.address = address;
    device.index = index;
    device.serial = ++probe_serial;
    if (!mm || !looper->running()) {
        LOG_ERROR(service_bluetooth, "No network event loop runs to ask device {} for its address", index);
        device.state = device_probe::stage::silent;
        return;
    }
    device.asker = std::make_unique<asker_inet>(*mm, looper);
    // The question of the asker's table, read here in full: the name record takes the 6
    // address bytes and the 2 that follow them. Answers are carried to a loop task: the asker
    // may call back at once, on this thread.
    const std::uint8_t payload = query_device_address;
    device.asker->send_request_with_retries(address, &payload, 1,
        [held = shared, loop = looper, serial = device.serial](const char *data, std::int64_t length) -> int {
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

btlink_inet_host_resolver::device_probe *btlink_inet_host_resolver::find_probe(std::uint64_t serial) {
    for (device_probe &device : probes) {
        if (device.serial == serial) {
            return &device;
        }
    }
    return nullptr;
}

void btlink_inet_host_resolver::on_address_answer(std::uint64_t serial,
    const std::optional<std::array<std::uint8_t, 8>> &answer) {
    device_probe *device = find_probe(serial);
    if (!device || device->state != device_probe::stage::address) {
        return;
    }
    if (!answer) {
        device->state = device_probe::stage::silent;
        device->asker.reset();
        search_next_device();
        return;
    }
    device->device_record = *answer;
    device_address address{};
    std::memcpy(address.data(), answer->data(), address.size());
    mm->update_friend_device_address(device->index, address);
    device->state = device_probe::stage::name;
    if (!looper->running()) {
        on_name_answer(serial, std::nullopt);
        return;
    }
    device->asker->get_device_name_async(device->address,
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
    device_probe *device = find_probe(serial);
    if (!device || device->state != device_probe::stage::name) {
        return;
    }
    // The name is the peer's: bytes that are not UTF-8 become replacement characters.
    device->name = name ? common::utf8_to_utf16_replacing(*name) : std::u16string(unknown_device_name);
    device->state = device_probe::stage::answered;
    device->asker.reset();
    search_next_device();
}

std::int32_t btlink_inet_host_resolver::write_name_record(const device_probe &device) {
    // The whole record is written here, under the kernel lock, into the memory of the process
    // whose request is still pending: nothing is written for a request that is gone.
    if (request.empty() || !request.requester ||
        request.requester->current_state() == kernel::thread_state::stopped) {
        return error_none;
    }
    kernel::process *pr = request.requester->owning_process();
    if (!pr || pr != name_record.process || !pr->has_address_space()) {
        return error_bad_descriptor;
    }
    const std::u16string &name = device.name;
    const epoc::socket::guest_range &record = name_record;
    const std::optional<std::uint32_t> word = record.read_value<std::uint32_t>(0);
    const std::optional<std::uint32_t> max_length = record.read_value<std::uint32_t>(4);
    std::int32_t written = error_none;
    if (word && max_length) {
        // A modifiable buffer (types 2 to 4) too small for the name keeps what it holds.
        const std::uint32_t type = *word >> 28;
        const bool modifiable = type >= 2 && type <= 4;
        const std::size_t units = std::min<std::size_t>(name.size(), epoc::socket::name_entry_name_capacity);
        if (!modifiable || *max_length >= name.size()) {
            written = record.answer(offsetof(epoc::socket::name_entry, name), name.data(),
                static_cast<std::uint32_t>(units * 2));
            if (written == error_none) {
                written = record.answer_value<std::uint32_t>((*word & 0xFF000000u) | static_cast<std::uint32_t>(units), 0);
            }
        }
    }
    if (written == error_none) {
        written = record.answer_value<std::uint32_t>(epoc::socket::family_bluetooth, name_record_family_offset);
    }
    if (written == error_none) {
        written = record.answer(name_record_device_address_offset, device.device_record.data(),
            static_cast<std::uint32_t>(device.device_record.size()));
    }
    if (written == error_none) {
        written = record.answer(name_record_class_offset, device_class_bytes, sizeof(device_class_bytes));
    }
    return written;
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
    probes.clear();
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

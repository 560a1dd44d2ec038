#include "services/bluetooth/bluetooth_device_selection_plugin.h"

#include <cstring>
#include <optional>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "looper/looper.h"
#include "services/bluetooth/bt_server.h"
#include "services/bluetooth/protocols/midman_inet.h"

namespace ulmaro::epoc::notifier {

namespace {

constexpr std::u16string_view peer_name = u"Ulmaro peer";

template <typename R>
std::array<std::uint8_t, device_response_size> fill(std::uint32_t capacity, const bt::device_address &address) {
    R record{};
    std::memcpy(record.address, address.data(), address.size());
    record.name_header = (3u << 28) | static_cast<std::uint32_t>(peer_name.size());
    record.name_capacity = capacity;
    std::copy(peer_name.begin(), peer_name.end(), record.name);
    record.device_class = device_response_class;
    record.address_valid = 1;
    record.name_valid = 1;
    record.class_valid = 1;
    std::array<std::uint8_t, device_response_size> bytes{};
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// The process whose memory holds the pending descriptors; none once the requester has ended.
kernel::process *live_process(const notify_info &info) {
    kernel::thread *thr = info.requester;
    if (!thr || thr->current_state() == kernel::thread_state::stopped) {
        return nullptr;
    }
    return thr->owning_process();
}

std::int32_t write_response(kernel_system *kern, const notify_info &info, std::uint32_t response_address,
    const bt::device_address &address) {
    kernel::process *pr = live_process(info);
    des8 *response = pr ? epoc::resolve_client_des<char>(pr, response_address) : nullptr;
    if (!response) {
        return pr && epoc::resolve_desc<char>(pr, response_address) ? error_bad_descriptor : error_argument;
    }
    const auto record = make_device_response(kern->get_epoc_version(), address);
    if (response->get_max_length(pr) < device_response_size) {
        return error_overflow;
    }
    char *out = response->get_pointer(pr);
    if (!out) {
        return error_argument;
    }
    std::memcpy(out, record.data(), record.size());
    response->set_length(pr, device_response_size);
    return 0;
}

bt::midman_inet *find_midman(kernel_system *kern) {
    auto *server = kern->get_by_name<service::server>(epoc::get_btman_server_name_by_epocver(kern->get_epoc_version()));
    auto *btman = dynamic_cast<service::btman_server *>(server);
    bt::midman *mm = btman ? btman->get_midman() : nullptr;
    if (!mm || mm->type() != 1) {
        return nullptr;
    }
    return static_cast<bt::midman_inet *>(mm);
}

} // namespace

std::array<std::uint8_t, device_response_size> make_device_response(std::int32_t version,
    const bt::device_address &address) {
    if (version == epoc6) {
        return fill<device_response_v2>(256, address);
    }
    if (version < 7) {
        return fill<device_response_v6>(248, address);
    }
    return fill<device_response_v7>(248, address);
}

bluetooth_device_selection_plugin::bluetooth_device_selection_plugin(kernel_system *kern)
    : plugin_base(kern)
    , state(std::make_shared<request_state>(kern)) {}

bluetooth_device_selection_plugin::~bluetooth_device_selection_plugin() {
    cancel();
    state.reset();
}

void bluetooth_device_selection_plugin::handle(desc8 *, des8 *response, std::uint32_t response_address,
    notify_info &complete_info) {
    if (!response) {
        // The chosen device is written into the response: a constant descriptor cannot take it.
        kernel::process *pr = live_process(complete_info);
        complete_info.complete(pr && epoc::resolve_desc<char>(pr, response_address) ? error_bad_descriptor
                                                                                   : error_argument);
        return;
    }
    bt::midman_inet *mm = find_midman(kern);
    if (!mm) {
        complete_info.complete(error_not_supported);
        return;
    }
    if (mm->discovery_mode == 0) {
        complete_info.complete(error_not_found);
        return;
    }
    // Kept through the lookup below, which lets other guest threads run while it waits.
    notify_info request = complete_info;
    request.hold();
    if (mm->discovery_mode != 2) {
        // Asks the friends when they are not refreshed yet: the lookup releases the kernel lock
        // while it waits for the event loop.
        bt::device_address address{};
        if (mm->get_first_friend_device_address(address)) {
            request.complete_held(write_response(kern, request, response_address, address));
            return;
        }
    }
    {
        const std::lock_guard guard(state->lock);
        if (state->midman) {
            request.complete_held(error_in_use);
            return;
        }
        state->midman = mm;
        state->response_address = response_address;
        state->request = request;
        state->generation++;
        mm->add_stranger_call_observer(this);
    }
}

void bluetooth_device_selection_plugin::cancel() {
    bt::midman_inet *mm = nullptr;
    notify_info request;
    {
        const std::lock_guard guard(state->lock);
        state->generation++;
        mm = state->midman;
        request = state->request;
        state->midman = nullptr;
        state->response_address = 0;
        state->request = notify_info{};
    }
    if (mm) {
        mm->remove_stranger_call_observer(this);
        request.complete_held(error_cancel);
    }
}

void bluetooth_device_selection_plugin::on_stranger_call(const epoc::socket::saddress &, std::uint32_t) {
    // The strangers are read from the middle man's friends once the call is over.
}

void bluetooth_device_selection_plugin::on_no_more_strangers() {
    // Inside the middle man's lock: only post, the task does the work.
    std::shared_ptr<request_state> shared = state;
    const std::uint64_t generation = shared->generation.load();
    libuv::default_looper->post([shared, generation] {
        if (shared->generation.load() != generation) {
            return;
        }
        bt::midman_inet *mm = nullptr;
        {
            const std::lock_guard guard(shared->lock);
            mm = shared->midman;
        }
        if (!mm) {
            finish(shared, generation);
            return;
        }
        mm->refresh_friend_infos_async([shared, generation] { finish(shared, generation); });
    });
}

void bluetooth_device_selection_plugin::finish(const std::shared_ptr<request_state> &state, std::uint64_t generation) {
    if (state->generation.load() != generation) {
        return;
    }
    // The friend's stored address is read before any of our locks is taken, so the middle man's
    // lock is never waited for while the kernel lock is held.
    bt::midman_inet *mm = nullptr;
    {
        const std::lock_guard guard(state->lock);
        mm = state->midman;
    }
    std::optional<bt::device_address> chosen;
    if (mm) {
        for (const auto &known : mm->friends_snapshot()) {
            if (known.address.family != 0) {
                chosen = known.virtual_address;
                break;
            }
        }
    }

    std::unique_lock kernel_guard(state->kern->lock());
    std::unique_lock guard(state->lock);
    if (state->generation.load() != generation || state->midman != mm) {
        return;
    }
    const std::int32_t result = chosen
        ? write_response(state->kern, state->request, state->response_address, *chosen)
        : error_not_found;
    notify_info request = state->request;
    state->midman = nullptr;
    state->response_address = 0;
    state->request = notify_info{};
    state->generation++;
    request.complete_held(result);
    kernel_guard.unlock();
    guard.unlock();
}

} // namespace ulmaro::epoc::notifier

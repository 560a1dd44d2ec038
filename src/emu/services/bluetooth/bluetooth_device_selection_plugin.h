#pragma once

// The Bluetooth device selection notifier. On a phone it shows the nearby devices for the user
// to pick; here it answers without a dialog: it picks the first peer the middle man knows
// (after a call for strangers when needed) and writes a device response record into the
// guest's response buffer.
//
// Handle and cancel run on the emulator thread under the kernel lock. A pending selection
// ends on the event-loop thread: the middle man tells the plugin that its call for strangers
// is over, and a task posted to the loop finishes it under the kernel lock. The generation
// number keeps a stale task from finishing a newer request.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/epocver.h"
#include "services/bluetooth/protocols/midman.h"
#include "services/ui/plugins/plugin_base.h"

namespace ulmaro::epoc::bt {
class midman_inet;
}

namespace ulmaro::epoc::notifier {

inline constexpr std::size_t device_response_size = 544;
inline constexpr std::uint32_t device_response_class = 0x200;

// The device response record. The name buffer holds 256 characters at OS version 2 and 248
// at the others; from version 7 on the validity flags sit two words further on.
struct device_response_v2 {
    std::uint8_t address[6];
    std::uint8_t reserved[2];
    std::uint32_t name_header;    // descriptor type 3 in the top four bits, the length below
    std::uint32_t name_capacity;
    char16_t name[256];
    std::uint32_t device_class;
    std::uint32_t address_valid;
    std::uint32_t name_valid;
    std::uint32_t class_valid;
};

struct device_response_v6 {
    std::uint8_t address[6];
    std::uint8_t reserved[2];
    std::uint32_t name_header;
    std::uint32_t name_capacity;
    char16_t name[248];
    std::uint32_t device_class;
    std::uint32_t address_valid;
    std::uint32_t name_valid;
    std::uint32_t class_valid;
    std::uint8_t tail[16];
};

struct device_response_v7 {
    std::uint8_t address[6];
    std::uint8_t reserved[2];
    std::uint32_t name_header;
    std::uint32_t name_capacity;
    char16_t name[248];
    std::uint32_t device_class;
    std::uint8_t gap[8];
    std::uint32_t address_valid;
    std::uint32_t name_valid;
    std::uint32_t class_valid;
    std::uint8_t tail[8];
};

static_assert(sizeof(device_response_v2) == device_response_size);
static_assert(sizeof(device_response_v6) == device_response_size);
static_assert(sizeof(device_response_v7) == device_response_size);
static_assert(offsetof(device_response_v2, device_class) == 528 && offsetof(device_response_v2, address_valid) == 532);
static_assert(offsetof(device_response_v6, device_class) == 512 && offsetof(device_response_v6, address_valid) == 516);
static_assert(offsetof(device_response_v7, device_class) == 512 && offsetof(device_response_v7, address_valid) == 524);

// The record's bytes for the OS version, naming the peer by its virtual address.
std::array<std::uint8_t, device_response_size> make_device_response(std::int32_t version,
    const bt::device_address &address);

class bluetooth_device_selection_plugin final : public plugin_base, public bt::inet_stranger_call_observer {
public:
    static constexpr std::uint32_t uid = 0x100069D1;

    // Shared by the plugin and the tasks it posts, so a task still queued when the plugin goes
    // finds a changed generation instead of a freed plugin.
    struct request_state {
        explicit request_state(kernel_system *kern)
            : kern(kern) {}

        kernel_system *const kern;
        std::mutex lock;
        // The pending selection: none pending while the middle man is null.
        bt::midman_inet *midman = nullptr;
        // The guest address of the client's response descriptor, resolved again when written.
        std::uint32_t response_address = 0;
        // Held while pending, so its requester is never reached after it ended.
        notify_info request;
        std::atomic<std::uint64_t> generation{0};
    };

    explicit bluetooth_device_selection_plugin(kernel_system *kern);
    ~bluetooth_device_selection_plugin() override;

    std::uint32_t unique_id() const override { return uid; }
    void handle(desc8 *request, des8 *response, std::uint32_t response_address, notify_info &complete_info) override;
    void cancel() override;

    void on_stranger_call(const epoc::socket::saddress &address, std::uint32_t friend_index) override;
    void on_no_more_strangers() override;

    // Ends the pending selection of the generation; event-loop thread.
    static void finish(const std::shared_ptr<request_state> &state, std::uint64_t generation);

private:
    std::shared_ptr<request_state> state;
};

} // namespace ulmaro::epoc::notifier

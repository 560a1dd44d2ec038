#pragma once

// Device inquiry when Bluetooth runs over the network. There is no radio: the devices an
// inquiry finds are other instances of this system that the middle man knows, as configured
// friends (discovery mode 1, found by index) or as strangers (modes 2 and 3, reported one by
// one while a call for strangers runs). Each device is asked for its virtual address and its
// name, and the guest's name record gets both, with a device class that makes every peer a
// cellular phone. When no device is left the inquiry ends with -25 two emulated seconds later,
// the time a real inquiry takes.
//
// Devices are asked as soon as the inquiry knows them, up to ten at once, each through a query
// asker of its own, and reported in the order they became known. A device that never answers
// costs its give-up time once, beside the others rather than before them, so an inquiry ends
// at most two give-ups (address and name) after its last device became known, whatever
// announcements flood the network.
//
// Threads: guest requests arrive on the emulator thread under the kernel lock; answers of the
// asker are carried to loop tasks, and the end event comes from the time base's thread; both
// take the kernel lock before they touch the resolver, and find it gone once it was destroyed
// (under that lock). The middle man calls the observer operations on its event loop with its
// own mutex held: they only queue what they were told, under the resolver's mutex, and post a
// loop task that serves it under the kernel lock. So the resolver's state beyond that inbox is
// the kernel lock's, and its mutex is always taken last.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/request_status.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/midman.h"
#include "services/socket/socket.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::epoc::bt {

class asker_inet;
class btlink_inet_protocol;
class midman_inet;

// The name every device takes whose name question went unanswered.
inline constexpr char16_t unknown_device_name[] = u"Unknown o_o";
// The time base's event that ends an inquiry, and its delay in microseconds.
inline constexpr char search_end_event_name[] = "FindNextDeviceCompleteDelayEmulation";
inline constexpr std::uint64_t search_end_delay_us = 2'000'000;
// The devices an inquiry asks at once (the most a LAN discovery lists).
inline constexpr std::size_t max_devices_asked = 10;

// Where the resolver writes in the guest's 564-byte name record.
inline constexpr std::uint32_t name_record_family_offset = 528;
inline constexpr std::uint32_t name_record_device_address_offset = 536;
inline constexpr std::uint32_t name_record_class_offset = 546;

class btlink_inet_host_resolver final : public epoc::socket::host_resolver, public inet_stranger_call_observer {
public:
    explicit btlink_inet_host_resolver(btlink_inet_protocol *protocol);
    // Under the kernel lock: a pending request completes with -3, the end event is cancelled and
    // the middle man forgets the observer.
    ~btlink_inet_host_resolver() override;

    std::u16string get_host_name() override;
    bool set_host_name(const std::u16string &name) override;
    // Starts an inquiry and asks for its first device; the address is not read.
    void get_by_address(const epoc::socket::saddress &address, const epoc::socket::guest_range &entry,
        epoc::notify_info request) override;
    // Not served: -5.
    void get_by_name(const epoc::socket::guest_range &entry, epoc::notify_info request) override;
    void next(const epoc::socket::guest_range &entry, epoc::notify_info request) override;
    // The guest cancels its inquiry request: it completes with -3 (a guest that cancels waits
    // for that completion).
    void cancel() override;

    void on_stranger_call(const epoc::socket::saddress &address, std::uint32_t friend_index) override;
    void on_no_more_strangers() override;

    // What the loop tasks and the end event share with the resolver.
    struct link;

private:
    struct stranger_entry {
        epoc::socket::saddress address;
        std::uint32_t index;
    };

    // A device being asked, or answered and waiting to be reported.
    struct device_probe {
        enum class stage { address, name, answered, silent };
        epoc::socket::saddress address;
        std::uint32_t index = 0;
        std::uint64_t serial = 0;
        stage state = stage::address;
        std::unique_ptr<asker_inet> asker;
        // The answered address record (6 address bytes and the 2 after them) and name.
        std::array<std::uint8_t, 8> device_record{};
        std::u16string name;
    };

    // All under the kernel lock.
    void learn_kernel(const epoc::notify_info &from);
    // Asks the devices the inquiry knows of, and reports the oldest answered one to a waiting
    // request, or the end once nothing is left to ask.
    void search_next_device();
    void start_probes();
    void start_probe(const epoc::socket::saddress &address, std::uint32_t index);
    device_probe *find_probe(std::uint64_t serial);
    void on_address_answer(std::uint64_t serial, const std::optional<std::array<std::uint8_t, 8>> &answer);
    void on_name_answer(std::uint64_t serial, const std::optional<std::string> &name);
    void report_search_end_to_client();
    void on_search_end_event();
    // The status the pending request completes with: 0, or the error of an answer that could not
    // be written.
    std::int32_t write_name_record(const device_probe &device);
    void complete(std::int32_t code);
    void post_serve();
    bool strangers_mode() const;

    btlink_inet_protocol *protocol;
    midman_inet *mm;
    std::shared_ptr<libuv::looper> looper;
    // The next friend to ask in mode 1; -1 while no inquiry runs.
    std::int32_t friend_index = -1;
    epoc::notify_info request;
    epoc::socket::guest_range name_record;
    std::atomic<bool> search_end_scheduled{false};
    std::int32_t search_end_event_type = -1;
    bool observing = false;

    // The devices in the order they became known; `probe_serial` numbers them, so that a late
    // answer finds its own device or none.
    std::deque<device_probe> probes;
    std::uint64_t probe_serial = 0;

    std::shared_ptr<link> shared;

    // The observer's inbox, guarded by `mutex`.
    std::mutex mutex;
    bool no_more_strangers = false;
    std::set<std::uint32_t> reported_strangers;
    std::deque<stranger_entry> pending_strangers;
    std::shared_ptr<libuv::task> serve_task;
};

}  // namespace ulmaro::epoc::bt

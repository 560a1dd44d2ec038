#pragma once

// Publish-and-subscribe properties: small system-wide values named by a
// category and a key (an integer, a binary block of at most 512 bytes, or
// undefined), with the guest's subscriptions to their changes and host
// callbacks that run on every change; and the reference a guest handle to a
// property names, which holds at most one subscription.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"

namespace ulmaro::service {

enum property_type : std::int32_t {
    property_int = 0,
    property_bin = 1,
    property_undefined = 2,
};

inline constexpr std::uint32_t property_max_size = 512;
// A program defines tens of properties; past this many listed ones made for it (by the kernel's
// define and attach calls, or by a server for it) a new one is refused with the no-memory error.
inline constexpr std::size_t property_max_per_process = 4096;

class property : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::prop;

    struct data_change_callback {
        void *userdata;
        std::function<void(void *, property *)> callback;
    };

    // Undefined and empty, listed under its category and key; holds one open of its own, the
    // kernel's.
    property(kernel_system *kern, std::int32_t category, std::int32_t key);

    // Resets the value; a binary size above 512 is cut to 512 with a warning.
    void define(std::int32_t type, std::uint32_t size);
    bool is_defined() const { return data_type != property_undefined; }
    // The integer value; -1 for a property that is not an integer.
    std::int32_t get_int() const;
    // A copy of the binary value.
    std::vector<std::uint8_t> get_bin() const;
    // False, with nothing changed, for a property that is not an integer.
    bool set_int(std::int32_t value);
    // Stores a binary value of that size; false, with nothing changed and
    // nobody told, for a property that is not binary or above the 512-byte
    // limit (the calls answer -6 and -9).
    bool set(const std::uint8_t *data, std::uint32_t size);
    void add_data_change_callback(void *userdata, std::function<void(void *, property *)> callback);
    // Drops every callback registered with that user pointer, for an owner that goes first.
    void remove_data_change_callbacks(void *userdata);
    void fire_data_change_callbacks();
    // Completes every subscription with the code, oldest first.
    void notify_request(std::int32_t code);
    // Ends the subscription with -3; false when it is not queued.
    bool cancel(epoc::notify_info *info);
    // Queues a subscription (a reference's own record).
    void subscribe(epoc::notify_info *info);

    // A listed property leaves the kernel's index as it goes.
    int destroy() override;
    void do_state(kernel::state_archive &archive) override;

    std::int32_t category() const { return category_; }
    std::int32_t key() const { return key_; }
    std::int32_t get_type() const { return data_type; }
    std::uint32_t size() const { return data_size; }
    std::size_t subscription_count();
    // Deleted properties stay alive for the references that still name them,
    // but the kernel no longer finds them.
    bool is_listed() const { return listed; }

private:
    friend class property_registry;

    std::int32_t category_ = 0;
    std::int32_t key_ = 0;
    // The secure id of the program whose allowance paid for the property, while it is listed.
    std::optional<std::uint32_t> charged_to;
    std::int32_t int_value = 0;
    std::vector<std::uint8_t> bin_data;
    std::uint32_t data_size = 0;
    std::int32_t data_type = property_undefined;
    // Host threads that set properties reach the queue too: it has a lock of its own.
    std::mutex subscriptions_lock;
    std::deque<epoc::notify_info *> subscriptions;
    std::vector<data_change_callback> data_change_callbacks;
    bool listed = true;
};

// A handle to a property names its category and key, not one property object: once the
// property it holds is deleted, the reference moves to the property listed under the same
// category and key, so that it reads, writes and subscribes to that key again.
class property_reference : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::prop_ref;

    // Holds the property open (as its owner, so that a snapshot restores which one it holds).
    property_reference(kernel_system *kern, property *prop);

    // False while a subscription is pending.
    bool subscribe(const epoc::notify_info &info);
    bool cancel();

    // The listed property of the reference's category and key, which the reference holds from
    // then on: the one it holds while that is listed, else the one listed now, else (with
    // `make`) a new undefined one charged to the process, as an attach makes it. Null when none
    // is listed and none is made.
    property *follow(bool make, const kernel::process *charged);

    // The pending subscription is cancelled before the property is let go.
    int destroy() override;
    void do_state(kernel::state_archive &archive) override;

    property *get_property() const { return static_cast<property *>(owner); }
    bool is_subscribed() const { return !subscription.empty(); }

private:
    epoc::notify_info subscription;
};

}  // namespace ulmaro::service

/*
 * Stores a property's value, tells those waiting on it when it changes, and lets a handle keep up
 * with a property that is deleted and made again. A successful set stores the value first, then
 * ends the queued guest subscriptions, then runs the host callbacks. Subscriptions are one-shot:
 * the queue points at records that live inside references, and a record leaves the queue before it
 * is completed. A reference therefore cancels its record before it lets its property go or is
 * destroyed itself.
 */
#include "kernel/property.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/property_registry.h"
#include "kernel/thread.h"

namespace ulmaro::service {

property::property(kernel_system *kern, std::int32_t category, std::int32_t key)
    : kernel_obj(kern, "", nullptr, kernel::global_access)
    , category_(category)
    , key_(key) {
    obj_type = kind;
    bin_data.reserve(property_max_size);
    add_ref();
    kern->properties().list(this);
}

// A property taken off the index earlier, by the registry's remove, has listed false and skips the
// second forget.
int property::destroy() {
    if (listed) {
        kern->properties().forget(this);
    }
    return kernel_obj::destroy();
}

void property::define(std::int32_t type, std::uint32_t size) {
    int_value = 0;
    data_type = type;
    data_size = size;
    // A size of 600 ends as a data_size of 512 with 512 zero bytes. Subscribers and callbacks are
    // not told of a define.
    if (size > property_max_size) {
        LOG_WARN(kernel, "Property trying to alloc more then 512 bytes, limited to 512 bytes");
        data_size = property_max_size;
    }
    bin_data.assign(data_size, 0);
}

std::int32_t property::get_int() const {
    return data_type == property_int ? int_value : -1;
}

std::vector<std::uint8_t> property::get_bin() const {
    // The buffer can be longer than the value: after a define of 64 bytes and a set of 10, it
    // still has 64 bytes and only the first 10 are returned.
    const std::size_t size = std::min<std::size_t>(data_size, bin_data.size());
    return std::vector<std::uint8_t>(bin_data.begin(), bin_data.begin() + static_cast<std::ptrdiff_t>(size));
}

bool property::set_int(std::int32_t value) {
    if (data_type != property_int) {
        return false;
    }
    int_value = value;
    // The new value is in place before anyone is told, so a requester that wakes and reads at once
    // gets it.
    notify_request(0);
    fire_data_change_callbacks();
    return true;
}

bool property::set(const std::uint8_t *data, std::uint32_t size) {
    if (data_type != property_bin || size > property_max_size) {
        return false;
    }
    // The buffer only grows here; a shorter value leaves the old bytes behind it, and data_size
    // alone marks where the value ends.
    if (bin_data.size() < size) {
        bin_data.resize(size);
    }
    if (size > 0) {
        std::memcpy(bin_data.data(), data, size);
    }
    data_size = size;
    notify_request(0);
    fire_data_change_callbacks();
    return true;
}

void property::add_data_change_callback(void *userdata, std::function<void(void *, property *)> callback) {
    data_change_callbacks.push_back({userdata, std::move(callback)});
}

void property::remove_data_change_callbacks(void *userdata) {
    std::erase_if(data_change_callbacks, [userdata](const data_change_callback &entry) { return entry.userdata == userdata; });
}

void property::fire_data_change_callbacks() {
    for (const data_change_callback &entry : data_change_callbacks) {
        entry.callback(entry.userdata, this);
    }
}

void property::subscribe(epoc::notify_info *info) {
    std::lock_guard guard(subscriptions_lock);
    subscriptions.push_back(info);
}

void property::notify_request(std::int32_t code) {
    // Records are taken one at a time and completed outside the lock, which is not recursive:
    // completing can release a thread, and anything that came back to this queue would otherwise
    // deadlock. A record queued while the loop runs is completed by it too.
    for (;;) {
        epoc::notify_info *info = nullptr;
        {
            std::lock_guard guard(subscriptions_lock);
            if (subscriptions.empty()) {
                return;
            }
            info = subscriptions.front();
            subscriptions.pop_front();
        }
        if (kern->is_shutting_down()) {
            info->drop_held();
        } else {
            info->complete_held(code);
        }
    }
}

// Whoever takes the record out of the queue under the lock is the one that ends it, so a cancel
// racing with a notify completes it once.
bool property::cancel(epoc::notify_info *info) {
    {
        std::lock_guard guard(subscriptions_lock);
        auto it = std::find(subscriptions.begin(), subscriptions.end(), info);
        if (it == subscriptions.end()) {
            return false;
        }
        subscriptions.erase(it);
    }
    if (kern->is_shutting_down()) {
        info->drop_held();
    } else {
        info->complete_held(epoc::error_cancel);
    }
    return true;
}

std::size_t property::subscription_count() {
    std::lock_guard guard(subscriptions_lock);
    return subscriptions.size();
}

void property::do_state(kernel::state_archive &archive) {
    std::lock_guard guard(subscriptions_lock);
    kernel_obj::do_state(archive);
    // A restore names the same objects: the category and key it reads are the ones indexed.
    archive.raw(category_);
    archive.raw(key_);
    archive.raw(int_value);
    archive.value(bin_data);
    archive.raw(data_size);
    archive.raw(data_type);
    archive.value(subscriptions);
}

property_reference::property_reference(kernel_system *kern, property *prop)
    : kernel_obj(kern, "", prop, kernel::local_access) {
    obj_type = kind;
}

property *property_reference::follow(bool make, const kernel::process *charged) {
    property *held = get_property();
    if (held->is_listed()) {
        return held;
    }
    property *listed = kern->properties().find(held->category(), held->key());
    // When create refuses because the program is at its limit, this returns null and the reference
    // keeps the deleted property it held.
    if (!listed && make) {
        listed = kern->properties().create(held->category(), held->key(), charged);
    }
    if (!listed) {
        return nullptr;
    }
    // A deleted property ended its subscriptions; one whose thread had gone is dropped here.
    held->cancel(&subscription);
    // The new property is opened and made the owner before the old one is released, as that
    // release may destroy the old one.
    listed->add_ref();
    owner = listed;
    held->release_ref();
    return listed;
}

bool property_reference::subscribe(const epoc::notify_info &info) {
    if (!subscription.empty()) {
        return false;
    }
    subscription = epoc::notify_info(info.sts, info.requester);
    subscription.flags = info.flags;
    // The requester is held before the record is queued: from then on a host thread setting the
    // property may complete it at once, which releases the requester.
    subscription.hold();
    get_property()->subscribe(&subscription);
    return true;
}

bool property_reference::cancel() {
    return get_property()->cancel(&subscription);
}

int property_reference::destroy() {
    // The property's queue points into this object, so the record has to leave it before the
    // object goes.
    cancel();
    return kernel_obj::destroy();
}

void property_reference::do_state(kernel::state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(subscription);
}

}  // namespace ulmaro::service

/*
 * Carries out guest executive calls on the kernel's properties, which the registry behind
 * kern->properties() lists by category and key. Reads and writes reach a property through a handle
 * or by category and key; both routes drop what is undefined or no longer listed, then share the
 * same get and set helpers. Define, delete, attach and subscribe skip that filter, since they must
 * also work on a property that is still undefined. Guest memory is reached through the current
 * process, and in the calls that return a result a failed access becomes an argument error.
 * Subscribing answers through the request status instead.
 */
#include "kernel/svc/property_calls.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// Only -1 is replaced, by the current process's secure id; another category passes through, and so
// does -1 itself when no process is current. The cast keeps the 32 bits, so an id of 0x80000001
// becomes the category -2147483647.
std::int32_t caller_category(kernel_system *kern, std::int32_t category) {
    if (category != property_category_caller) {
        return category;
    }
    kernel::process *pr = kern->current_process();
    return pr ? static_cast<std::int32_t>(pr->security_info().secure_id) : category;
}

// A new property counts against the calling program's allowance: null past it.
service::property *find_or_create(kernel_system *kern, std::int32_t category, std::int32_t key) {
    // The search comes first, so a property that already exists is handed back without a call to
    // create, whichever program made it.
    if (service::property *prop = kern->properties().find(category, key)) {
        return prop;
    }
    return kern->properties().create(category, key, kern->current_process());
}

// What a guest can read or write: a defined property the kernel still lists.
service::property *usable(service::property *prop) {
    return prop && prop->is_defined() && prop->is_listed() ? prop : nullptr;
}

// A handle names a category and key: after a delete it reaches the property defined again.
service::property *by_handle(kernel_system *kern, std::uint32_t handle) {
    // Unlike the follow in property_subscribe, this one may not make a property, so a read or
    // write through a handle whose property was deleted and not defined again answers not found.
    auto *ref = kern->get<service::property_reference>(handle);
    return ref ? usable(ref->follow(false, nullptr)) : nullptr;
}

// The category is looked up as given: -1 does not stand for the caller here.
service::property *by_key(kernel_system *kern, std::int32_t category, std::int32_t key) {
    return usable(kern->properties().find(category, key));
}

// False when there is no current process, when it has no address space, which must be checked
// before get_memory, or when the write is refused.
bool write_guest(kernel_system *kern, std::uint32_t address, const void *data, std::uint32_t size) {
    kernel::process *pr = kern->current_process();
    return pr && pr->has_address_space() && pr->get_memory().write(address, data, size);
}

std::int32_t get_int(kernel_system *kern, service::property *prop, ptr<std::int32_t> value) {
    const std::int32_t answer = prop->get_int();
    // The value is written before the type is judged, so a property that is not an integer still
    // changes the guest's word although the answer is an argument error.
    if (!write_guest(kern, value.address, &answer, sizeof(answer))) {
        return error_argument;
    }
    return prop->get_type() == service::property_int ? 0 : error_argument;
}

// Copies as much of the binary value as the buffer takes: its size, or -9
// when it was cut.
std::int32_t get_bin(kernel_system *kern, const std::vector<std::uint8_t> &value, ptr<std::uint8_t> buffer,
    std::int32_t size) {
    // Must precede the unsigned cast below, which would turn -1 into 4294967295 and let the whole
    // value through.
    if (size < 0) {
        return error_argument;
    }
    // With a 10-byte value, a size of 4 copies 4 bytes and answers the overflow error, while a
    // size of 16 copies 10 bytes and answers 10.
    const auto fits = static_cast<std::uint32_t>(std::min<std::size_t>(value.size(), static_cast<std::uint32_t>(size)));
    // When nothing is to be copied the buffer address is not touched: a size of 0 answers 0 for an
    // empty value and the overflow error for a longer one.
    if (fits > 0 && !write_guest(kern, buffer.address, value.data(), fits)) {
        return error_argument;
    }
    return fits < value.size() ? error_overflow : static_cast<std::int32_t>(value.size());
}

std::int32_t set_int(service::property *prop, std::int32_t value) {
    return prop->set_int(value) ? 0 : error_argument;
}

// The type is checked before the size: 600 bytes for an integer property give the argument error,
// for a binary one the overflow error.
std::int32_t set_bin(kernel_system *kern, service::property *prop, ptr<std::uint8_t> data, std::int32_t length) {
    // Bytes never become an integer's value, as an integer never becomes a binary one.
    if (length < 0 || prop->get_type() != service::property_bin) {
        return error_argument;
    }
    // A binary value holds at most 512 bytes.
    if (static_cast<std::uint32_t>(length) > service::property_max_size) {
        return error_overflow;
    }
    // The array is not initialised, and the size check above is what keeps the guest read within
    // it; only the first size bytes are passed on.
    std::array<std::uint8_t, service::property_max_size> bytes;
    kernel::process *pr = kern->current_process();
    const auto size = static_cast<std::uint32_t>(length);
    // A length of 0 skips the guest read, so the data address does not matter and an empty value
    // is set.
    if (size > 0 && (!pr || !pr->has_address_space() || !pr->get_memory().read(data.address, bytes.data(), size))) {
        return error_argument;
    }
    return prop->set(bytes.data(), size) ? 0 : error_overflow;
}

}  // namespace

std::int32_t property_define(kernel_system *kern, std::int32_t category, std::int32_t key, ptr<property_info> info) {
    category = caller_category(kern, category);
    kernel::process *pr = kern->current_process();
    property_info record{};
    // Only the 12 bytes before read_policy are read, so a record need not be readable beyond them.
    if (!pr || !pr->has_address_space() ||
        !pr->get_memory().read(info.address, &record, offsetof(property_info, read_policy))) {
        return error_argument;
    }
    if (record.type < 0 || record.type > 2) {
        LOG_WARN(kernel, "Unknown property type, exit with epoc::error_general.");
        return error_general;
    }
    // Types 1 and 2 both become a binary property; only 0 makes an integer.
    return define_property(kern, category, key, record.type != 0, record.size);
}

// Takes the category as it stands, so a caller that accepts -1 for itself must translate it first,
// as property_define does. A property already listed is defined again in place.
std::int32_t define_property(kernel_system *kern, std::int32_t category, std::int32_t key, bool binary,
    std::uint32_t size) {
    LOG_TRACE(kernel, "Define to property with category: 0x{:x}, key: 0x{:x}, type: {}", category, key,
        binary ? "bin" : "int");
    service::property *prop = find_or_create(kern, category, key);
    if (!prop) {
        return error_no_memory;
    }
    prop->define(binary ? service::property_bin : service::property_int, size);
    return 0;
}

std::int32_t property_delete(kernel_system *kern, std::int32_t category, std::int32_t key) {
    // This takes the property off the kernel's list even if it was never defined, as after an
    // attach to an unknown key; such a removal still answers not found.
    service::property *prop = kern->properties().remove(caller_category(kern, category), key);
    if (!prop) {
        return error_not_found;
    }
    // Read before release_ref, after which the property may no longer exist.
    const bool defined = prop->is_defined();
    // Nothing changes a property the kernel no longer lists: its subscriptions end here.
    prop->notify_request(error_not_found);
    // Comes last among the uses of prop: the notification above still needs it alive.
    prop->release_ref();
    return defined ? 0 : error_not_found;
}

std::int32_t property_attach(kernel_system *kern, std::int32_t category, std::int32_t key, kernel::owner_type owner) {
    LOG_TRACE(kernel, "Attach to property with category: 0x{:x}, key: 0x{:x}", category, key);
    service::property *prop = kern->properties().find(category, key);
    if (!prop) {
        LOG_WARN(kernel, "Property (0x{:x}, 0x{:x}) has not been defined before, undefined behavior may rise",
            category, key);
        // Attaching may come before defining: the new property is undefined, so reads and writes
        // through the handle answer not found until it is defined.
        prop = find_or_create(kern, category, key);
        if (!prop) {
            return error_no_memory;
        }
    }
    auto *ref = kern->create<service::property_reference>(prop);
    const std::uint32_t handle = kern->add_handle_current_thread(ref, owner);
    if (handle == kernel::invalid_handle) {
        // Nothing names the reference: it goes at once.
        kern->destroy(ref);
        return error_general;
    }
    return static_cast<std::int32_t>(handle);
}

std::int32_t property_get_int(kernel_system *kern, std::uint32_t handle, ptr<std::int32_t> value) {
    service::property *prop = by_handle(kern, handle);
    return prop ? get_int(kern, prop, value) : error_not_found;
}

std::int32_t property_get_bin(kernel_system *kern, std::uint32_t handle, ptr<std::uint8_t> buffer, std::int32_t size) {
    service::property *prop = by_handle(kern, handle);
    if (!prop) {
        return error_not_found;
    }
    // The helper works on this local copy of the bytes for both the size comparison and the guest
    // write.
    const std::vector<std::uint8_t> value = prop->get_bin();
    // An empty value is an argument error here even with a good buffer, whereas
    // property_find_get_bin answers 0 for it.
    return value.empty() ? error_argument : get_bin(kern, value, buffer, size);
}

std::int32_t property_set_int(kernel_system *kern, std::uint32_t handle, std::int32_t value) {
    service::property *prop = by_handle(kern, handle);
    return prop ? set_int(prop, value) : error_not_found;
}

std::int32_t property_set_bin(kernel_system *kern, std::uint32_t handle, ptr<std::uint8_t> data, std::int32_t length) {
    service::property *prop = by_handle(kern, handle);
    return prop ? set_bin(kern, prop, data, length) : error_not_found;
}

void property_subscribe(kernel_system *kern, std::uint32_t handle, ptr<request_status> status) {
    // Built before the first check, because the call returns nothing: each failure below has to
    // complete the request, or the calling thread would wait on it for good.
    notify_info request(status.address, kern->current_thread());
    auto *ref = kern->get<service::property_reference>(handle);
    // A handle that names no property reference has nothing that could complete the request.
    if (!ref) {
        request.complete(error_bad_handle);
        return;
    }
    // Through a handle to a deleted property the subscription waits for its key to be defined
    // and set again, on the undefined property an attach would make for it.
    if (!ref->follow(true, kern->current_process())) {
        request.complete(error_no_memory);
        return;
    }
    // A handle holds one subscription: a second one while it waits is answered at once, never
    // left pending with nothing to complete it.
    if (!ref->subscribe(request)) {
        request.complete(error_in_use);
    }
}

// A handle that names no property reference is ignored, and the caller gets no sign of it.
void property_cancel(kernel_system *kern, std::uint32_t handle) {
    if (auto *ref = kern->get<service::property_reference>(handle)) {
        ref->cancel();
    }
}

std::int32_t property_find_get_int(kernel_system *kern, std::int32_t category, std::int32_t key,
    ptr<std::int32_t> value) {
    service::property *prop = by_key(kern, category, key);
    if (!prop) {
        LOG_WARN(kernel, "Property not found: category = 0x{:x}, key = 0x{:x}", category, key);
        return error_not_found;
    }
    // The property's type does not affect the answer here, unlike property_get_int, which reports
    // an argument error for a property that is not an integer.
    const std::int32_t answer = prop->get_int();
    return write_guest(kern, value.address, &answer, sizeof(answer)) ? 0 : error_argument;
}

std::int32_t property_find_get_bin(kernel_system *kern, std::int32_t category, std::int32_t key,
    ptr<std::uint8_t> buffer, std::int32_t size) {
    service::property *prop = by_key(kern, category, key);
    if (!prop) {
        LOG_WARN(kernel, "Property not found: category = 0x{:x}, key = 0x{:x}", category, key);
        return error_not_found;
    }
    return get_bin(kern, prop->get_bin(), buffer, size);
}

std::int32_t property_find_set_int(kernel_system *kern, std::int32_t category, std::int32_t key,
    std::int32_t value) {
    service::property *prop = by_key(kern, category, key);
    return prop ? set_int(prop, value) : error_not_found;
}

std::int32_t property_find_set_bin(kernel_system *kern, std::int32_t category, std::int32_t key,
    ptr<std::uint8_t> data, std::int32_t length) {
    service::property *prop = by_key(kern, category, key);
    return prop ? set_bin(kern, prop, data, length) : error_not_found;
}

// Returns nothing to the guest: when the property is missing or has the wrong size, the failure is
// logged and the destination keeps what it held.
void locale_refresh(kernel_system *kern, ptr<locale> destination) {
    service::property *prop = kern->properties().find(locale_property_category, locale_property_key);
    if (!prop) {
        LOG_ERROR(kernel, "Locale property not available (not found)!");
        return;
    }
    const std::vector<std::uint8_t> value = prop->get_bin();
    // The size must match exactly, because the write below takes 208 bytes from the vector
    // whatever its length.
    if (value.size() != locale_record_size) {
        LOG_ERROR(kernel, "Locale property not available (data get failed)!");
        return;
    }
    write_guest(kern, destination.address, value.data(), locale_record_size);
}

// Run by svc_handlers while it builds the registry.
void register_property_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, property_define);
    ULMARO_REGISTER_SVC(registry, property_delete);
    ULMARO_REGISTER_SVC(registry, property_attach);
    ULMARO_REGISTER_SVC(registry, property_get_int);
    ULMARO_REGISTER_SVC(registry, property_get_bin);
    ULMARO_REGISTER_SVC(registry, property_set_int);
    ULMARO_REGISTER_SVC(registry, property_set_bin);
    ULMARO_REGISTER_SVC(registry, property_subscribe);
    ULMARO_REGISTER_SVC(registry, property_cancel);
    ULMARO_REGISTER_SVC(registry, property_find_get_int);
    ULMARO_REGISTER_SVC(registry, property_find_get_bin);
    ULMARO_REGISTER_SVC(registry, property_find_set_int);
    ULMARO_REGISTER_SVC(registry, property_find_set_bin);
    ULMARO_REGISTER_SVC(registry, locale_refresh);
}

}  // namespace ulmaro::epoc

#pragma once

// Executive calls on publish-and-subscribe properties: define and delete by
// category and key, attach a reference, read and write through a reference
// or by category and key, subscribe to changes and cancel; and the EKA1
// refresh of the locale record from the property that holds it.

#include <cstddef>
#include <cstdint>

#include "kernel/object_ix.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// A category that stands for the caller's secure id, in the define and delete calls.
inline constexpr std::int32_t property_category_caller = -1;

// Where the guest's locale record is kept, and its size.
inline constexpr std::int32_t locale_property_category = 0x101F75B6;
inline constexpr std::int32_t locale_property_key = 0x10208904;
inline constexpr std::uint32_t locale_record_size = 208;

// Guest memory: how a property is to be defined. The policies are not read.
struct property_info {
    std::uint32_t attributes;
    std::uint16_t size;      // bytes to reserve for a binary value
    std::uint16_t spare;
    std::int32_t type;       // 0 integer, 1 binary, 2 large binary
    std::uint8_t read_policy[8];
    std::uint8_t write_policy[8];
};
static_assert(sizeof(property_info) == 28);
static_assert(offsetof(property_info, size) == 4);
static_assert(offsetof(property_info, type) == 8);
static_assert(offsetof(property_info, read_policy) == 12);

// Guest memory: the locale record, copied whole.
struct locale {
    std::uint8_t bytes[locale_record_size];
};
static_assert(sizeof(locale) == 208);

// Defines the property of the category and key as it is asked, making it when the kernel has
// none: 0, or the no-memory error (-4) when the caller may make no more. Shared with the EKA1
// object executor.
std::int32_t define_property(kernel_system *kern, std::int32_t category, std::int32_t key, bool binary,
    std::uint32_t size);
std::int32_t property_define(kernel_system *kern, std::int32_t category, std::int32_t key, ptr<property_info> info);
std::int32_t property_delete(kernel_system *kern, std::int32_t category, std::int32_t key);
std::int32_t property_attach(kernel_system *kern, std::int32_t category, std::int32_t key, kernel::owner_type owner);

std::int32_t property_get_int(kernel_system *kern, std::uint32_t handle, ptr<std::int32_t> value);
std::int32_t property_get_bin(kernel_system *kern, std::uint32_t handle, ptr<std::uint8_t> buffer, std::int32_t size);
std::int32_t property_set_int(kernel_system *kern, std::uint32_t handle, std::int32_t value);
std::int32_t property_set_bin(kernel_system *kern, std::uint32_t handle, ptr<std::uint8_t> data, std::int32_t length);
void property_subscribe(kernel_system *kern, std::uint32_t handle, ptr<request_status> status);
void property_cancel(kernel_system *kern, std::uint32_t handle);

std::int32_t property_find_get_int(kernel_system *kern, std::int32_t category, std::int32_t key,
    ptr<std::int32_t> value);
std::int32_t property_find_get_bin(kernel_system *kern, std::int32_t category, std::int32_t key,
    ptr<std::uint8_t> buffer, std::int32_t size);
std::int32_t property_find_set_int(kernel_system *kern, std::int32_t category, std::int32_t key,
    std::int32_t value);
std::int32_t property_find_set_bin(kernel_system *kern, std::int32_t category, std::int32_t key,
    ptr<std::uint8_t> data, std::int32_t length);

void locale_refresh(kernel_system *kern, ptr<locale> destination);

void register_property_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc

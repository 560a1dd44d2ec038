/*
 * Serves the guest's calls on memory chunks. The calls on an existing chunk turn the handle into a
 * chunk object, refuse a handle that gives none, and pass the request on to that object. chunk_new
 * instead copies a record out of the calling process's memory, checks it, creates the chunk and
 * answers with a handle. Nothing is stored here between calls, and values and error codes share
 * the one returned word.
 */
#include "kernel/svc/chunk_calls.h"

#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// These bits of the record's attribute word can be combined: 0x12 asks for a global disconnected
// chunk, 0x21 for a double-ended one holding code.
constexpr std::uint32_t attribute_double_ended = 0x1;
constexpr std::uint32_t attribute_disconnected = 0x2;
constexpr std::uint32_t attribute_global = 0x10;
constexpr std::uint32_t attribute_code = 0x20;

kernel::chunk *chunk_of(kernel_system *kern, std::uint32_t handle) {
    return kern->get<kernel::chunk>(handle);
}

// A getter's answer: the value (0 for a chunk without memory), -8 for a handle that is no chunk.
template <typename Get>
std::int32_t chunk_value(kernel_system *kern, std::uint32_t handle, Get get) {
    kernel::chunk *c = chunk_of(kern, handle);
    return c ? static_cast<std::int32_t>(get(c)) : error_bad_handle;
}

}  // namespace

// The base is asked for on behalf of the current process. A bad handle gives 0 here, not an error
// code, because the result is an unsigned address.
std::uint32_t chunk_base(kernel_system *kern, std::uint32_t handle) {
    kernel::chunk *c = chunk_of(kern, handle);
    return c ? c->base(kern->current_process()) : 0;
}

// Reports the committed amount, not the limit the chunk may grow to; chunk_max_size gives that.
std::int32_t chunk_size(kernel_system *kern, std::uint32_t handle) {
    return chunk_value(kern, handle, [](kernel::chunk *c) { return c->committed(); });
}

std::int32_t chunk_max_size(kernel_system *kern, std::uint32_t handle) {
    return chunk_value(kern, handle, [](kernel::chunk *c) { return c->max_size(); });
}

std::int32_t chunk_bottom(kernel_system *kern, std::uint32_t handle) {
    return chunk_value(kern, handle, [](kernel::chunk *c) { return c->bottom_offset(); });
}

std::int32_t chunk_top(kernel_system *kern, std::uint32_t handle) {
    return chunk_value(kern, handle, [](kernel::chunk *c) { return c->top_offset(); });
}

// The type decides what a1 and a2 mean; the top and allocate cases ignore a2. Most operations
// report success as a flag that is turned into an error code here.
std::int32_t chunk_adjust(kernel_system *kern, std::uint32_t handle, std::uint32_t type, std::int32_t a1,
    std::int32_t a2) {
    kernel::chunk *c = chunk_of(kern, handle);
    if (!c) {
        return error_bad_handle;
    }
    switch (type) {
    case chunk_adjust_top:
        return c->adjust(static_cast<std::uint32_t>(a1)) ? error_none : error_no_memory;
    case chunk_adjust_double_ended:
        return c->adjust_double_ended(static_cast<std::uint32_t>(a1), static_cast<std::uint32_t>(a2)) ? error_none
                                                                                                       : error_no_memory;
    case chunk_adjust_commit:
        // The result of commit is handed to the guest unchanged, unlike the flags of its
        // neighbours.
        return c->commit(static_cast<std::uint32_t>(a1), static_cast<std::uint32_t>(a2));
    case chunk_adjust_decommit:
        return c->decommit(static_cast<std::uint32_t>(a1), static_cast<std::uint32_t>(a2)) ? error_none
                                                                                            : error_general;
    case chunk_adjust_allocate: {
        // Success returns the offset itself, so 0 is a valid answer and not merely error_none; a
        // negative one becomes error_no_memory.
        const std::int32_t offset = c->allocate(static_cast<std::uint32_t>(a1));
        return offset < 0 ? error_no_memory : offset;
    }
    // Accepted without any effect, so that the guest sees success; types above 6 are refused.
    case 5:
    case 6:
        return error_none;
    default:
        return error_general;
    }
}

// All checks on the record and name come before the chunk is created, so a refused request leaves
// nothing to undo.
std::int32_t chunk_new(kernel_system *kern, std::int32_t owner, ptr<desc8> name, ptr<chunk_create> info) {
    kernel::process *pr = kern->current_process();
    // Only 21 bytes are read, offset 20 plus the clear byte, so the three padding bytes need not
    // be readable. The address space is checked before the memory is used.
    chunk_create record{};
    if (!pr || !pr->has_address_space() ||
        !pr->get_memory().read(info.address, &record, offsetof(chunk_create, clear_byte) + 1)) {
        return error_argument;
    }
    // Disconnected wins when both bits are set: attribute 0x3 gives a disconnected chunk.
    const kernel::chunk_type type = (record.attribute & attribute_disconnected) ? kernel::chunk_type::disconnected
        : (record.attribute & attribute_double_ended)                          ? kernel::chunk_type::double_ended
                                                                                : kernel::chunk_type::normal;
    const std::uint32_t protection = (record.attribute & attribute_code) ? 7 : 3;
    // A name that cannot be read counts as empty.
    const std::string text = read_desc<char>(pr, name.address).value_or(std::string());
    if (!kernel::is_valid_object_name(text)) {
        return error_bad_name;
    }
    const bool global = record.attribute & attribute_global;
    // One global chunk of a name: a second is refused, so that its maker opens the first.
    if (global && !kernel::object_name_of(text).empty() && kern->name_in_use(kernel::object_type::chunk, text, true)) {
        return error_already_exists;
    }
    const kernel::chunk_access access = global ? kernel::chunk_access::global : kernel::chunk_access::local;
    // Only a global chunk without a name is anonymous; a local one without a name still counts as
    // named.
    const std::int32_t attrib = global && text.empty() ? kernel::chunk_anonymous : kernel::chunk_named;
    // The maximum size is sign-extended on its way to 64 bits: -1 becomes 0xFFFFFFFFFFFFFFFF, not
    // 0xFFFFFFFF.
    auto *c = kern->create<kernel::chunk>(kern->get_memory_system(), pr, text,
        static_cast<std::uint32_t>(record.initial_bottom), record.initial_top,
        static_cast<std::uint64_t>(static_cast<std::int64_t>(record.max_size)), protection, type, access, attrib,
        record.clear_byte, 0, nullptr, kernel::chunk_ram::guest);
    // Owner 0 puts the handle under the process; any other value puts it under the thread.
    const std::uint32_t handle = kern->add_handle_current_thread(c, owner == 0 ? kernel::owner_process
                                                                               : kernel::owner_thread);
    if (handle == kernel::invalid_handle) {
        return error_no_memory;
    }
    // The object can exist without its memory, so this is tested separately, and the handle just
    // made is closed again.
    if (!c->memory_model_chunk()) {
        kern->close_handle(handle);
        return error_no_memory;
    }
    return static_cast<std::int32_t>(handle);
}

void register_chunk_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, chunk_base);
    ULMARO_REGISTER_SVC(registry, chunk_size);
    ULMARO_REGISTER_SVC(registry, chunk_max_size);
    ULMARO_REGISTER_SVC(registry, chunk_bottom);
    ULMARO_REGISTER_SVC(registry, chunk_top);
    ULMARO_REGISTER_SVC(registry, chunk_adjust);
    ULMARO_REGISTER_SVC(registry, chunk_new);
}

}  // namespace ulmaro::epoc

#include "dispatch/dispatcher.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/path.h"
#include "cpu/arm_interface.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/screen.h"
#include "dispatch/trampoline.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "mem/memory_system.h"
#include "services/window/display_mode.h"
#include "services/window/guest_region.h"
#include "services/window/screen.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t protection_read_write_execute = 7;
constexpr std::uint32_t protection_read_write = 3;

constexpr std::uint8_t raw_event_redraw = 5;
constexpr std::uint8_t raw_event_switch_on = 6;
constexpr std::uint8_t raw_event_switch_off = 7;

// The guest-visible strings, stored in this order. The extension lists come from the OpenGL ES
// contexts, which are not built yet: both lists are empty.
struct static_string {
    std::uint32_t key;
    const char *text;
};
constexpr static_string static_string_table[] = {
    {0x1F00, "IMAGINATION TECHNOLOGIES Ulmaro"},
    {0x1F01, "POWERVR Ulmaro"},
    {0x1F03, ""},
    {0x1F02, "OpenGL ES-CM 1.1 POWERVR (Ulmaro IMPLEMENTATION)"},
    {0x1F04, "IMAGINATION TECHNOLOGIES Ulmaro"},
    {0x1F05, "POWERVR Ulmaro"},
    {0x1F07, ""},
    {0x1F06, "OpenGL ES 2.0 POWERVR (Ulmaro IMPLEMENTATION)"},
    {0x8B8C, "OpenGL ES GLSL ES 1.00"},
    {0x3053, "Ulmaro"},
    {0x3054, "1.4"},
    {0x3055, "EGL_KHR_create_context EGL_NOK_resource_profiling2"},
    {0x308D, "OpenGL_ES OpenVG"},
    {0x2300, "Quendravolith"},
    {0x2301, "gnuVG (modified for Ulmaro)"},
    {0x2302, "1.1"},
    {0x2303, ""},
};

kernel::chunk *make_chunk(kernel_system *kern, const char *name, std::uint32_t protection) {
    return kern->create<kernel::chunk>(kern->get_memory_system(), nullptr, name, 0, dispatcher::chunk_size,
        dispatcher::chunk_size, protection, kernel::chunk_type::normal, kernel::chunk_access::global,
        kernel::chunk_named);
}

window_server *find_window_server(kernel_system *kern) {
    const std::string name = epoc::get_window_server_name(kern->get_epoc_version());
    for (const std::unique_ptr<kernel::kernel_obj> &server : kern->objects_of(kernel::object_type::server)) {
        if (server->full_name() == name) {
            return dynamic_cast<window_server *>(server.get());
        }
    }
    return nullptr;
}

// How many bytes of code the export at `address` (bit 0 cleared) owns: up to the next export
// in address order, or to the end of the code.
std::uint64_t export_room(const std::vector<std::uint32_t> &sorted_exports, std::uint32_t address,
    std::uint64_t code_end) {
    std::uint64_t limit = code_end;
    const auto next = std::upper_bound(sorted_exports.begin(), sorted_exports.end(), address);
    if (next != sorted_exports.end()) {
        limit = std::min<std::uint64_t>(limit, *next);
    }
    return limit > address ? limit - address : 0;
}

}  // namespace

dispatcher::dispatcher(system *sys, kernel_system *kern, mem::ntimer *timing)
    : kern(kern)
    , owner(sys)
    , timing(timing) {
    trampoline_chunk = make_chunk(kern, "DispatcherTrampolines", protection_read_write_execute);
    static_data_chunk = make_chunk(kern, "DispatcherStaticData", protection_read_write);
    winserv = find_window_server(kern);
    libs = kern->get_lib_manager();
    memory = kern->get_memory_system();
    kern->set_hle_dispatch_callback([this](std::uint32_t number) { dispatch(owner, number); });
    raw_event_callback_id = kern->register_raw_event_callback(
        [this](kernel::process *pr, std::uint32_t event_address) { handle_raw_event(owner, pr, event_address); });
}

dispatcher::~dispatcher() {
    if (kern) {
        kern->unregister_raw_event_callback(raw_event_callback_id);
        kern->set_hle_dispatch_callback({});
    }
}

void dispatcher::process_pending() {}

void dispatcher::init_static_strings(drivers::graphics_driver *) {
    if (static_strings_made) {
        return;
    }
    for (const static_string &s : static_string_table) {
        set_static_string(s.key, s.text);
    }
    static_strings_made = true;
}

void dispatcher::shutdown(drivers::graphics_driver *) {}

namespace {

// The dispatcher's part of a saved state: nothing yet needs saving.
struct empty_snapshot final : dispatcher_snapshot {
    std::unique_ptr<dispatcher_snapshot> clone() const override { return std::make_unique<empty_snapshot>(); }
};

}  // namespace

std::unique_ptr<dispatcher_snapshot> dispatcher::make_snapshot() {
    return std::make_unique<empty_snapshot>();
}

void dispatcher::load_snapshot(const dispatcher_snapshot &, drivers::audio_driver *) {}

std::shared_ptr<egl_snapshot> dispatcher::snapshot_egl() {
    return nullptr;
}

bool dispatcher::egl_snapshot_matches(const egl_snapshot &) {
    return false;
}

bool dispatcher::restore_egl_snapshot(const egl_snapshot &) {
    return false;
}

void dispatcher::dispatch_from_svc(system *sys, std::uint32_t number) {
    if (auto *self = dynamic_cast<dispatcher *>(sys ? sys->get_dispatcher() : nullptr)) {
        self->dispatch(sys, number);
    }
}

void dispatcher::dispatch(system *sys, std::uint32_t number) {
    const import_func *entry = dispatch_table::get().find(number);
    if (!entry) {
        LOG_ERROR(hle_dispatcher, "Can't find dispatch function {}", number);
        return;
    }
    entry->func(sys, kern->current_process(), kern->get_cpu());
}

std::uint32_t dispatcher::write_trampoline(std::uint32_t number) {
    if (trampoline_fill + trampoline_size > chunk_size) {
        LOG_ERROR(hle_dispatcher, "No room for the trampoline of dispatch function {}", number);
        return 0;
    }
    const std::array<std::uint8_t, trampoline_size> code = make_trampoline(number);
    std::memcpy(trampoline_chunk->host_base() + trampoline_fill, code.data(), code.size());
    const std::uint32_t address = trampoline_chunk->base(nullptr) + trampoline_fill;
    trampoline_fill += trampoline_size;
    return address;
}

std::uint32_t dispatcher::get_proc_address(const char *name) {
    if (!name) {
        return 0;
    }
    if (const auto known = trampolines_by_name.find(std::string_view(name)); known != trampolines_by_name.end()) {
        return known->second;
    }
    const std::optional<std::uint32_t> number = dispatch_table::get().find_by_name(name);
    if (!number) {
        return 0;
    }
    const std::uint32_t address = write_trampoline(*number);
    if (address) {
        trampolines_by_name.emplace(name, address);
    }
    return address;
}

bool dispatcher::patch_library_exports(const std::u16string &path, const export_patch *pairs, std::size_t count) {
    kernel::codeseg *seg = libs ? libs->load(common::guest_path(path)) : nullptr;
    if (!seg) {
        return false;
    }
    patch_codeseg_exports(seg, pairs, count);
    return true;
}

void dispatcher::patch_codeseg_exports(kernel::codeseg *seg, const export_patch *pairs, std::size_t count) {
    seg->set_patched();
    seg->set_entry_point_disabled();

    // Code that runs in place from the ROM is entered at its exports directly, so a jump goes
    // over each export's first instructions; RAM code hands importers the new export values.
    const std::uint32_t code_address = seg->get_code_load_addr();
    const std::uint64_t code_end = std::uint64_t{code_address} + seg->get_code_size();
    std::vector<std::uint32_t> sorted_exports;
    for (const std::uint32_t address : seg->get_export_table()) {
        sorted_exports.push_back(address & ~1u);
    }
    std::sort(sorted_exports.begin(), sorted_exports.end());

    for (std::size_t i = 0; i < count; i++) {
        const export_patch &pair = pairs[i];
        const std::uint32_t export_address = seg->get_export(pair.ordinal);
        if (!export_address) {
            continue;
        }
        const std::uint32_t target = write_trampoline(pair.number);
        if (!target) {
            return;
        }
        if (code_address) {
            const std::uint32_t code_at = export_address & ~1u;
            const std::vector<std::uint8_t> jump = make_export_jump(export_address, target);
            std::vector<mem::host_span> spans;
            if (export_room(sorted_exports, code_at, code_end) < jump.size()) {
                LOG_WARN(hle_dispatcher, "Export {} of {} at 0x{:X} is too short for a jump; its code stays",
                    pair.ordinal, seg->object_name(), code_at);
            } else if (!memory->memory(-1).resolve(code_at, static_cast<std::uint32_t>(jump.size()),
                           arm::permission_read, spans)) {
                LOG_WARN(hle_dispatcher, "Export {} of {} at 0x{:X} is not mapped; its code stays", pair.ordinal,
                    seg->object_name(), code_at);
            } else {
                std::size_t written = 0;
                for (const mem::host_span &span : spans) {
                    std::memcpy(span.data, jump.data() + written, span.size);
                    written += span.size;
                }
                kern->get_cpu()->clear_icache_range(code_at, static_cast<std::uint32_t>(jump.size()));
            }
        }
        seg->set_export(pair.ordinal, target);
        if (const char *name = dispatch_table::get().name_of(pair.number)) {
            trampolines_by_name.emplace(name, target);
        }
    }
}

std::uint32_t dispatcher::set_static_string(std::uint32_t key, const std::string &text) {
    if (static_strings.contains(key)) {
        return 0;
    }
    const std::uint64_t size = text.size() + 1;
    if (static_data_fill + size > chunk_size) {
        LOG_ERROR(hle_dispatcher, "No room for the static string 0x{:X}", key);
        return 0;
    }
    std::memcpy(static_data_chunk->host_base() + static_data_fill, text.c_str(), size);
    const std::uint32_t address = static_data_chunk->base(nullptr) + static_data_fill;
    static_strings.emplace(key, address);
    static_data_fill += static_cast<std::uint32_t>(size);
    return address;
}

std::uint32_t dispatcher::get_static_string(std::uint32_t key) const {
    const auto found = static_strings.find(key);
    return found == static_strings.end() ? 0 : found->second;
}

void dispatcher::handle_raw_event(system *sys, kernel::process *pr, std::uint32_t event_address) {
    std::uint8_t type = 0;
    if (!pr || !pr->has_address_space() || !pr->get_memory().read_value(event_address, type)) {
        LOG_WARN(hle_dispatcher, "Raw event at 0x{:X} cannot be read, ignored", event_address);
        return;
    }
    switch (type) {
    case raw_event_redraw:
        refresh_all_screens(sys);
        break;
    case raw_event_switch_on:
    case raw_event_switch_off:
        break;
    default:
        LOG_WARN(hle_dispatcher, "Unhandled raw event {}", type);
        break;
    }
}

void dispatcher::refresh_all_screens(system *sys) {
    if (!winserv) {
        return;
    }
    for (epoc::screen *scr = winserv->get_screens(); scr; scr = scr->next.get()) {
        const vec2 size = scr->size();
        const epoc::guest_rect whole{0, 0, size.x, size.y};
        redraw_screen(sys, scr->number, 1, &whole, true);
    }
}

std::unique_ptr<dispatcher_port> make_dispatcher(system *sys, kernel_system *kern, mem::ntimer *timing) {
    return std::make_unique<dispatcher>(sys, kern, timing);
}

}  // namespace ulmaro::dispatch

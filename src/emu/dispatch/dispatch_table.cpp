#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/vg/vg_calls.h"

#include <algorithm>

#include "common/log.h"
#include "dispatch/stub.h"
#include "kernel/kernel.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

row_list all_rows() {
    row_list rows;
    register_screen_rows(rows);
    register_misc_rows(rows);
    register_egl_rows(rows);
    register_gles_rows(rows);
    register_gles1_rows(rows);
    register_gles2_rows(rows);
    register_audio_player_rows(rows);
    register_audio_stream_rows(rows);
    register_audio_tone_rows(rows);
    register_device_rows(rows);
    register_video_rows(rows);
    register_vg_rows(rows);
    register_tls_rows(rows);
    register_stub_rows(rows);
    return rows;
}

// Built while the program initialises, before any guest call can arrive.
[[maybe_unused]] const dispatch_table &table_at_start = dispatch_table::get();

}  // namespace

const dispatch_table &dispatch_table::get() {
    static const dispatch_table table(all_rows());
    return table;
}

dispatch_table::dispatch_table(row_list &&rows) {
    map.reserve(rows.rows.size());
    for (row_list::row &r : rows.rows) {
        if (!map.emplace(r.number, std::move(r.entry)).second) {
            duplicate_numbers.push_back(r.number);
        }
    }
}

const import_func *dispatch_table::find(std::uint32_t number) const {
    const auto found = map.find(number);
    return found == map.end() ? nullptr : &found->second;
}

const char *dispatch_table::name_of(std::uint32_t number) const {
    const import_func *entry = find(number);
    return entry ? entry->name : nullptr;
}

std::optional<std::uint32_t> dispatch_table::find_by_name(std::string_view name) const {
    for (const auto &[number, entry] : map) {
        if (entry.name && name == entry.name) {
            return number;
        }
    }
    return std::nullopt;
}

void log_unimplemented(system *sys, std::uint32_t number) {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    const common::log_turn turn = kern ? kern->undispatched_calls().note(number) : common::log_limit().note();
    if (!turn) {
        return;
    }
    if (const char *name = dispatch_table::get().name_of(number)) {
        LOG_WARN(hle_dispatcher, "Unimplemented dispatch function {}{}", name, turn.end());
    } else {
        LOG_WARN(hle_dispatcher, "Unimplemented dispatch function {}{}", number, turn.end());
    }
}

}  // namespace ulmaro::dispatch

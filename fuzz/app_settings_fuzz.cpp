// Per-application settings files of any content: loading never throws and always gives a
// record, and the record of a UTF-8 file saves and loads back unchanged.

#include "common/path.h"
#include "config/app_settings.h"
#include "config/state.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstring>

using namespace ulmaro;

namespace {

bool same(const config::app_setting &a, const config::app_setting &b) {
    const bool upscale_same = std::memcmp(&a.screen_upscale, &b.screen_upscale, sizeof(float)) == 0 ||
        (std::isnan(a.screen_upscale) && std::isnan(b.screen_upscale));
    return a.fps == b.fps && a.time_delay == b.time_delay && a.screen_rotation == b.screen_rotation &&
        a.screen_mode == b.screen_mode && upscale_same && a.screen_upscale_method == b.screen_upscale_method &&
        a.filter_shader_path == b.filter_shader_path && a.child_inherit_setting == b.child_inherit_setting &&
        a.t9_bypass_hack == b.t9_bypass_hack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::set_base_directory(common::host_path(fuzz::scratch_folder().string()));
    fuzz::scratch_file("compat/ABC.yml", data, size);
    const config::state conf;
    config::app_settings settings(conf);
    // Loading the folder skips a file it cannot parse; loading one UID always stores a record.
    settings.load_setting(0xABC);
    const config::app_setting *read = settings.get_setting(0xABC);
    fuzz::require(read != nullptr, "a settings file always gives a record");
    if (!fuzz::is_utf8(data, size)) {
        return 0;
    }
    const config::app_setting record = *read;
    settings.save_setting(0xABC, record);
    settings.load_setting(0xABC);
    fuzz::require(same(*settings.get_setting(0xABC), record), "a saved record loads back unchanged");
    return 0;
}

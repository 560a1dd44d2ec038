// config.yml of any content: loading never throws and runs on what it could read, and the
// state a UTF-8 file gives saves and loads back to the very same file.

#include "common/host_fs.h"
#include "common/path.h"
#include "config/state.h"
#include "fuzz_support.h"

#include <string>

using namespace ulmaro;

namespace {

std::string saved(config::state &s) {
    s.serialize(true);
    const auto text = common::read_whole_file(common::absolute_path_from_base("config.yml"), common::max_text_file_bytes);
    fuzz::require(text.has_value(), "a save writes config.yml");
    return *text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::set_base_directory(common::host_path(fuzz::scratch_folder().string()));
    common::remove(common::absolute_path_from_base("config.yml.bad"));
    fuzz::scratch_file("config.yml", data, size);
    config::state first;
    first.deserialize(true);
    const std::string text = saved(first);
    if (!fuzz::is_utf8(data, size)) {
        return 0;
    }
    config::state second;
    second.deserialize(true);
    fuzz::require(saved(second) == text, "a saved state loads back to the same file");
    return 0;
}

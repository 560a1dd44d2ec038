// The INI parser ends on any text in both separator modes.

#include "common/ini.h"

#include <string>

using namespace ulmaro::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const bool ws : {true, false}) {
        ini_file f;
        f.load_text(text, ws);
    }
    return 0;
}

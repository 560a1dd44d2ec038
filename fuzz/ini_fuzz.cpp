// The INI parser ends on any text in both separator modes, from memory and from a file (where
// the text reader tells UTF-16 from narrow text and a bad line is a load error, not an exception).

#include "common/ini.h"
#include "fuzz_support.h"

#include <string>

using namespace ulmaro;
using namespace ulmaro::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const fuzz::memory_file file(data, size);
    for (const bool ws : {true, false}) {
        ini_file from_text;
        from_text.load_text(text, ws);
        ini_file from_file;
        const int result = from_file.load(file.path(), ws);
        fuzz::require(result == 0 || result == -2 || result == -3, "a file that opens loads or fails as documented");
    }
    return 0;
}

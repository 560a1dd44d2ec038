// The application registration readers over any bytes: both .aif forms with their icons
// (into a stand-in for the font and bitmap server that checks every bitmap it is asked to free),
// caption files, and the EKA2 registration and localisable resources. The first byte picks the
// language and the programs-folder flag. In a fuzz build the oracle is armed for the whole input.

#include <cstdlib>
#include <set>

#include "common/stream.h"
#include "fuzz_support.h"
#include "services/applist/icon_bitmaps.h"
#include "services/applist/registration_readers.h"

using namespace ulmaro;
namespace apa = ulmaro::epoc::apa;

namespace {

class checked_bitmaps : public service::icon_bitmaps {
public:
    std::uint32_t create_bitmap(const service::icon_bitmap_create_info &info) override {
        // The pixels handed over must be readable to their last byte.
        volatile std::uint8_t sink = 0;
        if (info.data_size) {
            sink = info.data[0] ^ info.data[info.data_size - 1];
        }
        (void)sink;
        live.insert(next);
        return next++;
    }
    void free_bitmap(std::uint32_t handle) override {
        if (live.erase(handle) != 1) {
            std::abort();
        }
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> bitmap_size(std::uint32_t) override { return std::nullopt; }

    std::set<std::uint32_t> live;
    std::uint32_t next = 1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const fuzz::armed_oracle armed;
    const std::uint32_t language = data[0] & 7;
    const bool programs = (data[0] & 8) != 0;
    data++;
    size--;
    {
        common::ro_buf_stream stream(data, size);
        apa_app_registry reg;
        apa::read_app_registration(stream, reg, 2, language);
        stream.seek(0, common::seek_where::beg);
        checked_bitmaps fbs;
        if (apa::read_aif_icons(stream, &fbs, reg.icons, 0x80000000)) {
            apa::free_icon_bitmaps(&fbs, reg.icons);
        }
        if (!fbs.live.empty()) {
            std::abort();
        }
    }
    {
        common::ro_buf_stream stream(data, size);
        apa_app_registry reg;
        apa::read_caption_file(stream, reg);
    }
    {
        common::ro_buf_stream stream(data, size);
        apa_app_registry reg;
        apa::read_registration_info(stream, reg, 4, programs);
    }
    {
        common::ro_buf_stream stream(data, size);
        apa_app_registry reg;
        apa::read_localisable_info(stream, reg, 4);
    }
    return 0;
}

// N-Gage game cards as archives, installed onto drive E: and mounted as a drive of their own,
// as the frontend does with a card it is given: any bytes end with a result, and what is
// written stays inside E:'s folder and the cache folder.

#include "common/cvt.h"
#include "common/stream.h"
#include "config/state.h"
#include "fuzz_support.h"
#include "services/applist/apa_app_registry.h"
#include "system/system.h"

#include <cstring>
#include <memory>
#include <string>

using namespace ulmaro;

namespace {

// The registration of a card's game: a file that starts with the registration UID, the rest of
// its first bytes the caption.
bool read_registration(common::ro_stream &stream, apa_app_registry &registration, drive_number, std::int32_t) {
    std::string bytes(256, '\0');
    bytes.resize(stream.read(bytes.data(), bytes.size()));
    std::uint32_t uid1 = 0;
    if (bytes.size() < 16 || (std::memcpy(&uid1, bytes.data(), 4), uid1 != 0x10000037)) {
        return false;
    }
    std::memcpy(&registration.info.uid, bytes.data() + 8, 4);
    registration.info.long_caption.assign(common::utf8_to_utf16(std::string(bytes.size() - 16, 'c')));
    return true;
}

struct card_machine {
    card_machine() {
        const auto folder = fuzz::scratch_folder() / "card_machine";
        std::filesystem::create_directories(folder / "data");
        conf.data_storage = common::host_path((folder / "data").string());
        system_create_params params;
        params.conf = &conf;
        params.cache_folder = (folder / "cache").string();
        params.components.read_app_registration = read_registration;
        sys = std::make_unique<ulmaro::system>(params);
        sys->startup();
        e = fuzz::fresh_folder("card_e");
        sys->mount(static_cast<drive_number>(4), drive_media::physical, e.string() + "/", 0x20);
    }

    config::state conf;
    std::unique_ptr<ulmaro::system> sys;
    std::filesystem::path e;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static card_machine machine;
    for (const auto &entry : std::filesystem::directory_iterator(machine.e)) {
        std::filesystem::remove_all(entry.path());
    }
    const auto card = fuzz::scratch_file("card_input/card.zip", data, size);
    machine.sys->install_ngage_game_card(common::host_path(card.string()), [](const std::string &) {},
        [](std::size_t, std::size_t) {});
    machine.sys->mount_game_zip(static_cast<drive_number>(5), drive_media::physical, common::host_path(card.string()),
        0, {}, {});
    for (const auto &entry : std::filesystem::directory_iterator(fuzz::scratch_folder())) {
        const std::string name = entry.path().filename().string();
        fuzz::require(name == "card_machine" || name == "card_e" || name == "card_input",
            "nothing is written beside E: and the cache folder");
    }
    return 0;
}

/*
 * Answers the guest's questions about its hardware: memory, processor, screen, digitiser and
 * keyboard. A query arrives either through do_hal, which picks a category object and then a
 * handler from that object's function table, or through get_hal_info, which maps one flat key to
 * the same facts. Single values go straight into the guest's integer, while larger answers are
 * built as a record in host memory and then copied into a guest descriptor. init_hal has to
 * register the categories before either path can find them. Handlers that report a framebuffer
 * address also have the window server map that framebuffer.
 */
#include "system/hal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "loader/rom.h"
#include "mem/control_base.h"
#include "mem/memory_system.h"
#include "mem/ntimer.h"
#include "system/system.h"
#include "system/window_server_port.h"
#include "utils/des.h"

namespace ulmaro::epoc {

namespace {

// In microseconds: 1000000 / 15625 = 64 ticks a second.
constexpr std::uint32_t tick_period_us = 15625;
constexpr std::uint32_t fpu_vfp = 2;
// Six 32-bit words, as memory_record fills them.
constexpr std::uint32_t memory_record_size = 24;

// The record a handler writes into the data of a guest descriptor. Only the fields a record
// lists are written; the rest of the guest's buffer keeps what it held.
class record {
public:
    explicit record(std::uint32_t size)
        : bytes(size, 0), written(size, false) {}

    // The caller keeps offset + sizeof(T) within the size given to the constructor; nothing checks
    // it here. memcpy allows any alignment, and each byte is marked: a 64-bit value at offset 4
    // marks bytes 4 to 11.
    template <typename T>
    void put(std::uint32_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
        for (std::uint32_t i = 0; i < sizeof(T); i++) {
            written[offset + i] = true;
        }
    }
    void put32(std::uint32_t offset, std::uint32_t value) { put<std::uint32_t>(offset, value); }

    // Copies the written fields into the descriptor's data, which must hold the whole record;
    // -6 when it cannot be reached or is too small.
    int store(kernel_system *kern, int *descriptor) const {
        // The current process is needed to turn the descriptor's guest address into a host
        // pointer. The descriptor's length is not changed here; get_memory_info sets it itself.
        kernel::process *pr = kern ? kern->current_process() : nullptr;
        if (!descriptor || !pr) {
            return hal_bad_argument;
        }
        auto *des = reinterpret_cast<epoc::des<char> *>(descriptor);
        // A modifiable descriptor counts with its maximum length, even if it is empty now; a
        // constant one has only its present length to offer.
        const std::uint32_t capacity = des->is_modifiable() ? des->get_max_length(pr) : des->get_length();
        char *data = des->get_pointer(pr);
        if (!data || capacity < bytes.size()) {
            return hal_bad_argument;
        }
        for (std::size_t i = 0; i < bytes.size(); i++) {
            if (written[i]) {
                data[i] = static_cast<char>(bytes[i]);
            }
        }
        return 0;
    }

private:
    std::vector<std::uint8_t> bytes;
    // Runs parallel to bytes, one flag for each byte, so that a field put as 0 can be told from
    // one never put.
    std::vector<bool> written;
};

epocver version_of(system *sys) {
    return sys->get_symbian_version_use();
}

// Pairs with the offset at byte 32 of the video record: epoc70 gets the address + 32 and offset 0,
// other versions the plain address and offset 32, so address plus offset is buffer_address + 32
// either way.
std::uint32_t screen_address(const screen_facts &screen, epocver version) {
    return screen.buffer_address + (version == epoc70 ? 32 : 0);
}

// What the guest may still commit: the device's RAM less what its chunks hold now, as the RAM
// account counts it. Programs choose what to load from this figure.
std::uint32_t free_ram(system *sys, std::uint32_t ram) {
    const mem::memory_system *memory = sys->get_memory_system();
    if (!memory || !memory->control) {
        return ram;
    }
    const mem::ram_account &account = memory->control->ram;
    // A limit of 0 means the account sets none, so the device's nominal RAM is used instead.
    const std::uint64_t limit = account.limit() != 0 ? account.limit() : ram;
    const std::uint64_t used = account.used();
    // More in use than the limit gives 0 instead of wrapping round to a huge figure. With a limit
    // of 0x4000000 and 0x1000000 used, 0x3000000 is left.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(used < limit ? limit - used : 0, 0xFFFFFFFFu));
}

record memory_record(system *sys) {
    const std::uint32_t ram = device_ram_size(version_of(sys));
    const std::uint32_t rom = sys->get_rom_info()->header.word_090;
    record r(memory_record_size);
    // In record order, at offsets 0, 4, 8, 12, 16 and 20; the free RAM is the word at 12. The
    // closing 0 is written too, so the guest does not keep its old value there.
    const std::uint32_t words[] = {ram, rom, ram, free_ram(sys, ram), rom, 0};
    for (std::uint32_t i = 0; i < 6; i++) {
        r.put32(i * 4, words[i]);
    }
    return r;
}

// Bytes 4 to 7 are not put, so the guest's buffer keeps what it held there. Shared by
// get_screen_info and key 0xC00000, which therefore give the same layout.
record screen_record(const screen_facts &screen, epocver version) {
    record r(24);
    r.put32(0, 0);
    r.put32(8, 1);
    r.put32(12, screen_address(screen, version));
    r.put32(16, screen.width);
    r.put32(20, screen.height);
    return r;
}

// The video record of a screen for a display mode; the framebuffer is mapped between the
// address and the offset field, as the guest's driver expects it to be live once it has both.
int store_video_record(system *sys, window_server_port *ws, std::int32_t number, const screen_facts &screen,
    std::int32_t mode, int *descriptor) {
    // ws is not tested: callers pass a screen they got from it, so it is not null. The mode
    // decides only the words at 16, 20, 24 and 40; size, address and byte width are those of the
    // screen, even when another mode is asked for.
    const epocver version = version_of(sys);
    const std::uint32_t twips = get_twips_per_pixel(version);
    const bool mono = is_display_mode_mono(mode);
    const std::uint32_t bpp = get_bpp_from_display_mode(mode);
    record r(52);
    r.put32(0, screen.width);
    r.put32(4, screen.height);
    r.put32(8, screen.width * twips);
    r.put32(12, screen.height * twips);
    r.put32(16, mono ? 1 : 0);
    // Set for colour modes of at most 8 bits per pixel: 8 bits in colour gives 1, while 16 bits or
    // any mono mode gives 0.
    r.put32(20, bpp <= 8 && !mono ? 1 : 0);
    r.put32(24, bpp);
    r.put32(28, screen_address(screen, version));
    ws->map_direct_framebuffer(number);
    r.put32(32, version == epoc70 ? 0 : 32);
    r.put32(36, screen.byte_width);
    r.put32(40, mode > 9 ? 1 : 0);
    // 1 only for a screen wider than it is high; a square one gives 0.
    r.put32(44, screen.width > screen.height ? 1 : 0);
    r.put32(48, 0);
    return r.store(sys->get_kernel_system(), descriptor);
}

// Folds a missing window server into "no screen", so callers need one test, and a screen with a
// value proves that ws may be dereferenced.
std::optional<screen_facts> screen_of(window_server_port *ws, std::int32_t number) {
    return ws ? ws->get_screen(number) : std::nullopt;
}

window_server_port *window_server_of(system *sys) {
    kernel_system *kern = sys->get_kernel_system();
    return kern ? find_window_server(*kern) : nullptr;
}

// Handlers with a one-integer answer end here, which gives them the same reply to a null pointer.
int set_int(int *where, std::int32_t value) {
    if (!where) {
        return hal_bad_argument;
    }
    *where = value;
    return 0;
}

// Binds a member handler of a category object into its function table.
template <typename Category>
void bind(Category *category, std::uint32_t number, int (Category::*handler)(int *, int *, std::uint16_t)) {
    // emplace keeps the first handler if a number is bound twice. The lambda holds the bare
    // category pointer, which stays good because the table belongs to that same object.
    category->functions.emplace(number,
        [category, handler](int *a1, int *a2, std::uint16_t device) { return (category->*handler)(a1, a2, device); });
}

}  // namespace

// 256, 128, 64 or 32 MiB. The tests run from the newest version down and are strict, so their
// order matters and epoc95 itself does not get the 256 MiB. The figure goes into the memory record
// and stands in for the RAM limit when the account has none.
std::uint32_t device_ram_size(epocver version) {
    if (version > epoc95) {
        return 0x10000000;
    }
    if (version > epoc81b) {
        return 0x8000000;
    }
    if (version > epoc7) {
        return 0x4000000;
    }
    return 0x2000000;
}

// A number that no constructor has bound gives hal_not_found, which the free do_hal logs as
// unimplemented.
int hal::do_hal(std::uint32_t func, int *a1, int *a2, std::uint16_t device) {
    const auto found = functions.find(func);
    return found == functions.end() ? hal_not_found : found->second(a1, a2, device);
}

kern_hal::kern_hal(system *sys)
    : hal(sys) {
    bind(this, 0, &kern_hal::get_memory_info);
    bind(this, 7, &kern_hal::get_page_size);
    bind(this, 8, &kern_hal::get_tick_period);
    bind(this, 12, &kern_hal::get_fpu_type);
}

// Also serves key 1 of get_hal_info. A modifiable buffer below 24 bytes returns 0 with nothing
// written, whereas store would answer hal_bad_argument; a constant descriptor skips that test and
// is measured by store.
int kern_hal::get_memory_info(int *a1, int *, std::uint16_t) {
    kernel_system *kern = sys->get_kernel_system();
    kernel::process *pr = kern ? kern->current_process() : nullptr;
    if (!a1 || !pr) {
        return hal_bad_argument;
    }
    auto *des = reinterpret_cast<epoc::des<char> *>(a1);
    // A buffer the guest sized too small for the record is left alone.
    if (des->is_modifiable() && des->get_max_length(pr) < memory_record_size) {
        return 0;
    }
    const int result = memory_record(sys).store(kern, a1);
    if (result == 0) {
        // Only after a successful copy, so that the guest sees exactly the 24 bytes of the record
        // as the descriptor's content.
        des->set_length(pr, memory_record_size);
    }
    return result;
}

int kern_hal::get_page_size(int *a1, int *, std::uint16_t) {
    mem::memory_system *memory = sys->get_memory_system();
    return set_int(a1, memory ? static_cast<std::int32_t>(memory->page_size()) : 0);
}

int kern_hal::get_tick_period(int *a1, int *, std::uint16_t) {
    return set_int(a1, tick_period_us);
}

int kern_hal::get_fpu_type(int *a1, int *, std::uint16_t) {
    return set_int(a1, fpu_vfp);
}

variant_hal::variant_hal(system *sys)
    : hal(sys) {
    bind(this, 0, &variant_hal::get_variant_info);
}

// The fields take bytes 0, 1, 2 to 3, 4 to 11 and 16 to 19; bytes 12 to 15 are not written.
// Without a timer the speed at 16 is 0.
int variant_hal::get_variant_info(int *a1, int *, std::uint16_t) {
    const loader::rom_header &header = sys->get_rom_info()->header;
    mem::ntimer *timing = sys->get_ntimer();
    record r(20);
    r.put<std::uint8_t>(0, header.byte_0e8);
    r.put<std::uint8_t>(1, header.byte_0e9);
    r.put<std::uint16_t>(2, header.half_0ea);
    r.put<std::uint64_t>(4, 0x70000001);
    r.put32(16, timing ? static_cast<std::uint32_t>(timing->cpu_mhz()) : 0);
    return r.store(sys->get_kernel_system(), a1);
}

display_hal::display_hal(system *sys)
    : hal(sys)
    , winserv(window_server_of(sys)) {
    bind(this, 0, &display_hal::get_screen_info);
    bind(this, 11, &display_hal::get_backlight_state);
    bind(this, 17, &display_hal::get_display_mode);
    bind(this, 22, &display_hal::get_display_colors);
    bind(this, 23, &display_hal::get_current_video_info);
    bind(this, 24, &display_hal::get_video_info);
}

// Reports screen 0 whatever device the guest names, unlike the other screen queries of this
// category, which use the device number as the screen number.
int display_hal::get_screen_info(int *a1, int *, std::uint16_t) {
    const std::optional<screen_facts> screen = screen_of(winserv, 0);
    if (!screen || !a1) {
        return hal_not_found;
    }
    const int result = screen_record(*screen, version_of(sys)).store(sys->get_kernel_system(), a1);
    winserv->map_direct_framebuffer(0);
    return result;
}

int display_hal::get_backlight_state(int *a1, int *, std::uint16_t) {
    LOG_TRACE(system, "Backlight on stubbed to false");
    return set_int(a1, 0);
}

int display_hal::get_display_mode(int *a1, int *, std::uint16_t device) {
    const std::optional<screen_facts> screen = screen_of(winserv, device);
    return screen ? set_int(a1, screen->display_mode) : hal_not_found;
}

int display_hal::get_display_colors(int *a1, int *, std::uint16_t device) {
    const std::optional<screen_facts> screen = screen_of(winserv, device);
    return screen ? set_int(a1, static_cast<std::int32_t>(get_num_colors_from_display_mode(screen->display_mode)))
                  : hal_not_found;
}

int display_hal::get_current_video_info(int *a1, int *, std::uint16_t device) {
    const std::optional<screen_facts> screen = screen_of(winserv, device);
    if (!screen) {
        return hal_not_found;
    }
    return store_video_record(sys, winserv, device, *screen, screen->display_mode, a1);
}

// a1 carries the wanted display mode in and a2 receives the record. A mode other than the screen's
// own is logged but still answered, with the colour fields worked out for the mode asked for.
int display_hal::get_video_info(int *a1, int *a2, std::uint16_t device) {
    const std::optional<screen_facts> screen = screen_of(winserv, device);
    if (!screen) {
        return hal_not_found;
    }
    if (!a1) {
        return hal_bad_argument;
    }
    const std::int32_t mode = *a1;
    if (mode != screen->display_mode) {
        LOG_WARN(system, "Trying to get video info with a different display mode {}", mode);
    }
    return store_video_record(sys, winserv, device, *screen, mode, a2);
}

digitiser_hal::digitiser_hal(system *sys)
    : hal(sys)
    , winserv(window_server_of(sys)) {
    bind(this, 4, &digitiser_hal::get_digitiser_info);
    bind(this, 10, &digitiser_hal::get_digitiser_3d_info);
}

int digitiser_hal::get_digitiser_info(int *a1, int *, std::uint16_t device) {
    const std::optional<screen_facts> screen = screen_of(winserv, device);
    if (!screen) {
        return hal_not_found;
    }
    if (!a1) {
        return hal_bad_argument;
    }
    // The first word of a descriptor holds its length in the bits of des_length_mask and its type
    // in the rest. The length must be exactly 16, the size of the record, so a longer buffer is
    // refused as well.
    if ((static_cast<std::uint32_t>(*a1) & des_length_mask) != 16) {
        return hal_general_error;
    }
    record r(16);
    r.put32(0, 0);
    r.put32(4, 0);
    r.put32(8, screen->width);
    r.put32(12, screen->height);
    return r.store(sys->get_kernel_system(), a1);
}

int digitiser_hal::get_digitiser_3d_info(int *a1, int *, std::uint16_t device) {
    if (!a1) {
        return hal_bad_argument;
    }
    const std::optional<screen_facts> screen = screen_of(winserv, device);
    if (!screen) {
        return hal_not_found;
    }
    LOG_TRACE(system, "Get 3d info (digistier info) is incomplete!");
    record r(38);
    r.put32(0, 0);
    r.put32(4, 0);
    r.put32(8, screen->width);
    r.put32(12, screen->height);
    r.put<std::uint16_t>(36, 0x808);
    return r.store(sys->get_kernel_system(), a1);
}

keyboard_hal::keyboard_hal(system *sys)
    : hal(sys) {
    bind(this, 2, &keyboard_hal::get_keyboard_info);
}

int keyboard_hal::get_keyboard_info(int *a1, int *, std::uint16_t) {
    LOG_TRACE(system, "GetKeyboardInfo stubbed with keypad");
    record r(12);
    r.put32(0, 18);
    r.put32(4, 4);
    r.put32(8, 0);
    return r.store(sys->get_kernel_system(), a1);
}

// get_hal_info casts category 0 to kern_hal and category 4 to display_hal without a check, so
// these numbers must keep these types.
void init_hal(system *sys) {
    sys->add_new_hal(0, std::make_unique<kern_hal>(sys));
    sys->add_new_hal(1, std::make_unique<variant_hal>(sys));
    sys->add_new_hal(4, std::make_unique<display_hal>(sys));
    sys->add_new_hal(5, std::make_unique<digitiser_hal>(sys));
    sys->add_new_hal(9, std::make_unique<keyboard_hal>(sys));
}

// The low half of category_word is the category and the high half the device: 0x00010004 asks
// category 4 about screen 1.
int do_hal(system *sys, std::uint32_t category_word, int func, int *a1, int *a2) {
    hal *category = sys->get_hal(category_word & 0xFFFF);
    if (!category) {
        LOG_TRACE(system, "HAL cagetory not found or unimplemented: 0x{:x} (for function: 0x{:x})", category_word,
            func);
        return hal_not_found;
    }
    const int result =
        category->do_hal(static_cast<std::uint32_t>(func), a1, a2, static_cast<std::uint16_t>(category_word >> 16));
    // Handlers also return this when the screen does not exist, so the warning does not prove that
    // the function is unbound.
    if (result == hal_not_found) {
        LOG_WARN(system, "Unimplemented HAL function, cagetory: 0x{:x}, function: 0x{:x}", category_word, func);
    }
    return result;
}

int get_hal_info(system *sys, std::uint32_t key, int *buffer) {
    // Takes screen 0 through the window server held by the display category, while keys 0 and 78
    // look the server up anew on each call.
    const auto display_screen = [sys]() -> std::pair<window_server_port *, std::optional<screen_facts>> {
        auto *display = static_cast<display_hal *>(sys->get_hal(4));
        if (!display) {
            return {nullptr, std::nullopt};
        }
        return {display->winserv, screen_of(display->winserv, 0)};
    };
    switch (key) {
    case 0: {
        window_server_port *ws = window_server_of(sys);
        const std::optional<screen_facts> screen = screen_of(ws, 0);
        if (!screen) {
            return hal_not_found;
        }
        if (!buffer) {
            LOG_ERROR(system, "Trying to get machine info but buffer is null!");
            return hal_not_found;
        }
        const std::uint32_t twips = get_twips_per_pixel(version_of(sys));
        record r(80);
        // Puts 1 into the words at 0, 4, 8 and 12.
        for (std::uint32_t offset = 0; offset < 16; offset += 4) {
            r.put32(offset, 1);
        }
        r.put32(16, screen->width);
        r.put32(20, screen->height);
        r.put32(24, screen->width);
        r.put32(28, screen->height);
        r.put32(32, screen->width * twips);
        r.put32(36, screen->height * twips);
        r.put<std::uint64_t>(40, 0);
        r.put32(48, 0);
        r.put32(52, 0);
        r.put<std::uint64_t>(56, 0);
        // The 64-bit field before this ends at byte 63, so bytes 64 to 67 are left as the guest
        // had them.
        r.put32(68, 0);
        r.put32(72, 1);
        r.put32(76, get_num_colors_from_display_mode(screen->display_mode));
        return r.store(sys->get_kernel_system(), buffer);
    }
    case 1: {
        auto *kern = static_cast<kern_hal *>(sys->get_hal(0));
        return kern ? kern->get_memory_info(buffer, nullptr, 0) : hal_not_found;
    }
    case 8: {
        mem::memory_system *memory = sys->get_memory_system();
        // The same answer as function 7 of kern_hal, with 0 when there is no memory system.
        return set_int(buffer, memory ? static_cast<std::int32_t>(memory->page_size()) : 0);
    }
    case 10:
        return set_int(buffer, tick_period_us);
    case 38:
    case 0xC00002: {
        const auto [ws, screen] = display_screen();
        return screen ? set_int(buffer, static_cast<std::int32_t>(get_num_colors_from_display_mode(screen->display_mode)))
                      : hal_not_found;
    }
    case 78: {
        window_server_port *ws = window_server_of(sys);
        const std::optional<screen_facts> screen = screen_of(ws, 0);
        if (!screen) {
            return hal_not_found;
        }
        const int result = set_int(buffer, static_cast<std::int32_t>(screen_address(*screen, version_of(sys))));
        // Done even if buffer was null; screen having a value is what makes ws usable here.
        ws->map_direct_framebuffer(0);
        return result;
    }
    case 0xC00000: {
        const auto [ws, screen] = display_screen();
        if (!screen || !buffer) {
            return hal_not_found;
        }
        const int result = screen_record(*screen, version_of(sys)).store(sys->get_kernel_system(), buffer);
        ws->map_direct_framebuffer(0);
        return result;
    }
    case 0xC00001: {
        const auto [ws, screen] = display_screen();
        if (!screen) {
            return hal_not_found;
        }
        // The same record as get_current_video_info gives for screen 0.
        return store_video_record(sys, ws, 0, *screen, screen->display_mode, buffer);
    }
    case 0xFFFFFFFF:
        return set_int(buffer, 1);
    default:
        LOG_ERROR(system, "Unimplemented HAL function handler for key {}", key);
        return hal_not_found;
    }
}

}  // namespace ulmaro::epoc

// Turning an executable path into a process: the image is found through the library manager,
// loaded as a code segment and attached, which makes the primary thread. The process is not
// started; callers run it.

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/codeseg.h"
#include "kernel/guomen_process.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"

namespace ulmaro {

namespace {

constexpr std::int32_t error_general = -1;
constexpr std::int32_t error_already_exists = -11;

struct image_layout {
    std::uint32_t uid3;
    std::uint32_t stack_size;
    std::uint32_t heap_min;
    std::uint32_t heap_max;
    std::int32_t priority;
};

}  // namespace

kernel::process *kernel_system::spawn_new_process(const common::guest_path &path, const std::u16string &cmd_line,
    std::uint32_t required_uid3, std::uint32_t min_stack_size, std::int32_t *error) {
    if (error) {
        *error = error_general;
    }
    if (path == common::guest_path(kernel::host_launch_path)) {
        auto *launched = create<kernel::guomen_process>(mem, cmd_line);
        process_created_hook(launched);
        return launched;
    }
    if (!lib_mngr) {
        return nullptr;
    }

    // From epoc95 on a file right in a drive's root is searched without the root separator
    // (Z:\eshell.exe as Z:eshell.exe).
    common::guest_path search = path;
    if (epoc_ver >= epoc95 && !path.root_path().empty() && path.root_path() == path.file_directory() &&
        path.text().size() > 2) {
        search.erase(2, 1);
    }
    hle::lib_manager::image_lookup found = lib_mngr->search_image(search.text());
    if (!found.found()) {
        return nullptr;
    }

    std::u16string name_text = path.filename().text();
    const std::size_t dot = name_text.rfind(u'.');
    if (dot != std::u16string::npos) {
        name_text.erase(dot);
    }
    auto *pr = create<kernel::process>(mem, common::utf16_to_utf8(name_text), path, cmd_line);
    process_created_hook(pr);

    const auto larger_stack = [min_stack_size](std::uint32_t image_stack) {
        return min_stack_size > image_stack ? min_stack_size : image_stack;
    };
    kernel::codeseg *seg = nullptr;
    image_layout layout{};
    if (found.e32) {
        const loader::e32img_header &h = found.e32->header;
        if (required_uid3 && required_uid3 != h.uid3) {
            destroy(pr);
            return nullptr;
        }
        layout = {h.uid3, larger_stack(h.stack_size), h.heap_size_min, h.heap_size_max,
            static_cast<std::int32_t>(h.priority)};
        // Imports are looked for beside the executable first.
        auto &paths = lib_mngr->get_search_paths();
        paths.insert(paths.begin(), path.file_directory());
        seg = lib_mngr->load_e32img_from_stream(*found.e32, path);
        paths.erase(paths.begin());
        if (!seg && !found.rom) {
            destroy(pr);
            return nullptr;
        }
    }
    if (!seg) {
        const loader::rom_image_header &h = found.rom->header;
        if (required_uid3 && required_uid3 != h.uid3) {
            destroy(pr);
            return nullptr;
        }
        layout = {h.uid3, larger_stack(h.stack_size), h.heap_minimum_size, h.heap_maximum_size,
            static_cast<std::int32_t>(h.priority)};
        seg = lib_mngr->load_as_romimg(*found.rom, path, false);
        if (!seg) {
            destroy(pr);
            return nullptr;
        }
    }
    // An image whose writable data can exist once is already running.
    if (seg->get_primary_process()) {
        if (error) {
            *error = error_already_exists;
        }
        destroy(pr);
        return nullptr;
    }
    LOG_TRACE(kernel, "Spawned process: {}, entry point = 0x{:X}", pr->process_name(), seg->get_code_run_addr(pr));
    if (!path.root_name().empty()) {
        seg->set_full_path(path);
    }
    pr->attach_image(seg, layout.stack_size, layout.heap_min, layout.heap_max, layout.priority);
    return pr;
}

}  // namespace ulmaro

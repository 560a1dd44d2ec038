// Turning a guest executable path into a process, and the start-up sequencer that starts
// processes one after another while a process others wait for has not signalled that it is up.

#include <algorithm>

#include "common/log.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/guomen_process.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"

namespace ulmaro {

namespace {

// How a process starts: the stack, heap and priority of its image.
struct image_start {
    // Becomes the larger of the header's stack size and the caller's minimum: a header asking for
    // 0x1000 with a minimum of 0x2000 gives 0x2000.
    std::uint32_t stack_size;
    std::uint32_t min_heap;
    std::uint32_t max_heap;
    std::int32_t priority;
};

}  // namespace

// Finds the image, creates the process object, loads the code and then attaches it. The error is
// preset to not found and is not reset on success, so it has meaning only when the result is null.
// A UID3 mismatch reports that preset value too.
kernel::process *kernel_system::spawn_new_process(const common::guest_path &path, const std::u16string &cmd_line,
    std::uint32_t required_uid3, std::uint32_t min_stack_size, std::int32_t *error) {
    if (error) {
        *error = epoc::error_not_found;
    }
    // Handled before the library manager is checked, because this path stands for no guest image
    // and nothing is searched or loaded for it.
    if (path == common::guest_path(kernel::host_launch_path)) {
        kernel::process *door = create<kernel::guomen_process>(mem, cmd_line);
        process_created_hook(door);
        return door;
    }
    if (!lib_mngr || !mem) {
        return nullptr;
    }
    // These versions look an image in a drive's root up as drive-relative: Z:\eshell.exe as Z:eshell.exe.
    common::guest_path search_path = path;
    // A root path equal to the file's directory means the image lies directly in the root. Only
    // the search copy loses its third character; the process name, import directory and full path
    // still come from the unchanged path.
    if ((epoc_ver == epoc95 || epoc_ver == epoc100) && !path.root_path().empty() &&
        path.root_path() == path.file_directory() && path.text().size() > 2) {
        search_path.erase(2, 1);
    }
    hle::lib_manager::image_lookup image = lib_mngr->search_image(search_path.text());
    if (!image.found()) {
        if (error && image.corrupt) {
            *error = epoc::error_corrupt;
        }
        return nullptr;
    }

    const std::string name = path.filename().replace_extension(u"").string();
    kernel::process *pr = create<kernel::process>(mem, name, path, cmd_line);
    process_created_hook(pr);
    // From here on the process exists and has been announced through the hook, so a failing step
    // has to leave through this helper; a plain return would leave a process without code behind.
    const auto give_up = [&]() -> kernel::process * {
        destroy(pr);
        return nullptr;
    };

    kernel::codeseg *seg = nullptr;
    image_start start{};
    if (image.e32) {
        const loader::e32img_header &header = image.e32->header;
        if (required_uid3 != 0 && required_uid3 != header.uid3) {
            return give_up();
        }
        start = {std::max(min_stack_size, header.stack_size), header.heap_size_min, header.heap_size_max,
            static_cast<std::int32_t>(header.priority)};
        // Imports are looked for next to the executable first.
        std::vector<common::guest_path> &search_paths = lib_mngr->get_search_paths();
        // The list is the library manager's own, not a copy, so the entry must be taken out again
        // before this function can return.
        search_paths.insert(search_paths.begin(), path.file_directory());
        seg = lib_mngr->load_e32img_from_stream(*image.e32, path);
        // Removed before the result is looked at, so that the failure return below cannot leave
        // this directory in the list.
        search_paths.erase(search_paths.begin());
        // A failed E32 load is final only when there is no ROM image to fall back on.
        if (!seg && !image.rom) {
            if (error) {
                *error = lib_mngr->load_failure();
            }
            return give_up();
        }
    }
    // Also reached after a failed E32 load; the start values are then overwritten, so that they
    // belong to the image that is really used.
    if (!seg) {
        const loader::rom_image_header &header = image.rom->header;
        if (required_uid3 != 0 && required_uid3 != header.uid3) {
            return give_up();
        }
        start = {std::max(min_stack_size, header.stack_size), header.heap_minimum_size, header.heap_maximum_size,
            static_cast<std::int32_t>(header.priority)};
        seg = lib_mngr->load_as_romimg(*image.rom, path, false);
        if (!seg) {
            if (error) {
                *error = lib_mngr->load_failure();
            }
            return give_up();
        }
    }
    // An image whose writable data can exist only once runs once.
    if (seg->get_primary_process()) {
        if (error) {
            *error = epoc::error_already_exists;
        }
        return give_up();
    }
    LOG_TRACE(kernel, "Spawned process: {}, entry point = 0x{:X}", name, seg->get_code_run_addr(pr));
    if (!path.root_name().empty()) {
        seg->set_full_path(path);
    }
    if (const std::int32_t attached = pr->attach_image(seg, start.stack_size, start.min_heap, start.max_heap,
            start.priority)) {
        if (error) {
            *error = attached;
        }
        return give_up();
    }
    return pr;
}

// True for a queued request means only that it was accepted; its later start is not reported to
// the caller.
bool kernel_system::queue_spawn_request(const common::guest_path &path, bool wait_for_rendezvous) {
    if (pending_startup_uid != 0) {
        spawn_queue.push_back({path, wait_for_rendezvous});
        return true;
    }
    kernel::process *pr = spawn_new_process(path, u"");
    if (!pr) {
        return false;
    }
    // Recorded before run(), so that a signal arriving while the process starts already finds its
    // id.
    if (wait_for_rendezvous) {
        pending_startup_uid = pr->unique_id();
    }
    const bool started = pr->run();
    // A process that did not start will not signal, and an id left here would hold up the queue.
    if (!started) {
        pending_startup_uid = 0;
    }
    return started;
}

// Goes on only for the process being waited for. With B (no wait), C (wait) and D queued, its
// signal starts B and C, and D stays queued until C signals.
void kernel_system::run_queued_spawns(kernel::process *pr) {
    if (pending_startup_uid == 0 || !pr || pending_startup_uid != pr->unique_id()) {
        return;
    }
    pending_startup_uid = 0;
    while (!spawn_queue.empty()) {
        const spawn_request request = spawn_queue.front();
        spawn_queue.erase(spawn_queue.begin());
        // The result is not needed: a request that fails leaves no pending id, so the loop takes
        // the next one.
        queue_spawn_request(request.path, request.wait_for_rendezvous);
        if (pending_startup_uid != 0) {
            return;
        }
    }
    // Reached only with an empty queue and nothing pending. The list is moved out first, so that a
    // start deferred during run() does not change the vector being walked.
    const std::vector<std::uint64_t> starts = std::move(deferred_starts);
    deferred_starts.clear();
    for (std::uint64_t uid : starts) {
        if (kernel::process *held = get_by_uid<kernel::process>(uid)) {
            held->run();
        }
    }
}

bool kernel_system::resume_or_queue_process(kernel::process *pr) {
    if (pending_startup_uid == 0) {
        return pr->run();
    }
    // The id is kept rather than the pointer, since the process may be gone by the time the list
    // is worked off; the lookup then skips it.
    deferred_starts.push_back(pr->unique_id());
    return true;
}

}  // namespace ulmaro

#pragma once

// Programs of the executive-call kit on a real kernel and CPU core: E32
// images are placed in chunks of a process, relocated as the code loader
// will place them, and their executive calls go through the tables of the OS
// version, as the library manager will hand them over. A test may answer
// numbers whose handlers are not built yet; the dispatcher hook records the
// dispatch numbers the program sends.

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream.h"
#include "kernel/codeseg.h"
#include "guest/epoc/epoc_svc.h"
#include "kernel/lib_manager.h"
#include "kernel/thread_scheduler.h"
#include "kernel/svc/svc_map.h"
#include "loader/e32img.h"
#include "support/e32_relocate.h"
#include "support/guest_kernel.h"

namespace ulmaro::test {

inline std::string e32_image_path(const std::string &name) {
    return std::string(ULMARO_E32_DIR) + "/" + name;
}

// An E32 image in a process's memory.
struct placed_image {
    loader::e32img image;
    std::uint32_t code = 0;   // run address of the code section
    std::uint32_t data = 0;   // run address of the data section, 0 without one

    // The run address of a link-time address of the code (the Thumb bit kept).
    std::uint32_t code_address(std::uint32_t link_address) const {
        return link_address - image.header.code_base + code;
    }
    // The entry point, an offset into the code (the Thumb bit kept).
    std::uint32_t entry_address() const { return code + image.header.entry_point; }
};

inline std::optional<placed_image> place_e32_image(kernel_machine &machine, kernel::process *pr,
    const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    common::ro_buf_stream stream(file.data(), file.size());
    std::optional<loader::e32img> parsed = loader::parse_e32img(&stream, true);
    if (!parsed) {
        error = "not an E32 image: " + path;
        return std::nullopt;
    }
    placed_image placed{std::move(*parsed)};
    const loader::e32img &img = placed.image;
    const auto section_chunk = [&](const char *name, std::uint32_t size, std::uint32_t protection) {
        const std::uint32_t rounded = (size + 0xFFF) & ~0xFFFu;
        return machine.kern->create<kernel::chunk>(machine.memory.get(), pr, name, 0, rounded, rounded, protection,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    };
    std::vector<std::uint8_t> code(img.code_section().begin(), img.code_section().end());
    std::vector<std::uint8_t> data(img.data_section().begin(), img.data_section().end());
    kernel::chunk *code_chunk = section_chunk("code", static_cast<std::uint32_t>(code.size()), 7);
    placed.code = code_chunk->base(pr);
    const std::uint32_t data_size = img.header.data_size + img.header.bss_size;
    if (data_size) {
        placed.data = section_chunk("data", data_size, 3)->base(pr);
    }
    if (!relocate_e32(img, code, data, placed.code, placed.data)) {
        error = "cannot relocate " + path;
        return std::nullopt;
    }
    const mem::guest_memory memory = pr->get_memory();
    if (!memory.write(placed.code, code.data(), static_cast<std::uint32_t>(code.size())) ||
        !memory.write(placed.data, data.data(), static_cast<std::uint32_t>(data.size()))) {
        error = "cannot write " + path;
        return std::nullopt;
    }
    return placed;
}

// The library manager's executive-call entry, over the tables of the version.
class svc_lib_manager final : public hle::lib_manager {
public:
    explicit svc_lib_manager(kernel_system &kern)
        : lib_manager(&kern, kern.get_io_system(), kern.get_memory_system())
        , kern(kern) {}

    bool call_svc(std::uint32_t number) override {
        const auto answer = answers.find(number);
        if (answer == answers.end()) {
            return lib_manager::call_svc(number);
        }
        std::lock_guard guard(kern.lock());
        answer->second(&kern, kern.current_process(), kern.get_cpu());
        return true;
    }
    // EKA1 threads start in the kernel's entry code; here it only calls the creation record's
    // entry point (offset 8) with its argument (offset 12), which r1 points at.
    std::uint32_t get_thread_entry_stub() override {
        if (!kern.is_eka1()) {
            return 0;
        }
        if (!entry_chunk) {
            static constexpr std::uint32_t code[] = {
                0xE591000C,  // ldr r0, [r1, #12]
                0xE591C008,  // ldr r12, [r1, #8]
                0xE12FFF1C,  // bx r12
            };
            entry_chunk = kern.create<kernel::chunk>(kern.get_memory_system(), nullptr, "kit_entry", 0, 0x1000,
                0x1000, 7, kernel::chunk_type::normal, kernel::chunk_access::kernel_mapping, kernel::chunk_named);
            std::memcpy(entry_chunk->host_base(), code, sizeof(code));
            kern.get_cpu()->clear_icache();
        }
        return entry_chunk->base(nullptr);
    }
    bool build_eka1_thread_bootstrap() override { return false; }

    kernel_system &kern;
    kernel::chunk *entry_chunk = nullptr;
    // Numbers the test answers itself, ahead of the map.
    std::map<std::uint32_t, hle::bridged_call<kernel_system>> answers;
};

struct epoc_run {
    epoc_run(epocver version, std::int32_t backend) : guest(backend, version) {
        kernel_system &kern = *guest.machine.kern;
        kern.set_lib_manager_factory([this](kernel_system &k) {
            auto made = std::make_unique<svc_lib_manager>(k);
            lib = made.get();
            return made;
        });
        kern.set_epoc_version(version);
        guest.calls = nullptr;
        kern.set_hle_dispatch_callback([this](std::uint32_t number) { dispatched.push_back(number); });
        kern.register_thread_kill_callback([this](kernel::thread *thr, const std::string &, int reason) {
            if (thr == main) {
                main_exit = std::make_pair(thr->get_exit_type(), reason);
            }
            exits[thr->object_name()] = std::make_pair(thr->get_exit_type(), reason);
        });
        pr = guest.machine.make_process("kit");
    }

    // Places the executable in the process and makes its main thread ready at the image's entry point.
    bool start(const std::string &image, std::string &error) {
        const std::optional<placed_image> placed = place_e32_image(guest.machine, pr, e32_image_path(image), error);
        if (!placed) {
            return false;
        }
        main = guest.make_thread(pr, "Main", placed->entry_address(), 0);
        return true;
    }

    // Makes the executable the process's own image, as the loader does: a
    // code segment attached to the process, whose primary thread starts at
    // the image's entry point, and where the threads it makes start too.
    bool start_image(const std::string &image, std::string &error) {
        std::ifstream in(e32_image_path(image), std::ios::binary);
        const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        common::ro_buf_stream stream(file.data(), file.size());
        std::optional<loader::e32img> parsed = loader::parse_e32img(&stream, true);
        if (!parsed) {
            error = "not an E32 image: " + image;
            return false;
        }
        const common::guest_path path(u"C:\\sys\\bin\\" + std::u16string(image.begin(), image.end()));
        auto *seg = kern().create<kernel::codeseg>(hle::codeseg_name_from_path(path),
            hle::e32_create_info(*parsed, path, 0));
        pr->attach_image(seg, 0x4000, 0x1000, 0x100000, 350);
        main = pr->primary_thread();
        kern().get_thread_scheduler()->make_ready(main);
        return true;
    }

    // Another process running an executable, its main thread (named after the process) ready.
    kernel::thread *start_other(const std::string &process_name, const std::string &image, std::string &error) {
        kernel::process *other = guest.machine.make_process(process_name);
        const std::optional<placed_image> placed =
            place_e32_image(guest.machine, other, e32_image_path(image), error);
        return placed ? guest.make_thread(other, process_name, placed->entry_address(), 0) : nullptr;
    }

    kernel_system &kern() { return *guest.machine.kern; }

    guest_kernel guest;
    svc_lib_manager *lib = nullptr;
    kernel::process *pr = nullptr;
    // Gone once it has ended: its exit type and reason stay here.
    kernel::thread *main = nullptr;
    std::optional<std::pair<kernel::entity_exit_type, int>> main_exit;
    // How each thread that ended did, by name.
    std::map<std::string, std::pair<kernel::entity_exit_type, int>> exits;
    std::vector<std::uint32_t> dispatched;
};

// The kit's number of thread_kill in a column of its list (epoc95, its later
// numbering, epoc94, epoc93, epoc91).
inline std::uint32_t kit_thread_kill_number(int column) {
#define KIT_THREAD_KILL(name, n95, fp2, n94, n93, n91)                                                                \
    if (std::string_view(#name) == "thread_kill") {                                                                  \
        const std::uint32_t numbers[] = {n95, fp2, n94, n93, n91};                                                   \
        return numbers[column];                                                                                      \
    }
    EPOC_SVC_LIST(KIT_THREAD_KILL)
#undef KIT_THREAD_KILL
    return 0;
}

// What the kit's programs cannot do through built handlers yet: end their
// thread. The test answers thread_kill for them.
inline void kill_for_test(kernel_system *kern, std::uint32_t handle, kernel::entity_exit_type type,
    std::int32_t reason, ptr<void>) {
    if (auto *thr = kern->get<kernel::thread>(handle)) {
        thr->kill(type, u"Kill", reason);
    }
}

inline void answer_thread_kill(epoc_run &run, int column) {
    run.lib->answers[kit_thread_kill_number(column)] = hle::bridge(kill_for_test);
}

}  // namespace ulmaro::test

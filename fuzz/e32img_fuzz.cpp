// E32 images as a package or game card puts them on a drive: any bytes read with and without
// relocations end with an image or nothing; what is read becomes a code segment, which attaches
// to a process of a real kernel, memory system and core (its data and BSS, relocations and
// export lookups included) and detaches again. Nothing of one input stays for the next.

#include "common/stream.h"
#include "kernel/codeseg.h"
#include "kernel/codeseg_unload_queue.h"
#include "kernel/lib_manager.h"
#include "loader/e32img.h"
#include "support/kernel_machine.h"
#include "fuzz_support.h"

#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream header_stream(data, size);
    loader::parse_e32img(&header_stream, false);
    common::ro_buf_stream stream(data, size);
    const auto img = loader::parse_e32img(&stream, true);
    if (!img) {
        return 0;
    }
    fuzz::require(img->data.size() >= std::uint64_t(img->header.code_offset) + img->header.code_size,
        "the code section lies inside the image");
    // Attaching copies the code into the segment and commits the code, data and BSS the image
    // declares, as a process's own chunk commit would: host memory of that size, up to what the
    // memory model can place, which is the guest's to ask for and not the reader's cost. Images
    // declaring more than 32 MiB in all are read but not attached, so that the run's memory bound
    // measures the reader (a 64 MiB code image, such as the load tests make, takes three copies).
    if (std::uint64_t{img->header.code_size} + img->header.data_size + img->header.bss_size >
        (std::uint64_t{32} << 20)) {
        return 0;
    }

    static test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    const common::guest_path path(u"C:\\sys\\bin\\fuzz.dll");
    auto *seg = kern.create<kernel::codeseg>(hle::codeseg_name_from_path(path), hle::e32_create_info(*img, path, 0));
    kernel::process *pr = machine.make_process("fuzz");
    if (seg->attach(pr, false)) {
        seg->unmark();
        for (std::uint32_t ordinal = 0; ordinal <= std::min<std::uint32_t>(seg->get_export_count(), 64); ordinal++) {
            seg->lookup(pr, ordinal);
        }
        std::vector<std::uint32_t> entry_points;
        seg->get_entry_points(pr, entry_points, true, true);
        seg->unmark();
        fuzz::require(seg->get_code_run_addr(pr) != 0, "attached code has a run address");
        seg->detach(pr, true);
    }
    seg->unmark();
    kern.get_codeseg_unload_queue()->flush();
    kern.destroy(seg);
    kern.destroy(pr);
    return 0;
}

#pragma once

// The executive-call map of one OS version: copies of the entries of the
// tables that version uses, the lookup and call of an entry, and the switch
// to the later numbering that some epoc95 and epoc100 firmware uses. The
// library manager owns one and hands it every executive call.

#include <cstdint>

#include "common/epocver.h"
#include "kernel/svc/svc_tables.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::mem {
class guest_memory;
}

namespace ulmaro::hle {

// Whether the function at `function_address` (Thumb, bit 0 set) calls, with
// one of its first seven instructions, a stub whose first instruction is the
// ARM SVC 0x13: the sign of the later numbering in euser.dll's export 922.
bool calls_fp2_svc_stub(const mem::guest_memory &memory, std::uint32_t function_address);

class svc_map {
public:
    // Loads the tables of the version; none for epocu6, epoc81b and unknown values.
    explicit svc_map(epocver version);

    void load_svc_epoc6();
    void load_svc_epoc80();
    void load_svc_epoc81a();
    void load_svc_epoc91();
    void load_svc_epoc93();
    void load_svc_epoc94();
    void load_svc_epoc95();
    // Replaces the whole map with svc_table_epoc95_fp2.
    void load_svc_fp2_renumbered();

    // Once per map, and only from epoc95 on: switches to the later numbering
    // when euser.dll's export 922, at `export_address` in `memory`, says so.
    void detect_fp2_svc_numbering(const mem::guest_memory &memory, std::uint32_t export_address);

    // Runs the number's handler for the kernel's current process and core;
    // false, with the unimplemented-call line, when it has none.
    bool call(kernel_system *kern, std::uint32_t number) const;

    const svc_table &entries() const { return map; }

private:
    // Copies the table's entries whose numbers are not in the map yet.
    void insert(const svc_table &table);

    svc_table map;
    epocver version;
    bool fp2_probed = false;
};

}  // namespace ulmaro::hle

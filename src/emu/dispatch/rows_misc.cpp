// Miscellaneous system calls (0x1000-0x1012), reached through the patched exports of SysUtil
// and the feature manager library; parameters begin at r0.

#include "dispatch/dispatch_table.h"
#include "dispatch/misc_calls.h"

namespace ulmaro::dispatch {

void register_misc_rows(row_list &rows) {
    rows.add(0x1000, misc_get_constant);
    rows.add(0x1010, misc_nop_1010);
    rows.add(0x1011, misc_nop_1011);
    rows.add(0x1012, feature_supported);
}

}  // namespace ulmaro::dispatch

// The guest TLS session calls (0xc0-0xc2). They take guest descriptor addresses, whose records
// and whole data the calls resolve themselves (tls.h).

#include "dispatch/dispatch_table.h"
#include "dispatch/tls.h"

namespace ulmaro::dispatch {

void register_tls_rows(row_list &rows) {
    rows.add(0xc0, tls_open);
    rows.add(0xc1, tls_close);
    rows.add(0xc2, tls_exchange);
}

}  // namespace ulmaro::dispatch

// The rows whose host functions are not built yet, by range. Each is bound to a stand-in of
// the row's exact signature (stub.h). A range that gets its host functions moves its rows from
// here into its own registration file.

#include "dispatch/stub.h"
#include "dispatch/stub_records.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "common/vecx.h"
#include "utils/des.h"
#include "utils/window_client.h"

namespace ulmaro::dispatch {

namespace {

// The handle of a media object, the 1-based slot its create call returned.
using handle = ptr<void>;
using status = ptr<epoc::request_status>;
using u64 = std::uint64_t;

// In the ranges 0x1 to 0xe3 the first parameter is the dispatch number itself (r0 of the
// supervisor call), which the host functions do not use.

}  // namespace

// Every range has its host functions now; a new range starts here with stub<N, Signature>.
void register_stub_rows(row_list &) {}

}  // namespace ulmaro::dispatch

// The messaging store's index over any file found as its database: the bytes, whatever records
// and schema they hold, are the "messaging.db" the index opens. The index always connects, with
// the file when it holds only the tables and index the index makes and with a new database
// otherwise; what the file defines never runs, so that no statement runs without end; and an
// entry whose texts are longer than an entry holds is refused, not read. Then the index lists,
// reads, adds and moves entries below the root, and the database it leaves holds no other
// schema than its own. Nothing of one input stays for the next.

#include "msv_index_support.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::msv_index_harness &h = fuzz::the_msv_index_harness();
    h.clear();
    const std::string database = h.place("messaging.db", data, size);
    {
        epoc::msv::sql_entry_indexer index(h.io, h.folder, 1);
        fuzz::require(index.connected(), "the index connects, to a new database at worst");
        fuzz::use_msv_index(index);
    }
    fuzz::require_own_schema(database);
    return 0;
}

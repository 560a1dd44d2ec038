#pragma once

// What the messaging operations need of the messaging server: its entry index, its reader of
// packed entries, its entry move (index and store files) and its change queue. The server
// implements it; tests give a stand-in of their own.

#include <cstdint>

#include "services/msv/change_event.h"
#include "services/msv/entry.h"

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::epoc::msv {

class entry_indexer;

class msv_server_interface {
public:
    virtual entry_indexer *indexer() = 0;
    // Reads (or writes, or measures) one packed entry as the client sends it.
    virtual void absorb_entry(common::chunkyseri &seri, entry &ent) = 0;
    virtual bool move_entry(std::uint32_t id, std::uint32_t new_parent) = 0;
    // Hands the change to every session that listens.
    virtual void queue_event(const change_event &event) = 0;

protected:
    ~msv_server_interface() = default;
};

} // namespace ulmaro::epoc::msv

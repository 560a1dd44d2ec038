#pragma once

// The messaging server as the operations see it, over a real entry index: a packed entry of
// five words (id, parent, type, MTM, data), the index's move, and a record of every change
// queued.

#include <vector>

#include "common/chunkyseri.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/server_interface.h"

namespace ulmaro::test {

class fake_msv_server final : public epoc::msv::msv_server_interface {
public:
    explicit fake_msv_server(epoc::msv::entry_indexer &index)
        : index_(index) {}

    epoc::msv::entry_indexer *indexer() override { return &index_; }
    void absorb_entry(common::chunkyseri &seri, epoc::msv::entry &ent) override {
        seri.absorb(ent.id);
        seri.absorb(ent.parent_id);
        seri.absorb(ent.type_uid);
        seri.absorb(ent.mtm_uid);
        seri.absorb(ent.data);
    }
    bool move_entry(std::uint32_t id, std::uint32_t new_parent) override { return index_.move_entry(id, new_parent); }
    void queue_event(const epoc::msv::change_event &event) override { events.push_back(event); }

    std::vector<epoc::msv::change_event> events;

private:
    epoc::msv::entry_indexer &index_;
};

} // namespace ulmaro::test

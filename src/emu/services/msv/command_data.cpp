#include "services/msv/command_data.h"

#include "common/chunkyseri.h"

namespace ulmaro::epoc::msv {

void absorb_command_data(common::chunkyseri &seri, std::vector<std::uint32_t> &ids, std::uint32_t &command,
    std::uint32_t &parameter) {
    const bool reading = seri.mode == common::chunkyseri_mode::reading;
    std::uint32_t count = static_cast<std::uint32_t>(ids.size());
    if (reading) {
        count = 0;
        command = 0;
        parameter = 0;
    }
    seri.absorb(count);
    if (reading) {
        // The count comes from the guest: it must not size the list past what the bytes hold.
        if (seri.failed || std::uint64_t{count} * 4 > seri.bytes_left()) {
            seri.failed = true;
            ids.clear();
            return;
        }
        ids.resize(count);
    }
    for (std::uint32_t &id : ids) {
        seri.absorb(id);
    }
    seri.absorb(command);
    seri.absorb(parameter);
}

} // namespace ulmaro::epoc::msv

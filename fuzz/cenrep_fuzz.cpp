// Both central repository readers over any file: the binary reader refuses what it cannot
// hold and whatever it accepts writes back into a file that reads the same; the text reader
// accepts or rejects, and what it accepts saves as a binary file that reads back.

#include "common/chunkyseri.h"
#include "fuzz_support.h"
#include "services/centralrepo/central_repo.h"
#include "services/centralrepo/cenrep_text.h"

#include <vector>

using namespace ulmaro;

namespace {

std::vector<std::uint8_t> written(service::central_repo &repo) {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    repo.absorb_cre(measure);
    std::vector<std::uint8_t> bytes(measure.used_size());
    common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    fuzz::require(repo.absorb_cre(writer) == 0 && writer.used_size() == bytes.size(), "the measure fits the write");
    return bytes;
}

// Writes the repository and reads it back: the copy writes the very same bytes.
void round_trip(service::central_repo &repo) {
    std::vector<std::uint8_t> bytes = written(repo);
    std::vector<std::uint8_t> again = bytes;
    service::central_repo copy;
    common::chunkyseri reader(again.data(), again.size(), common::chunkyseri_mode::reading);
    fuzz::require(copy.absorb_cre(reader) == 0, "a written repository reads back");
    fuzz::require(written(copy) == bytes, "a read repository writes the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    {
        std::vector<std::uint8_t> bytes(data, data + size);
        service::central_repo repo;
        common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
        if (repo.absorb_cre(reader) == 0) {
            round_trip(repo);
        }
    }
    const fuzz::memory_file input(data, size);
    service::central_repo repo;
    repo.uid = 0x10202BE9;
    if (service::parse_cenrep_ini_file(input.path(), repo)) {
        round_trip(repo);
    }
    return 0;
}

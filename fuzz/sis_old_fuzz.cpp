// Older-format SIS packages: any bytes give a package or nothing, and every file entry of a
// package lies inside the file.

#include "fuzz_support.h"
#include "loader/sis_old.h"

using namespace ulmaro;

namespace {

void check_records(const std::vector<std::unique_ptr<loader::sis_old_file_record>> &records, std::size_t size) {
    for (const auto &record : records) {
        if (const auto *block = dynamic_cast<const loader::sis_old_block *>(record.get())) {
            fuzz::require(block->condition != nullptr, "a block has its condition");
            check_records(block->then_records, size);
            check_records(block->else_records, size);
        } else if (const auto *file = dynamic_cast<const loader::sis_old_file *>(record.get())) {
            for (const loader::sis_old_file_entry &entry : file->entries) {
                fuzz::require(std::uint64_t{entry.offset} + entry.length <= size, "file data lies inside the package");
            }
        } else {
            fuzz::require(false, "only files and blocks are in the tree");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::memory_file file(data, size);
    const auto package = loader::parse_sis_old(file.path());
    if (package) {
        fuzz::require(package->languages.size() == package->header.language_count, "one language each");
        check_records(package->root.then_records, size);
        fuzz::require(package->root.else_records.empty(), "the root has no else branch");
    }
    return 0;
}

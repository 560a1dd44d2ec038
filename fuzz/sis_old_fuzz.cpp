// Older-format SIS packages: any bytes give a package or nothing, every file entry of a package
// lies inside the file, and the texts its records copy add up to a few times the file at most.

#include "fuzz_support.h"
#include "loader/sis_old.h"

using namespace ulmaro;

namespace {

// The bytes of the condition's texts.
std::uint64_t condition_text(const loader::sis_old_expression *e) {
    if (const auto *text = dynamic_cast<const loader::sis_old_string_expression *>(e)) {
        return text->text.size() * 2;
    }
    if (const auto *unary = dynamic_cast<const loader::sis_old_unary_expression *>(e)) {
        return condition_text(unary->operand.get());
    }
    if (const auto *binary = dynamic_cast<const loader::sis_old_binary_expression *>(e)) {
        return condition_text(binary->left.get()) + condition_text(binary->right.get());
    }
    return 0;
}

// Checks the records; the bytes of their texts.
std::uint64_t check_records(const std::vector<std::unique_ptr<loader::sis_old_file_record>> &records, std::size_t size) {
    std::uint64_t text = 0;
    for (const auto &record : records) {
        if (const auto *block = dynamic_cast<const loader::sis_old_block *>(record.get())) {
            fuzz::require(block->condition != nullptr, "a block has its condition");
            text += condition_text(block->condition.get());
            text += check_records(block->then_records, size);
            text += check_records(block->else_records, size);
        } else if (const auto *file = dynamic_cast<const loader::sis_old_file *>(record.get())) {
            for (const loader::sis_old_file_entry &entry : file->entries) {
                fuzz::require(std::uint64_t{entry.offset} + entry.length <= size, "file data lies inside the package");
            }
            text += 2 * (file->source.size() + file->destination.size() + file->mime_type.size());
        } else {
            fuzz::require(false, "only files and blocks are in the tree");
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::memory_file file(data, size);
    const auto package = loader::parse_sis_old(file.path());
    if (package) {
        fuzz::require(package->languages.size() == package->header.language_count, "one language each");
        std::uint64_t text = check_records(package->root.then_records, size);
        fuzz::require(package->root.else_records.empty(), "the root has no else branch");
        for (const std::u16string &name : package->component_names) {
            text += 2 * name.size();
        }
        fuzz::require(text <= loader::sis_old_max_text_expansion * size, "texts stay within their budget");
    }
    return 0;
}

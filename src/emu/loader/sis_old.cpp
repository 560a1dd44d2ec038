/*
 * Parses an older SIS package in one pass over a seekable stream: header, records, then the
 * language and name tables. Records go first into a flat list, which is reversed and handed to
 * build_tree to nest files under their conditions. One text_budget is threaded through every text
 * read of a parse, so repeated references to the same bytes still add up. Texts are fetched by
 * jumping away and back, which leaves the caller in the middle of its record. A failed read or
 * range check abandons the whole parse; no partial result is returned.
 */
#include "loader/sis_old.h"

#include "common/log.h"
#include "common/stream.h"
#include "loader/sis_fields.h"

#include <cstring>

namespace ulmaro::loader {

namespace {

// The subtraction runs only once offset <= size holds, so it cannot wrap, and offset + length is
// never formed. With size 100, offset 90 takes length 10 but not 11; offset 100 passes only with
// length 0.
bool inside(common::ro_stream &stream, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t size = stream.size();
    return offset <= size && length <= size - offset;
}

// What is left of the text a file may expand to.
struct text_budget {
    // A 1000-byte file gives 4000 bytes of text in all, however many records share them.
    explicit text_budget(common::ro_stream &stream)
        : left(sis_old_max_text_expansion * stream.size()) {}

    // Takes the bytes of one more text; false, logged, when they pass the budget.
    bool take(std::uint64_t bytes) {
        // Compared before subtracting, since left is unsigned and would wrap to a huge allowance.
        // A refused text leaves left unchanged.
        if (bytes > left) {
            LOG_WARN(packages, "SIS texts add up to more than {} times the file's size", sis_old_max_text_expansion);
            return false;
        }
        left -= bytes;
        return true;
    }

    std::uint64_t left;
};

// length / 2 UTF-16 units at offset (an odd last byte dropped); the position is kept.
bool read_text_at(common::ro_stream &stream, std::uint32_t length, std::uint32_t offset, std::u16string &out,
    text_budget &budget) {
    // The range is checked before the budget is charged and before out is sized, so a bogus length
    // can neither use up the budget nor cause a large allocation.
    if (!inside(stream, offset, length)) {
        LOG_WARN(packages, "SIS text at {} ({} bytes) lies outside the file", offset, length);
        return false;
    }
    if (!budget.take(length)) {
        return false;
    }
    // Callers are between two fields of a record here, so the position must be put back even when
    // the read comes up short.
    const std::uint64_t back = stream.tell();
    out.assign(length / 2, u'\0');
    stream.seek(offset, common::seek_where::beg);
    const bool full = common::read_exact(stream, out.data(), out.size() * 2);
    stream.seek(static_cast<std::int64_t>(back), common::seek_where::beg);
    return full;
}

template <typename T>
bool read_all(common::ro_stream &stream, std::vector<T> &values) {
    // An empty vector succeeds without reading anything, which is what a multi-language record
    // gets when the header counts no languages.
    for (T &value : values) {
        if (!common::read_value(stream, value)) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<sis_old_file> parse_file_record(common::ro_stream &stream, std::uint32_t record_type,
    const sis_old_header &header, int generation, text_budget &budget) {
    auto file = std::make_unique<sis_old_file>(record_type);
    std::uint32_t source_length = 0;
    std::uint32_t source_ptr = 0;
    std::uint32_t destination_length = 0;
    std::uint32_t destination_ptr = 0;
    // The || chain fixes the read order: each text's length and pointer are adjacent, and
    // read_text_at restores the position before the next field is read.
    if (!common::read_value(stream, file->file_type) || !common::read_value(stream, file->file_details)
        || !common::read_value(stream, source_length) || !common::read_value(stream, source_ptr)
        || !read_text_at(stream, source_length, source_ptr, file->source, budget)
        || !common::read_value(stream, destination_length) || !common::read_value(stream, destination_ptr)
        || !read_text_at(stream, destination_length, destination_ptr, file->destination, budget)) {
        return nullptr;
    }
    // The per-language values are stored as whole arrays, not as triples: for 3 languages, 3
    // lengths, then 3 offsets, then in generation 2 another 3 uncompressed lengths.
    const std::size_t count = record_type == sis_old_multi_language_file ? header.language_count : 1;
    std::vector<std::uint32_t> lengths(count);
    std::vector<std::uint32_t> offsets(count);
    if (!read_all(stream, lengths) || !read_all(stream, offsets)) {
        return nullptr;
    }
    // The copy gives the array its size for read_all and serves as the generation 1 value, where
    // no separate uncompressed length is stored.
    std::vector<std::uint32_t> uncompressed = lengths;
    if (generation == 2) {
        std::uint32_t mime_length = 0;
        std::uint32_t mime_ptr = 0;
        if (!read_all(stream, uncompressed) || !common::read_value(stream, mime_length)
            || !common::read_value(stream, mime_ptr) || !read_text_at(stream, mime_length, mime_ptr, file->mime_type, budget)) {
            return nullptr;
        }
    }
    file->entries.resize(count);
    for (std::size_t i = 0; i < count; i++) {
        // Only the range is checked; the file data itself is not read here. One bad entry rejects
        // the record and with it the package.
        if (!inside(stream, offsets[i], lengths[i])) {
            LOG_WARN(packages, "SIS file data at {} ({} bytes) lies outside the file", offsets[i], lengths[i]);
            return nullptr;
        }
        file->entries[i] = {lengths[i], offsets[i], uncompressed[i]};
    }
    return file;
}

// Rebuilds the block tree from the records in logical order; false when the chain structure is
// unbalanced or too deep.
bool build_tree(std::vector<std::unique_ptr<sis_old_file_record>> &logical, sis_old_block &root) {
    // The path from the root to the innermost open block. The pointers stay valid because the
    // blocks are heap objects owned by unique_ptr: growing a record vector moves the owners, not
    // the blocks.
    std::vector<sis_old_block *> blocks{&root};
    // One count per open if: the blocks it and its else-ifs have pushed. blocks.size() is thus
    // always 1 plus the sum of these counts.
    std::vector<std::uint32_t> chains;
    const auto add = [&](std::unique_ptr<sis_old_file_record> record) {
        sis_old_block &top = *blocks.back();
        (top.in_else ? top.else_records : top.then_records).push_back(std::move(record));
    };
    for (std::unique_ptr<sis_old_file_record> &record : logical) {
        switch (record->type) {
        case sis_old_simple_file:
        case sis_old_multi_language_file:
            add(std::move(record));
            break;
        case sis_old_if:
        case sis_old_else_if: {
            // An else-if becomes a new block inside the else side of the block before it, sharing
            // that chain's single end-if. For if A, else-if B, else, end-if: B lies in A's
            // else_records, the else switches B, and chains holds 2.
            const bool chained = record->type == sis_old_else_if;
            if (chained) {
                // Refuses an else-if with no open if, and one that follows its chain's else.
                if (chains.empty() || blocks.back()->in_else) {
                    return false;
                }
                blocks.back()->in_else = 1;
                chains.back()++;
            } else {
                chains.push_back(1);
            }
            // blocks counts the root too, so 64 open blocks are allowed and the 65th is refused.
            // Else-ifs count as well, since each nests one level deeper.
            if (blocks.size() > sis_old_max_depth) {
                LOG_WARN(packages, "SIS conditional blocks nest too deeply");
                return false;
            }
            record->type = sis_old_block_record;
            // The cast relies on parse_sis_old creating a sis_old_block for both of these types.
            // The raw pointer is taken before the record is moved away, and the block is added
            // before it is pushed, so that it lands in its parent and not in itself.
            auto *block = static_cast<sis_old_block *>(record.get());
            add(std::move(record));
            blocks.push_back(block);
            break;
        }
        case sis_old_else:
            if (chains.empty() || blocks.back()->in_else) {
                return false;
            }
            blocks.back()->in_else = 1;
            break;
        case sis_old_end_if:
            if (chains.empty()) {
                return false;
            }
            // Closes the whole chain at once: with root, A and B open and a count of 2, only the
            // root remains. The root is never removed, as the counts add up to one less than the
            // size.
            blocks.resize(blocks.size() - chains.back());
            chains.pop_back();
            break;
        default:
            break;
        }
    }
    // An if without its end-if leaves a count behind and fails the build.
    return chains.empty();
}

// Reads prefix order: a type word, then the operands, each a full expression. The depth limit
// bounds the recursion, and so the host stack, on crafted input. A null from any level passes up
// and discards the partly built tree.
std::unique_ptr<sis_old_expression> parse_expression(common::ro_stream &stream, std::size_t depth, text_budget &budget) {
    if (depth > sis_old_max_depth) {
        LOG_WARN(packages, "SIS condition nests too deeply");
        return nullptr;
    }
    std::uint32_t type = 0;
    if (!common::read_value(stream, type)) {
        return nullptr;
    }
    if (type > sis_old_number) {
        LOG_ERROR(packages, "Unrecognised if/else expression type {}!", type);
        return nullptr;
    }
    switch (type) {
    case sis_old_exists:
    case sis_old_devcap:
    case sis_old_not: {
        auto unary = std::make_unique<sis_old_unary_expression>(type);
        unary->operand = parse_expression(stream, depth + 1, budget);
        return unary->operand ? std::move(unary) : nullptr;
    }
    case sis_old_string: {
        std::uint32_t length = 0;
        std::uint32_t offset = 0;
        if (!common::read_value(stream, length) || !common::read_value(stream, offset)) {
            return nullptr;
        }
        // Tests the true byte length, not the rounded one, so an odd text may end exactly at the
        // file's end.
        if (!inside(stream, offset, length)) {
            LOG_WARN(packages, "SIS condition text at {} ({} bytes) lies outside the file", offset, length);
            return nullptr;
        }
        // An odd length takes a whole last unit.
        if (!budget.take(std::uint64_t{length} + (length & 1))) {
            return nullptr;
        }
        // Unlike read_text_at, this keeps an odd last byte: a length of 5 charges 6 bytes,
        // allocates 3 units and reads 5 bytes into them. The 64-bit sum keeps the largest 32-bit
        // length from wrapping to 0.
        auto text = std::make_unique<sis_old_string_expression>(type);
        // An odd last byte becomes a last unit with a zero high byte.
        text->text.assign((std::uint64_t{length} + 1) / 2, u'\0');
        const std::uint64_t back = stream.tell();
        stream.seek(offset, common::seek_where::beg);
        const bool full = common::read_exact(stream, text->text.data(), length);
        stream.seek(static_cast<std::int64_t>(back), common::seek_where::beg);
        return full ? std::move(text) : nullptr;
    }
    case sis_old_attribute:
    case sis_old_number: {
        std::uint32_t value = 0;
        if (!common::read_value(stream, value)) {
            return nullptr;
        }
        // The value is followed by four bytes that are not kept. They must still be passed, or the
        // next operand would start in the wrong place and the size check in parse_sis_old would
        // fail.
        stream.seek(4, common::seek_where::cur);
        if (type == sis_old_attribute) {
            auto attribute = std::make_unique<sis_old_attribute_expression>(type);
            attribute->attribute = value;
            return attribute;
        }
        auto number = std::make_unique<sis_old_number_expression>(type);
        number->value = value;
        return number;
    }
    // Types 0 to 7 and sis_old_appcap arrive here, all with two operands.
    default: {
        auto binary = std::make_unique<sis_old_binary_expression>(type);
        binary->left = parse_expression(stream, depth + 1, budget);
        // The right operand starts where the left one ended, so it is not tried once the left has
        // failed.
        binary->right = binary->left ? parse_expression(stream, depth + 1, budget) : nullptr;
        return binary->left && binary->right ? std::move(binary) : nullptr;
    }
    }
}

} // namespace

std::unique_ptr<sis_old_expression> parse_sis_old_expression(common::ro_stream &stream, std::size_t depth) {
    // Each call gets a fresh budget, while parse_sis_old shares one among all its conditions and
    // names.
    text_budget budget(stream);
    return parse_expression(stream, depth, budget);
}

std::optional<sis_old> parse_sis_old(const common::host_path &path) {
    common::ro_std_file_stream stream(path);
    if (!stream.valid()) {
        return std::nullopt;
    }
    sis_old result;
    text_budget budget(stream);
    // Fills the struct straight from the file's bytes, which relies on the size and offsets
    // asserted beside its declaration.
    if (!common::read_exact(stream, &result.header, sizeof(result.header))) {
        return std::nullopt;
    }
    const sis_old_header &header = result.header;
    // Any other UID 2 is read as generation 2, whose file records are longer; a wrong choice here
    // would misplace every record after the first file.
    result.generation = header.uid2 == sis_old_uid2_gen1 ? 1 : 2;

    // A zero length tests just the start of the area, since record sizes are not known yet;
    // running off the end shows up as a failed read in the loop.
    if (!inside(stream, header.record_ptr, 0)) {
        LOG_WARN(packages, "SIS record area at {} lies outside the file", header.record_ptr);
        return std::nullopt;
    }
    stream.seek(header.record_ptr, common::seek_where::beg);
    std::vector<std::unique_ptr<sis_old_file_record>> stored;
    for (std::uint32_t i = 0; i < header.record_count; i++) {
        std::uint32_t type = 0;
        if (!common::read_value(stream, type)) {
            return std::nullopt;
        }
        switch (type) {
        case sis_old_simple_file:
        case sis_old_multi_language_file: {
            std::unique_ptr<sis_old_file> file = parse_file_record(stream, type, header, result.generation, budget);
            if (!file) {
                return std::nullopt;
            }
            stored.push_back(std::move(file));
            break;
        }
        case sis_old_if:
        case sis_old_else_if: {
            std::uint32_t size = 0;
            if (!common::read_value(stream, size)) {
                return std::nullopt;
            }
            const std::uint64_t start = stream.tell();
            // Keeps the stored type for now, as build_tree needs it to tell an if from an else-if
            // before it rewrites it.
            auto block = std::make_unique<sis_old_block>(type);
            block->condition = parse_expression(stream, 1, budget);
            const std::uint64_t consumed = stream.tell() - start;
            // The size counts only the expression's own words, because string texts lie elsewhere
            // and the position is restored after them. An attribute compared with a number takes 4
            // + 12 + 12 = 28 bytes.
            if (!block->condition || consumed != size) {
                LOG_WARN(packages,
                    "Parsed conditional expression type consumed read size does not match! (consumed={}, ideal={})",
                    consumed, size);
                return std::nullopt;
            }
            stored.push_back(std::move(block));
            break;
        }
        case sis_old_else:
        case sis_old_end_if:
            stored.push_back(std::make_unique<sis_old_file_record>(type));
            break;
        default:
            LOG_ERROR(packages, "Unrecognised file record type {}", type);
            break;
        }
    }

    // In the file an end-if precedes its if, so the list is reversed before the tree is built. The
    // owners are moved out, leaving only null pointers in stored.
    std::vector<std::unique_ptr<sis_old_file_record>> logical(
        std::make_move_iterator(stored.rbegin()), std::make_move_iterator(stored.rend()));
    if (!build_tree(logical, result.root)) {
        LOG_WARN(packages, "SIS conditional blocks are unbalanced");
        return std::nullopt;
    }

    const std::uint32_t count = header.language_count;
    // Both tables are checked whole, in 64 bits, before the loop; this is why the loop does not
    // test its read_value results.
    if (!inside(stream, header.language_ptr, std::uint64_t{count} * 2)
        || !inside(stream, header.component_name_ptr, std::uint64_t{count} * 8)) {
        LOG_WARN(packages, "SIS language or component name table lies outside the file");
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint16_t language = 0;
        std::uint32_t name_length = 0;
        std::uint32_t name_ptr = 0;
        stream.seek(header.language_ptr + std::int64_t{2} * i, common::seek_where::beg);
        common::read_value(stream, language);
        stream.seek(header.component_name_ptr + std::int64_t{4} * i, common::seek_where::beg);
        common::read_value(stream, name_length);
        // All name lengths come first, then all pointers. With 3 languages and the table at 100,
        // the lengths are at 100, 104 and 108 and the pointers at 112, 116 and 120.
        stream.seek(header.component_name_ptr + std::int64_t{4} * (count + i), common::seek_where::beg);
        common::read_value(stream, name_ptr);
        std::u16string name;
        if (!read_text_at(stream, name_length, name_ptr, name, budget)) {
            return std::nullopt;
        }
        // Pushed together only once the name has been read, so the same index in both lists means
        // the same language.
        result.languages.push_back(language);
        result.component_names.push_back(std::move(name));
    }
    return result;
}

} // namespace ulmaro::loader

// Installation packages from make_sis.py (SISX packages, stubs, older-format packages) read to
// the trees the generator meant, the package probe beside libmagic's, the format's edge cases
// on hand-made fields, and hostile inputs that must be refused.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/sis_fields.h"
#include "loader/sis_old.h"
#include "support/byte_writer.h"
#include "support/command_output.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

// Set by the build. The folders sis, sis_controller and sis_old below it hold the packages, and
// expected holds one JSON tree per package.
const fs::path sis_dir = ULMARO_TEST_SIS_DIR;

// A JSON value written the way Python's json.dumps writes it with sorted keys, no blanks and
// ASCII only, so that a tree compares with the generator's as text.
struct json {
    using array = std::vector<json>;
    using object = std::map<std::string, json>;
    // Null comes first, so a default-made value is null. Text is kept as UTF-16 units, the form
    // the parsers deliver, and the map keeps members in key order, which is where the sorted keys
    // come from.
    std::variant<std::nullptr_t, std::int64_t, std::u16string, array, object> value;

    json(std::nullptr_t = nullptr) {}
    // Integers of any width or sign are widened to 64 bits, so a 32-bit 0xFFFFFFFF prints as
    // 4294967295 and not as -1. The constraint keeps this template away from strings, arrays and
    // objects.
    template <typename T>
        requires std::is_integral_v<T>
    json(T number)
        : value(static_cast<std::int64_t>(number)) {}
    json(std::u16string text)
        : value(std::move(text)) {}
    // Lets a string literal turn into a value in one implicit step, which the braced objects below
    // rely on. Each char becomes one UTF-16 unit without decoding, so text passed here should be
    // ASCII.
    json(const char *text)
        : value(std::u16string(text, text + std::strlen(text))) {}
    json(const std::string &text)
        : value(std::u16string(text.begin(), text.end())) {}
    json(array items)
        : value(std::move(items)) {}
    json(object members)
        : value(std::move(members)) {}

    // Appends to the caller's string and recurses into arrays and objects, so a whole tree grows
    // one buffer. The last branch needs no test of its own, since an object is the one alternative
    // left by then.
    void dump(std::string &out) const {
        if (std::holds_alternative<std::nullptr_t>(value)) {
            out += "null";
        } else if (const auto *number = std::get_if<std::int64_t>(&value)) {
            out += std::to_string(*number);
        } else if (const auto *text = std::get_if<std::u16string>(&value)) {
            quote(*text, out);
        } else if (const auto *items = std::get_if<array>(&value)) {
            out += '[';
            for (std::size_t i = 0; i < items->size(); i++) {
                // The comma goes before each item but the first, so [1,2] has no trailing comma
                // and an empty array prints as [].
                out += i ? "," : "";
                (*items)[i].dump(out);
            }
            out += ']';
        } else {
            out += '{';
            bool first = true;
            for (const auto &[key, member] : std::get<object>(value)) {
                out += first ? "" : ",";
                first = false;
                // Keys are widened to UTF-16 so that they go through the same escaping as values.
                quote(std::u16string(key.begin(), key.end()), out);
                out += ':';
                member.dump(out);
            }
            out += '}';
        }
    }

    std::string text() const {
        std::string out;
        dump(out);
        return out;
    }

    static void quote(const std::u16string &text, std::string &out) {
        out += '"';
        for (const char16_t unit : text) {
            switch (unit) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case u'\n': out += "\\n"; break;
            case u'\r': out += "\\r"; break;
            case u'\t': out += "\\t"; break;
            case u'\b': out += "\\b"; break;
            case u'\f': out += "\\f"; break;
            default:
                // Space to tilde is copied as it stands. 0x7F is escaped too, as Python does,
                // hence the bound of 0x7E.
                if (unit < 0x20 || unit > 0x7E) {
                    // The escape takes six characters and the terminator a seventh; a 16-bit unit
                    // cannot need more than four hex digits.
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", unit);
                    out += escaped;
                } else {
                    out += static_cast<char>(unit);
                }
            }
        }
        out += '"';
    }
};

json hex(const std::vector<std::uint8_t> &bytes) {
    return test::to_hex(bytes.data(), bytes.size());
}

// SHA-256 of ranges of package files, zlib-decompressed by Python where the algorithm is 1. The
// trees are built twice: the first pass asks for every range, one Python run answers them all,
// and the second pass reads the answers.
class digest_table {
public:
    // Returns the digest if it is known, else queues the range and returns an empty string as a
    // placeholder, so a tree built before answer() is not fit to compare. The key is the very text
    // passed to the script as its argument. A range asked for twice before answer() is queued
    // twice, which is harmless because both answers are the same.
    std::string operator()(const fs::path &file, std::uint64_t offset, std::uint64_t length, std::uint32_t algorithm) {
        const std::string range = file.string() + ":" + std::to_string(offset) + ":" + std::to_string(length) + ":"
            + std::to_string(algorithm);
        const auto found = known_.find(range);
        if (found != known_.end()) {
            return found->second;
        }
        asked_.push_back(range);
        return "";
    }

    // Sends the queued ranges to one run of the script and stores its answers. It belongs between
    // the two passes: after the first has asked for the ranges, before the second reads them.
    void answer() {
        std::string command = "python3 "
            + test::shell_quoted(std::string(ULMARO_SOURCE_DIR) + "/tests/loader/make_sis.py") + " digest";
        for (const std::string &range : asked_) {
            command += " " + test::shell_quoted(range);
        }
        // Error output is merged in, so when the script fails its message ends up in place of the
        // digests and shows in the failed comparison.
        std::istringstream lines(test::run_command(command + " 2>&1"));
        for (const std::string &range : asked_) {
            // Answers carry no label: line n belongs to the nth argument, so both loops must walk
            // the queue in the same order. If the output ends early, the remaining ranges get an
            // empty digest.
            std::getline(lines, known_[range]);
        }
        // Emptied so that a later round would ask for new ranges alone.
        asked_.clear();
    }

private:
    std::map<std::string, std::string> known_;
    std::vector<std::string> asked_;
};

json version(const loader::sis_version &v) {
    return json::array{v.major, v.minor, v.build};
}

// The element type is chosen here and not read from the array, so this may be given arrays of
// strings and nothing else.
json strings(const loader::sis_array &array) {
    json::array out;
    for (std::size_t i = 0; i < array.fields.size(); i++) {
        out.push_back(array.at<loader::sis_string>(i).str);
    }
    return out;
}

// A missing operand is written as null instead of being left out, so each node has the same five
// members whatever its operator. Recursion ends at the null operands.
json expression(const loader::sis_expression *e) {
    if (!e) {
        return nullptr;
    }
    return json::object{{"op", e->op}, {"int", e->int_val}, {"str", e->val.str},
        {"left", expression(e->left_expr.get())}, {"right", expression(e->right_expr.get())}};
}

json file_description(const loader::sis_file_des &f) {
    // A field type of none marks a capability field that is absent from the package. It gives
    // null, which keeps it apart from a field that is present but empty, whose hex text is "".
    return json::object{{"target", f.target.str}, {"mime", f.mime_type.str},
        {"capabilities", f.capabilities.type == loader::sis_field_type::none ? json() : hex(f.capabilities.raw_data)},
        {"hash_method", f.hash.hash_method}, {"hash", hex(f.hash.hash_data.raw_data)}, {"operation", f.operation},
        {"operation_options", f.operation_options}, {"compressed_len", f.compressed_len},
        {"uncompressed_len", f.uncompressed_len}, {"index", f.index}};
}

// Declared ahead because the two functions call each other: an install block can embed
// controllers, and each controller has an install block.
json controller_tree(const loader::sis_controller &c);

// Recurses along three paths: embedded controllers, the block of an if, and the block of each
// else-if. The lists keep the package's order, so a parser that swapped two files or branches
// would be noticed.
json block(const loader::sis_install_block &b) {
    json::array files;
    json::array controllers;
    json::array ifs;
    for (std::size_t i = 0; i < b.files.fields.size(); i++) {
        files.push_back(file_description(b.files.at<loader::sis_file_des>(i)));
    }
    for (std::size_t i = 0; i < b.controllers.fields.size(); i++) {
        controllers.push_back(controller_tree(b.controllers.at<loader::sis_controller>(i)));
    }
    for (std::size_t i = 0; i < b.if_blocks.fields.size(); i++) {
        const auto &branch = b.if_blocks.at<loader::sis_if>(i);
        json::array else_ifs;
        for (std::size_t k = 0; k < branch.else_ifs.fields.size(); k++) {
            const auto &other = branch.else_ifs.at<loader::sis_else_if>(k);
            // The else-if holds its expression by value while expression() takes a pointer for the
            // sake of optional operands, hence the address.
            else_ifs.push_back(json::object{{"expr", expression(&other.expr)}, {"block", block(other.install_block)}});
        }
        ifs.push_back(json::object{
            {"expr", expression(&branch.expr)}, {"block", block(branch.install_block)}, {"else_ifs", else_ifs}});
    }
    return json::object{{"files", files}, {"controllers", controllers}, {"ifs", ifs}};
}

// Serves both target devices and package dependencies, which share one record type. A range
// without an upper bound shows as "to" [0,0,0], because the parser leaves that version at zero.
json dependencies(const loader::sis_array &array) {
    json::array out;
    for (std::size_t i = 0; i < array.fields.size(); i++) {
        const auto &d = array.at<loader::sis_dependency>(i);
        out.push_back(json::object{{"uid", d.uid.uid}, {"from", version(d.ver_range.from)},
            {"to", version(d.ver_range.to)}, {"names", strings(d.dependency_names)}});
    }
    return out;
}

// Builds the tree for the outer controller and, through block(), for the embedded ones. The
// signature chains are a plain container and can be ranged over; the other lists are typed arrays
// that need the element type at each access.
json controller_tree(const loader::sis_controller &c) {
    json::array options;
    for (std::size_t i = 0; i < c.options.options.fields.size(); i++) {
        options.push_back(c.options.options.at<loader::sis_supported_option>(i).name.str);
    }
    json::array languages;
    for (std::size_t i = 0; i < c.langs.langs.fields.size(); i++) {
        languages.push_back(c.langs.langs.at<loader::sis_supported_lang>(i).lang);
    }
    json::array properties;
    for (std::size_t i = 0; i < c.properties.properties.fields.size(); i++) {
        const auto &p = c.properties.properties.at<loader::sis_property>(i);
        // Written as pairs in an array and not as object members, so that their order and any
        // repeated key survive.
        properties.push_back(json::array{p.key, p.val});
    }
    json::array signatures;
    for (const loader::sis_sig_cert_chain &chain : c.sigs) {
        json::array sigs;
        for (std::size_t i = 0; i < chain.sigs.fields.size(); i++) {
            const auto &s = chain.sigs.at<loader::sis_sig>(i);
            sigs.push_back(json::object{{"algorithm", s.algorithm.algorithm.str}, {"data", hex(s.signature_data.raw_data)}});
        }
        signatures.push_back(json::object{{"sigs", sigs}, {"certs", hex(chain.cert_chain.cert_data.raw_data)}});
    }
    const loader::sis_info &info = c.info;
    const auto &date = info.creation_date.date;
    const auto &time = info.creation_date.time;
    // Of the raw body just the size goes into the tree; the bytes themselves are compared in the
    // test of controller bodies.
    return json::object{{"uid", info.uid.uid}, {"vendor", info.vendor_name.str}, {"names", strings(info.names)},
        {"vendor_names", strings(info.vendor_names)}, {"version", version(info.version)},
        {"date", json::array{date.year, date.month, date.day}}, {"time", json::array{time.hours, time.minutes, time.secs}},
        {"install_type", info.install_type}, {"install_flags", info.install_flags}, {"options", options},
        {"languages", languages}, {"targets", dependencies(c.prerequisites.target_devices)},
        {"dependencies", dependencies(c.prerequisites.dependencies)}, {"properties", properties},
        {"logo", c.logo.type == loader::sis_field_type::none ? json() : file_description(c.logo.logo_file)},
        {"install", block(c.install_block)}, {"signatures", signatures}, {"data_index", c.idx.data_index},
        {"raw_size", c.raw_data.size()}};
}

// Covers the controller, both checksums and the file data. File contents are represented by where
// they lie and by their SHA-256, so the result is complete only once the digest table has been
// answered.
json contents_tree(const loader::sis_contents &contents, const fs::path &file, digest_table &digest) {
    json::array data;
    const auto &units = contents.data.data_units;
    for (std::size_t u = 0; u < units.fields.size(); u++) {
        const auto &unit = units.at<loader::sis_data_unit>(u).data_unit;
        json::array files;
        for (std::size_t i = 0; i < unit.fields.size(); i++) {
            const loader::sis_compressed &d = unit.at<loader::sis_file_data>(i).raw_data;
            // The field's length also counts the prefix of 4 bytes of algorithm and 8 of
            // uncompressed size, while the offset already points past it. A length of 17 therefore
            // means 5 bytes of data, and without the subtraction the digest would run 12 bytes too
            // far.
            files.push_back(json::object{{"offset", d.offset}, {"length", d.len - 12}, {"algorithm", d.algorithm},
                {"uncompressed_size", d.uncompressed_size}, {"sha256", digest(file, d.offset, d.len - 12, d.algorithm)}});
        }
        data.push_back(files);
    }
    // Takes any field type with a type and a sum, so one lambda does for both checksums. An absent
    // checksum gives null and not 0, which could be a real sum.
    const auto checksum = [](const auto &field) {
        return field.type == loader::sis_field_type::none ? json() : json(field.sum);
    };
    return json::object{{"controller", controller_tree(contents.controller)},
        {"controller_checksum", checksum(contents.controller_checksum)},
        {"data_checksum", checksum(contents.data_checksum)}, {"data", data}};
}

// The type number is written for each node; the cast that succeeds decides which further members
// follow. A node that matches none of these classes keeps the type alone, so it still shows up in
// the comparison.
json old_expression(const loader::sis_old_expression &e) {
    json::object out{{"type", e.expression_type}};
    if (const auto *unary = dynamic_cast<const loader::sis_old_unary_expression *>(&e)) {
        out["operand"] = old_expression(*unary->operand);
    } else if (const auto *binary = dynamic_cast<const loader::sis_old_binary_expression *>(&e)) {
        out["left"] = old_expression(*binary->left);
        out["right"] = old_expression(*binary->right);
    } else if (const auto *text = dynamic_cast<const loader::sis_old_string_expression *>(&e)) {
        out["text"] = text->text;
    } else if (const auto *number = dynamic_cast<const loader::sis_old_number_expression *>(&e)) {
        out["value"] = number->value;
    } else if (const auto *attribute = dynamic_cast<const loader::sis_old_attribute_expression *>(&e)) {
        out["attribute"] = attribute->attribute;
    }
    return out;
}

// Holds what the mutual recursion of records() and block() would otherwise pass along at each
// call. Two members are references, so a walker must not outlive the call that made it.
struct old_walker {
    const fs::path &file;
    std::uint32_t algorithm;
    digest_table &digest;

    json records(const std::vector<std::unique_ptr<loader::sis_old_file_record>> &list) {
        json::array out;
        for (const auto &record : list) {
            // The pointer form of the cast asks whether the record is a block and gives null if
            // not. The reference form below throws std::bad_cast, so a record that is neither
            // block nor file ends the test instead of being skipped.
            if (const auto *b = dynamic_cast<const loader::sis_old_block *>(record.get())) {
                out.push_back(block(*b));
                continue;
            }
            const auto &f = dynamic_cast<const loader::sis_old_file &>(*record);
            json::array entries;
            // One file record can have several entries, as one in gen2_rich.sis has three. Their
            // length is used unchanged, because no 12-byte prefix is counted in it as it is in the
            // newer format.
            for (const loader::sis_old_file_entry &e : f.entries) {
                entries.push_back(json::array{
                    e.length, e.offset, e.uncompressed_length, digest(file, e.offset, e.length, algorithm)});
            }
            out.push_back(json::object{{"kind", "file"}, {"record_type", f.type}, {"file_type", f.file_type},
                {"file_details", f.file_details}, {"source", f.source}, {"destination", f.destination},
                {"mime", f.mime_type}, {"entries", entries}});
        }
        return out;
    }

    // Also used for the root of a package. A block without a condition gives null, and an if
    // without an else gives an empty "else" list.
    json block(const loader::sis_old_block &b) {
        return json::object{{"kind", "block"}, {"condition", b.condition ? old_expression(*b.condition) : json()},
            {"then", records(b.then_records)}, {"else", records(b.else_records)}};
    }
};

json old_tree(const loader::sis_old &package, const fs::path &file, digest_table &digest) {
    // Compression is a choice for the whole package here, not per file: with the stored option set
    // the script hashes the bytes as they are (0), otherwise it inflates them first (1).
    old_walker walker{file, package.header.options & loader::sis_old_option_stored ? 0u : 1u, digest};
    json::array names;
    for (const auto &name : package.component_names) {
        names.push_back(name);
    }
    json::array languages;
    for (const std::uint32_t language : package.languages) {
        languages.push_back(language);
    }
    return json::object{{"generation", package.generation}, {"languages", languages}, {"component_names", names},
        {"root", walker.block(package.root)}};
}

// The stem drops folder and extension, so sis_old/else_branch.sis is compared with
// expected/else_branch.json. Packages in different folders must therefore not share a stem.
std::string expected_tree(const fs::path &package) {
    return test::read_file((sis_dir / "expected" / package.stem()).string() + ".json");
}

// Directory iteration has no defined order, so the paths are sorted to make runs and their
// failures repeatable. A missing folder throws.
std::vector<fs::path> fixtures(const std::string &folder) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(sis_dir / folder)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> file_bytes(const fs::path &path) {
    const std::string s = test::read_file(path.string());
    return {s.begin(), s.end()};
}

// A parser over bytes in memory.
struct buffer_parser {
    // Declared before the parser because the parser's stream is built over this storage. The
    // vector must not be resized while the parser is in use.
    std::vector<std::uint8_t> bytes;
    loader::sis_parser parser;

    explicit buffer_parser(std::vector<std::uint8_t> data)
        : bytes(std::move(data))
        , parser(std::make_shared<common::ro_buf_stream>(bytes.data(), bytes.size())) {}
};

// Hand-made SISX fields: type word (unless inside an array), length, body, padding.
std::vector<std::uint8_t> field(std::uint32_t type, const std::vector<std::uint8_t> &body, bool in_array = false) {
    test::byte_writer w;
    if (!in_array) {
        w.u32(type);
    }
    // The length counts the body without its padding. A body of 5 bytes has length 5 and is
    // followed by 3 zeros; the outer remainder turns 4 into 0 for a body that is already aligned.
    w.u32(static_cast<std::uint32_t>(body.size())).bytes(body);
    w.zeros((4 - body.size() % 4) % 4);
    return w.data;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<std::uint8_t> u32_bytes(std::uint32_t v) {
    return test::byte_writer().u32(v).data;
}

// Two bytes per character, so "x" has a body of 2 bytes and 2 more of padding.
std::vector<std::uint8_t> string_field(const std::string &text) {
    return field(1, test::byte_writer().text16(text).data);
}

// An expression of operator op with the operand fields given.
std::vector<std::uint8_t> expression_field(std::uint32_t op, std::int32_t value, std::vector<std::uint8_t> operands = {}) {
    // Operands lie inside the body, after the operator and the integer, so the outer length covers
    // them as well.
    return field(29, join({test::byte_writer().u32(op).s32(value).data, operands}));
}

} // namespace

TEST(sis, generated_packages_read_to_the_trees_they_were_made_from) {
    // A package fills one of the two optionals, according to its format. Both stay empty when the
    // parser refuses it, and the loops below must test for that before building a tree.
    struct parsed {
        fs::path path;
        std::optional<loader::sis_contents> contents;
        std::optional<loader::sis_old> old;
    };
    std::vector<parsed> packages;
    for (const auto &path : fixtures("sis")) {
        packages.push_back({path, loader::parse_sis(path.string(), false), std::nullopt});
    }
    for (const auto &path : fixtures("sis_controller")) {
        packages.push_back({path, loader::parse_sis(path.string(), true), std::nullopt});
    }
    for (const auto &path : fixtures("sis_old")) {
        packages.push_back({path, std::nullopt, loader::parse_sis_old(path.string())});
    }
    digest_table digest;
    // Needs a package that was parsed: without contents it dereferences the older-format result
    // unasked.
    const auto tree = [&](const parsed &p) {
        return p.contents ? contents_tree(*p.contents, p.path, digest).text() : old_tree(*p.old, p.path, digest).text();
    };
    // The first pass drops the trees; it runs for its side effect of queueing the ranges. Refused
    // packages have no tree and are left out.
    for (const parsed &p : packages) {
        if (p.contents || p.old) {
            tree(p);
        }
    }
    digest.answer();
    int compared = 0;
    for (const parsed &p : packages) {
        const std::string expected = expected_tree(p.path);
        // The generator marks packages that must be refused with exactly this text. They have no
        // tree to compare and don't count towards the minimum below.
        if (expected == "{\"fails\":true}") {
            EXPECT_FALSE(p.old) << p.path;
            continue;
        }
        ASSERT_TRUE(p.contents || p.old) << p.path;
        EXPECT_EQ(tree(p), expected) << p.path;
        compared++;
    }
    // Guards against fixture folders that are nearly empty, with which the loop would pass without
    // comparing much.
    EXPECT_GE(compared, 12);
}

TEST(sis, controllers_keep_their_body_bytes_and_start_unchosen) {
    const fs::path path = sis_dir / "sis_controller" / "stub_rich.stub";
    const std::vector<std::uint8_t> bytes = file_bytes(path);
    const auto contents = loader::parse_sis(path.string(), true);
    ASSERT_TRUE(contents);
    const loader::sis_controller &c = contents->controller;
    ASSERT_EQ(c.raw_data.size(), c.len);
    // The body starts at 8, after the type word and the length word of 4 bytes each.
    EXPECT_TRUE(std::equal(c.raw_data.begin(), c.raw_data.end(), bytes.begin() + 8));
    EXPECT_EQ(c.chosen_lang, 1);

    // The embedded package's body lies inside the outer one, right after its length word.
    ASSERT_EQ(c.install_block.controllers.fields.size(), 1u);
    const auto &inner = c.install_block.controllers.at<loader::sis_controller>(0);
    EXPECT_EQ(inner.type, loader::sis_field_type::controller);
    EXPECT_EQ(inner.chosen_lang, 1);
    ASSERT_EQ(inner.raw_data.size(), inner.len);
    // The embedded body is located by its content, since the parsed structure is not asked for its
    // position. The assertion below must come first, because reading the bytes before the end
    // iterator would compare the wrong word.
    const auto at = std::search(bytes.begin(), bytes.end(), inner.raw_data.begin(), inner.raw_data.end());
    ASSERT_NE(at, bytes.end());
    // The four bytes before the body, put together lowest byte first, must be its length. No type
    // word stands there, because elements of an array leave it out.
    EXPECT_EQ(std::uint32_t(at[-4] | at[-3] << 8 | at[-2] << 16 | at[-1] << 24), inner.len);
    // It is a view of the outer body's bytes, not a copy.
    EXPECT_EQ(inner.body_bytes, c.body_bytes);
    // Both comparisons allow equality, as the inner body may touch either end of the outer one.
    EXPECT_GE(inner.raw_data.data(), c.raw_data.data());
    EXPECT_LE(inner.raw_data.data() + inner.raw_data.size(), c.raw_data.data() + c.raw_data.size());

    // A registry controller file reads the same controller from its stream.
    loader::sis_parser parser(std::make_shared<common::ro_buf_stream>(bytes.data(), bytes.size()));
    // This parser reads through its own stream, so the two bodies are compared by content and not
    // by address.
    const auto again = loader::parse_sis_controller(parser, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::ranges::equal(again->raw_data, c.raw_data));
}

TEST(sis, probe_names_packages_as_libmagic_does) {
    ASSERT_TRUE(test::have_tool("file")) << "libmagic's file is a test dependency";
    int checked = 0;
    for (const std::string folder : {"sis", "sis_old"}) {
        for (const auto &path : fixtures(folder)) {
            // With -b the tool leaves out the file name, so its description starts at the first
            // character and the prefixes below can match.
            const std::string magic = test::run_command("file -b " + test::shell_quoted(path.string()));
            std::optional<loader::sis_type> expected;
            if (magic.starts_with("Symbian installation file (Symbian OS 9")) {
                expected = loader::sis_type::sisx;
            } else if (magic.starts_with("Symbian installation file (EPOC release")) {
                expected = loader::sis_type::old_format;
            }
            // An unknown description stops the test here. Otherwise an empty expectation would
            // agree with a probe that recognised nothing either.
            ASSERT_TRUE(expected) << path << ": " << magic;
            EXPECT_EQ(loader::identify_sis_type(path.string()), expected) << path;
            checked++;
        }
    }
    EXPECT_GE(checked, 10);

    test::scratch_dir dir("sis_probe");
    struct row {
        std::vector<std::uint8_t> bytes;
        std::optional<loader::sis_type> kind;
    };
    // Pairs of leading words, chosen to show which one decides. With 13 first the result is a stub
    // whatever the second word is; with 0x12345678 first the second word decides, and one of the
    // three tried is not recognised. The last two rows are too short to judge: 7 bytes that do
    // start with 13, and an empty file.
    const row rows[] = {
        {test::byte_writer().u32(13).u32(0x1000006D).data, loader::sis_type::stub},
        {test::byte_writer().u32(13).u32(0).data, loader::sis_type::stub},
        {test::byte_writer().u32(0x10201A7A).u32(0x10003A12).data, loader::sis_type::sisx},
        {test::byte_writer().u32(0x12345678).u32(0x10003A12).data, loader::sis_type::old_format},
        {test::byte_writer().u32(0x12345678).u32(0x1000006D).data, loader::sis_type::old_format},
        {test::byte_writer().u32(0x12345678).u32(0x10000419).data, std::nullopt},
        {test::byte_writer().u32(13).u16(0).u8(0).data, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); i++) {
        const std::string path = dir / ("probe" + std::to_string(i));
        // Built from iterators, because the rows contain zero bytes and a C string would end at
        // the first.
        test::write_file(path, std::string(rows[i].bytes.begin(), rows[i].bytes.end()));
        EXPECT_EQ(loader::identify_sis_type(path), rows[i].kind) << "row " << i;
    }
    EXPECT_FALSE(loader::identify_sis_type(dir / "missing"));
}

TEST(sis, framing_edge_cases) {
    {
        // Length 5: two units; reading goes on after the fourth body byte, then pads.
        buffer_parser p(join({test::byte_writer().u32(1).u32(5).text16("ab").u8('c').zeros(3).data, u32_bytes(77)}));
        const loader::sis_string s = loader::parse_sis_string(p.parser, false);
        EXPECT_EQ(s.str, u"ab");
        // Eight bytes of header and four of text leave the position at 12, already a multiple of
        // four, so no padding is skipped. The word there is the letter and three zeros.
        EXPECT_EQ(p.parser.read_value<std::uint32_t>(), std::uint32_t{'c'}) << "the fifth byte is read as what follows";
        EXPECT_FALSE(p.parser.failed());
    }
    {
        // 0x80000010: the low 31 bits plus the second word shifted left by 31.
        buffer_parser p(test::byte_writer().u32(37).u32(0x80000010).u32(0).zeros(16).u32(0xAA).data);
        const loader::sis_blob blob = loader::parse_sis_blob(p.parser);
        EXPECT_EQ(blob.len, 16u);
        // The marker comes out right only if exactly 16 bytes of body were passed over.
        EXPECT_EQ(p.parser.read_value<std::uint32_t>(), 0xAAu);
    }
    {
        // A range without a type-4 upper bound leaves `to` zero and the next field unread.
        buffer_parser p(join({field(5, field(4, test::byte_writer().u32(1).u32(2).u32(3).data)), string_field("x")}));
        const loader::sis_version_range range = loader::parse_sis_version_range(p.parser);
        EXPECT_EQ(range.from.build, 3u);
        EXPECT_EQ(range.to.major + range.to.minor + range.to.build, 0u);
        // The parser has to look at the next type without consuming it; otherwise this string
        // would have lost its type word.
        EXPECT_EQ(loader::parse_sis_string(p.parser, false).str, u"x");
    }
    {
        buffer_parser p(field(11, u32_bytes(0x00010401), true));
        // The body is the 4-byte word 0x00010401, of which the low 16 bits are kept. All four
        // bytes are consumed nevertheless: 4 of length and 4 of body put the position at 8.
        EXPECT_EQ(loader::parse_sis_supported_lang(p.parser, true).lang, 0x0401);
        EXPECT_EQ(p.parser.position(), 8u);
    }
    {
        // Element types outside the table give no elements and stop right after the type word.
        for (const std::uint32_t element_type : {2u, 3u, 40u, 99u}) {
            buffer_parser p(join({test::byte_writer().u32(2).u32(12).u32(element_type).data, string_field("next")}));
            const loader::sis_array array = loader::parse_sis_array(p.parser);
            EXPECT_TRUE(array.fields.empty()) << element_type;
            // Type, length and element type make 12 bytes. The array's length of 12 promises 8
            // more after the element type, and these are not skipped.
            EXPECT_EQ(p.parser.position(), 12u) << element_type;
        }
        buffer_parser empty(field(2, u32_bytes(1)));
        // An array of a known element type that ends right after the type word is valid and empty,
        // not an error.
        EXPECT_TRUE(loader::parse_sis_array(empty.parser).fields.empty());
        EXPECT_FALSE(empty.parser.failed());
    }
    {
        // Stored data read without skipping; the offset is right after the 12-byte prefix.
        const std::vector<std::uint8_t> data{1, 2, 3, 4, 5};
        buffer_parser p(field(3, join({u32_bytes(0), test::byte_writer().put<std::uint64_t>(5).data, data})));
        const loader::sis_compressed stored = loader::parse_sis_compressed(p.parser, false);
        EXPECT_EQ(stored.raw_data, data);
        EXPECT_TRUE(stored.compressed_data.empty());
        // Type and length take 8 bytes and the prefix 12, so the data starts at 20. Its 5 bytes
        // end at 25, and padding moves the position on to 28.
        EXPECT_EQ(stored.offset, 20u);
        EXPECT_EQ(p.parser.position(), 28u);
    }
}

TEST(sis, expression_operands_follow_the_operator) {
    // For each operator, which operands follow the integer. A parser that expects an operand too
    // many or too few goes wrong at the marker placed after the expression.
    struct row {
        std::uint32_t op;
        bool str;
        bool left;
        bool right;
    };
    const row rows[] = {{0, false, false, false}, {1, false, true, true}, {8, false, true, true},
        {9, false, true, false}, {10, true, false, false}, {11, false, true, true}, {12, false, true, false},
        {13, true, false, false}, {14, false, false, false}, {15, false, false, false}, {16, false, false, false}};
    for (const row &r : rows) {
        // Operands are laid down in the order string, left, right. The left one carries the
        // integer 1 and the right one 2, so that a swap of the two can be told apart below.
        std::vector<std::uint8_t> operands;
        if (r.str) {
            operands = join({operands, string_field("s")});
        }
        if (r.left) {
            operands = join({operands, expression_field(14, 1)});
        }
        if (r.right) {
            operands = join({operands, expression_field(14, 2)});
        }
        buffer_parser p(join({expression_field(r.op, -5, operands), u32_bytes(0xC0FFEE)}));
        const loader::sis_expression e = loader::parse_sis_expression(p.parser, false);
        // A negative value shows that the integer is read as signed, and it must be there even for
        // operators that take no operand.
        EXPECT_EQ(e.int_val, -5);
        EXPECT_EQ(e.val.str, r.str ? u"s" : u"") << r.op;
        EXPECT_EQ(bool(e.left_expr), r.left) << r.op;
        EXPECT_EQ(bool(e.right_expr), r.right) << r.op;
        if (r.right) {
            EXPECT_EQ(e.right_expr->int_val, 2);
        }
        EXPECT_EQ(p.parser.read_value<std::uint32_t>(), 0xC0FFEEu) << r.op;
    }
}

TEST(sis, nesting_is_bounded) {
    // Expressions of operator 9, each the operand of the one before, written outermost first.
    const auto nested = [](int levels) {
        test::byte_writer w;
        for (int i = levels - 1; i >= 0; i--) {
            // Level 0 is the innermost and has a body of 8 bytes, operator and integer. Each level
            // around it adds 16 for type, length, operator and integer, so level 63 declares 8 +
            // 16 * 63 = 1016 bytes. The lengths are honest, which leaves the depth as the reason
            // for a refusal.
            w.u32(29).u32(8 + 16 * static_cast<std::uint32_t>(i)).u32(i ? 9 : 14).s32(i);
        }
        return w.data;
    };
    // 64 levels are the last accepted depth and 65 the first refused. 10,000 shows that the limit
    // takes effect during the descent, not after it.
    for (const auto &[levels, ok] : std::vector<std::pair<int, bool>>{{64, true}, {65, false}, {10000, false}}) {
        buffer_parser p(nested(levels));
        loader::parse_sis_expression(p.parser, false);
        EXPECT_EQ(!p.parser.failed(), ok) << levels;
    }
}

TEST(sis, hostile_inputs_are_refused) {
    test::captured_log log;
    const std::vector<std::uint8_t> stub = file_bytes(sis_dir / "sis_controller" / "stub_plain.stub");
    // Runs from no bytes at all to one byte short of the whole. A lost last byte has to be refused
    // just as a lost header is.
    for (std::size_t cut = 0; cut < stub.size(); cut++) {
        buffer_parser p({stub.begin(), stub.begin() + static_cast<std::ptrdiff_t>(cut)});
        ASSERT_FALSE(loader::parse_sis_controller(p.parser, false)) << "cut at " << cut;
    }

    // A whole package cut at every byte, through the file reader.
    const std::vector<std::uint8_t> package = file_bytes(sis_dir / "sis" / "plain.sisx");
    test::scratch_dir dir("sis_hostile");
    const std::string cut_path = dir / "cut.sisx";
    test::write_file(cut_path, std::string(package.begin(), package.end()));
    // The uncut copy has to parse first, or the refusals below would prove nothing.
    EXPECT_TRUE(loader::parse_sis(cut_path, false));
    // Counts down because the same file is shortened in place. Going up, resize_file would fill
    // the file with zeros instead of bringing its bytes back.
    for (std::size_t cut = package.size(); cut-- > 0;) {
        fs::resize_file(cut_path, cut);
        ASSERT_FALSE(loader::parse_sis(cut_path, false)) << "cut at " << cut;
    }

    // Writes the type word, the length and the 12-byte prefix. The length is passed in and not
    // computed, so that a row can make it lie.
    const auto prefix = [](std::uint32_t len, std::uint32_t algorithm, std::uint64_t size) {
        return test::byte_writer().u32(3).u32(len).u32(algorithm).put(size).data;
    };
    const std::vector<std::uint8_t> deflated = [] {
        std::vector<std::uint8_t> out(64);
        // In and out: the room in the buffer before the call, the size of the zlib stream after
        // it. The text is 16 bytes long, the size that the rows below declare when they mean to be
        // right.
        uLongf n = out.size();
        const std::string text = "controller bytes";
        compress(out.data(), &n, reinterpret_cast<const Bytef *>(text.data()), text.size());
        out.resize(n);
        return out;
    }();
    // The length matches the data here and just the declared size varies. Four spare bytes at the
    // end cover the padding, so no row fails merely because the data stops there.
    const auto compressed = [&](std::uint64_t size, std::vector<std::uint8_t> data) {
        return join({prefix(static_cast<std::uint32_t>(12 + data.size()), 1, size), data, std::vector<std::uint8_t>(4)});
    };
    std::vector<std::uint8_t> corrupt = deflated;
    // Byte 4 lies behind the two-byte zlib header, so the damage is met while inflating and not at
    // the header.
    corrupt[4] ^= 0x55;
    struct row {
        const char *what;
        std::vector<std::uint8_t> bytes;
    };
    // Each row breaks one rule. A length under 12 would make the data size negative once the
    // prefix is taken off. The 4 GiB size becomes 0 if it is cut to 32 bits, which would slip
    // under the cap. "Inflates short" declares 100 bytes more than the stream's own size but the
    // stream yields 16; "inflates long" declares 4 for the same 16.
    const row rows[] = {
        {"len below 12", join({prefix(11, 0, 0), std::vector<std::uint8_t>(16)})},
        {"len 0", join({prefix(0, 0, 0), std::vector<std::uint8_t>(16)})},
        {"data past the end", join({prefix(0x1000, 0, 4), std::vector<std::uint8_t>(16)})},
        {"64-bit length", test::byte_writer().u32(3).u32(0x8000000C).u32(0xFFFFFFFF).zeros(32).data},
        {"stored size past the end", join({prefix(16, 0, 0x7FFFFFFF), std::vector<std::uint8_t>(4)})},
        {"over the controller cap", compressed(loader::sis_max_controller_size + 1, deflated)},
        {"4 GiB controller", compressed(std::uint64_t{1} << 32, deflated)},
        {"inflates short", compressed(deflated.size() + 100, deflated)},
        {"inflates long", compressed(4, deflated)},
        // Refused before it is read: no encoder makes 4 KiB of data for 16 bytes.
        {"longer than its size allows", compressed(16, join({deflated, std::vector<std::uint8_t>(4096)}))},
        {"corrupt deflate", compressed(16, corrupt)},
    };
    for (const row &r : rows) {
        buffer_parser p(r.bytes);
        loader::parse_sis_compressed(p.parser, false);
        EXPECT_TRUE(p.parser.failed()) << r.what;
    }
    {
        // The same builder with the true size must parse, which ties the refusals above to what
        // each row changed.
        buffer_parser good(compressed(16, deflated));
        EXPECT_EQ(loader::parse_sis_compressed(good.parser, false).raw_data.size(), 16u);
        EXPECT_FALSE(good.parser.failed());
    }

    // Huge lengths on strings, blobs and arrays fail instead of allocating.
    for (const std::uint32_t type : {1u, 2u, 37u}) {
        // The top bit is clear, so this is a plain one-word length just under 2 GiB, with 12 bytes
        // of data behind it.
        buffer_parser p(test::byte_writer().u32(type).u32(0x7FFFFFF0).zeros(12).data);
        if (type == 1) {
            loader::parse_sis_string(p.parser, false);
        } else if (type == 2) {
            loader::parse_sis_array(p.parser);
        } else {
            loader::parse_sis_blob(p.parser);
        }
        EXPECT_TRUE(p.parser.failed()) << type;
    }
    // Elements of another type than the place names: a language where properties belong would
    // be taken for a property struct.
    buffer_parser mistyped(field(19, field(2, join({u32_bytes(11), field(11, u32_bytes(1), true)}))));
    loader::parse_sis_properties(mistyped.parser);
    EXPECT_TRUE(mistyped.parser.failed());
    // With no elements in the array there is nothing that could be taken for the wrong struct, so
    // the mismatch is accepted.
    buffer_parser empty_mistyped(field(19, field(2, u32_bytes(11))));
    loader::parse_sis_properties(empty_mistyped.parser);
    EXPECT_FALSE(empty_mistyped.parser.failed());

    // An array shorter than its element type word.
    buffer_parser short_array(test::byte_writer().u32(2).u32(2).u32(1).zeros(8).data);
    loader::parse_sis_array(short_array.parser);
    EXPECT_TRUE(short_array.parser.failed());

    // A repeated optional field at the end of the data does not repeat for ever.
    buffer_parser peeking(test::byte_writer().u32(39).data);
    EXPECT_EQ(peeking.parser.peek_type(), loader::sis_field_type::signature_certificate_chain);
    // Two bytes are too few for a type word, so the answer is none, which is what ends a loop over
    // repeated fields.
    buffer_parser nothing(test::byte_writer().u16(39).data);
    EXPECT_EQ(nothing.parser.peek_type(), loader::sis_field_type::none);
}

TEST(sis_old, block_tree_and_records) {
    test::captured_log log;
    // Logically if A else B end-if, stored end-if, B, else, A, if.
    const auto branch = loader::parse_sis_old((sis_dir / "sis_old" / "else_branch.sis").string());
    ASSERT_TRUE(branch);
    ASSERT_EQ(branch->root.then_records.size(), 1u);
    // Casting to a reference throws if the record is of the other kind, so the cast itself is part
    // of the test.
    const auto &block = dynamic_cast<const loader::sis_old_block &>(*branch->root.then_records[0]);
    EXPECT_EQ(block.type, loader::sis_old_block_record);
    ASSERT_EQ(block.then_records.size(), 1u);
    ASSERT_EQ(block.else_records.size(), 1u);
    EXPECT_EQ(dynamic_cast<const loader::sis_old_file &>(*block.then_records[0]).destination, u"!:\\a.txt");
    EXPECT_EQ(dynamic_cast<const loader::sis_old_file &>(*block.else_records[0]).destination, u"!:\\b.txt");

    // An if, else-if, else chain: the else-if block hangs in the if's else records.
    const auto rich = loader::parse_sis_old((sis_dir / "sis_old" / "gen2_rich.sis").string());
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->generation, 2);
    const auto &chain = dynamic_cast<const loader::sis_old_block &>(*rich->root.then_records[2]);
    const auto &else_if = dynamic_cast<const loader::sis_old_block &>(*chain.else_records.at(0));
    const auto &last = dynamic_cast<const loader::sis_old_block &>(*else_if.else_records.at(0));
    // The closing else is a block of its own in the else-if's else records: nothing in its then
    // list, one record in its else list.
    EXPECT_EQ(last.then_records.size(), 0u);
    EXPECT_EQ(last.else_records.size(), 1u);
    EXPECT_EQ(dynamic_cast<const loader::sis_old_file &>(*rich->root.then_records[1]).entries.size(), 3u);

    // Unknown record types don't make the package fail. Each of the two is logged once and the
    // rest is still read.
    EXPECT_TRUE(loader::parse_sis_old((sis_dir / "sis_old" / "options_record.sis").string()));
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Unrecognised file record type 2"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Unrecognised file record type 255"), 1);
    EXPECT_FALSE(loader::parse_sis_old((sis_dir / "sis_old" / "size_too_large.sis").string()));
    // An expression must use up exactly the size declared for it. Here 16 bytes were read where 17
    // were announced, and the whole package is refused.
    EXPECT_EQ(log.count("Parsed conditional expression type consumed read size does not match! (consumed=16, ideal=17)"), 1);
    EXPECT_FALSE(loader::parse_sis_old((sis_dir / "sis_old" / "bad_expression.sis").string()));
    EXPECT_EQ(log.count("Unrecognised if/else expression type 15!"), 1);
}

// A first-generation package of one language whose `records` file records all name one shared
// text of `shared` bytes, as source and as destination.
std::vector<std::uint8_t> sharing_package(std::uint32_t records, std::uint32_t shared) {
    // The header fills 68 bytes, the single language 2, and the name's length and pointer 8, so
    // the records start at 78. Each record is nine 32-bit words, hence the 36. These numbers have
    // to follow any change to the words written below.
    constexpr std::uint32_t languages_at = 68;
    constexpr std::uint32_t names_at = 70;
    constexpr std::uint32_t records_at = 78;
    const std::uint32_t text_at = records_at + 36 * records;
    test::byte_writer w;
    // The record count is written as 16 bits, so `records` must stay below 65,536.
    w.u32(0x10000419).u32(loader::sis_old_uid2_gen1).u32(0x20000100).u32(0).u16(0).u16(1).u16(static_cast<std::uint16_t>(records));
    w.u16(0).u16(0).u16(0).u16(0).u16(0).u32(0).u16(loader::sis_old_option_stored).u16(0).u16(1).u16(0).u32(0);
    // These pointers sit at offsets 48 (languages), 52 (records) and 64 (names).
    w.u32(languages_at).u32(records_at).u32(0).u32(0).u32(names_at);
    w.u16(1).u32(0).u32(0);
    for (std::uint32_t i = 0; i < records; i++) {
        // The same length and pointer appear twice, for source and destination, so the text is
        // stored once but read twice per record.
        w.u32(loader::sis_old_simple_file).u32(0).u32(0).u32(shared).u32(text_at).u32(shared).u32(text_at).u32(0).u32(0);
    }
    w.bytes(std::vector<std::uint8_t>(shared, 'a'));
    return w.data;
}

TEST(sis_old, texts_shared_by_records_expand_a_file_a_few_times_at_most) {
    test::captured_log log;
    test::scratch_dir dir("sis_old_sharing");
    // Four records copy 8 times the shared text; the file is 222 bytes and the text: 222 bytes of
    // it fill the budget of four times the file exactly, 224 pass it. Then 4,000 records of 4,000
    // bytes, which would copy 32 MB of a 148 KB file.
    struct sharing_case {
        std::uint32_t records;
        std::uint32_t shared;
        bool parsed;
    };
    // With 222 the file has 444 bytes: the budget is 1,776, and 8 * 222 is 1,776 as well. With 224
    // it has 446 bytes and a budget of 1,784, which 8 * 224 = 1,792 exceeds.
    for (const sharing_case c : {sharing_case{4, 222, true}, sharing_case{4, 224, false},
             sharing_case{4000, 4000, false}}) {
        const std::vector<std::uint8_t> bytes = sharing_package(c.records, c.shared);
        const std::string path = dir / "sharing.sis";
        test::write_file(path, std::string(bytes.begin(), bytes.end()));
        const auto package = loader::parse_sis_old(path);
        EXPECT_EQ(package.has_value(), c.parsed) << c.records << " x " << c.shared;
        if (package) {
            const auto &file = dynamic_cast<const loader::sis_old_file &>(*package->root.then_records.at(0));
            // Two bytes make one UTF-16 unit, so 222 bytes give 111 units.
            EXPECT_EQ(file.source.size(), c.shared / 2);
            // Confirms that the accepted case sits exactly on the limit; if the layout changed, it
            // would no longer test the boundary.
            EXPECT_EQ(8ull * c.shared, loader::sis_old_max_text_expansion * bytes.size());
        }
    }
    EXPECT_EQ(log.count("SIS texts add up to more than 4 times the file's size"), 2);
    // Condition texts count too: a chain of ANDs over `leaves` strings that each name the whole
    // expression fits with four of them, not with five.
    for (const std::uint32_t leaves : {4u, 5u}) {
        // A string node takes 12 bytes and each of the leaves - 1 ANDs takes 4, which makes 16 *
        // leaves - 4. Four leaves copy 4 * 60 = 240 bytes, just the budget of four times 60. Five
        // copy 5 * 76 = 380 against a budget of 304.
        const std::uint32_t size = 16 * leaves - 4;
        test::byte_writer chain;
        // Each AND has a string on its left and the rest of the chain on its right; the string
        // written after the loop closes the last one.
        for (std::uint32_t i = 0; i + 1 < leaves; i++) {
            chain.u32(loader::sis_old_and).u32(loader::sis_old_string).u32(size).u32(0);
        }
        chain.u32(loader::sis_old_string).u32(size).u32(0);
        common::ro_buf_stream stream(chain.data.data(), chain.data.size());
        EXPECT_EQ(loader::parse_sis_old_expression(stream) != nullptr, leaves == 4) << leaves;
    }
}

TEST(sis_old, hostile_inputs_are_refused) {
    test::captured_log log;
    const std::vector<std::uint8_t> package = file_bytes(sis_dir / "sis_old" / "gen2_rich.sis");
    test::scratch_dir dir("sis_old_hostile");
    const std::string path = dir / "cut.sis";
    test::write_file(path, std::string(package.begin(), package.end()));
    // Shortens one file step by step, from one byte missing down to none left.
    for (std::size_t cut = package.size(); cut-- > 0;) {
        fs::resize_file(path, cut);
        ASSERT_FALSE(loader::parse_sis_old(path)) << "cut at " << cut;
    }

    // Pointers whose ranges leave the file: the record area, a name, the language table.
    const auto patched = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> bytes = package;
        std::memcpy(bytes.data() + at, &value, 4);
        test::write_file(path, std::string(bytes.begin(), bytes.end()));
        return loader::parse_sis_old(path).has_value();
    };
    // The control: a value the reader accepts goes in at offset 8, so patching and rewriting alone
    // are no cause for refusal.
    EXPECT_TRUE(patched(8, 0x10000419));
    EXPECT_FALSE(patched(52, static_cast<std::uint32_t>(package.size() + 1)));
    // This pointer itself lies inside the file with two bytes left after it, so the end of the
    // table has to be tested and not just its start.
    EXPECT_FALSE(patched(48, static_cast<std::uint32_t>(package.size() - 2)));
    // Close to the top of the 32-bit range, where pointer plus size would wrap round to a small
    // number if it were added in 32 bits.
    EXPECT_FALSE(patched(64, 0xFFFFFFF8));
    std::uint32_t name_table = 0;
    // Follows the package's own pointer to the name table, whose first word is the length
    // overwritten next.
    std::memcpy(&name_table, package.data() + 64, 4);
    EXPECT_FALSE(patched(name_table, 0x7FFFFFFF)) << "a component name's length";

    // 10,000 nested NOT expressions.
    std::vector<std::uint8_t> deep;
    for (int i = 0; i < 10000; i++) {
        deep.insert(deep.end(), {11, 0, 0, 0});
    }
    // The innermost node: type 14 and two more words, 12 bytes in all, which gives the last NOT a
    // complete operand.
    deep.insert(deep.end(), {14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    common::ro_buf_stream stream(deep.data(), deep.size());
    EXPECT_FALSE(loader::parse_sis_old_expression(stream));
    // The tail of the same bytes: 63 NOTs of 4 bytes and the closing node of 12, which makes 64
    // levels. It has to parse, so depth is what refused the long chain.
    std::vector<std::uint8_t> shallow(deep.end() - 12 - 4 * 63, deep.end());
    common::ro_buf_stream fits(shallow.data(), shallow.size());
    EXPECT_TRUE(loader::parse_sis_old_expression(fits));
}

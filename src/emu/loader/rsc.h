#pragma once

// Compiled resource files: a numbered list of byte strings (texts, application
// registrations, icon lists, default settings). rsc_file picks the reader by
// the file's first word: the legacy layout (plain, or compressed with a
// dictionary) or the newer layouts with UIDs (plain, possibly holding
// compressed Unicode, or dictionary-compressed). A reader copies what it needs
// while it is built; the stream is not used afterwards.

#include <cstdint>
#include <memory>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

class rsc_file_impl_base {
public:
    virtual ~rsc_file_impl_base() = default;

    // The bytes of the resource; empty when there is none.
    virtual std::vector<std::uint8_t> read(std::uint32_t id) = 0;
    virtual std::uint16_t get_total_resources() = 0;
    // UID 1, 2 or 3; 0 for any other n.
    virtual std::uint32_t get_uid(int n) = 0;
    virtual bool confirm_signature() = 0;
};

class rsc_file_legacy : public rsc_file_impl_base {
public:
    explicit rsc_file_legacy(common::ro_stream &stream);

    std::vector<std::uint8_t> read(std::uint32_t id) override;
    std::uint16_t get_total_resources() override { return resource_count_; }
    std::uint32_t get_uid(int) override { return 0; }
    bool confirm_signature() override { return true; }

    // Resource n (counted from 1), or dictionary entry n in dictionary mode,
    // appended to out; false when it cannot be decoded.
    bool read_resource(std::uint32_t n, std::vector<std::uint8_t> &out, bool dictionary);

private:
    bool read_header(common::ro_stream &stream);

    bool compressed_ = false;
    std::uint16_t resource_count_ = 0;
    std::uint16_t index_offset_ = 0;
    std::uint16_t dictionary_offset_ = 0;
    std::uint16_t largest_resource_ = 0;
    std::uint8_t token_bits_ = 0;
    std::vector<std::uint8_t> resource_data_;
    std::vector<std::uint16_t> resource_index_;
    std::vector<std::uint16_t> dictionary_index_;
    std::vector<std::uint8_t> dictionary_data_;
};

class rsc_file_morden : public rsc_file_impl_base {
public:
    static constexpr std::uint32_t uid_plain = 0x101F4A6B;
    static constexpr std::uint32_t uid_dictionary = 0x101F5010;

    explicit rsc_file_morden(common::ro_stream &stream);

    std::vector<std::uint8_t> read(std::uint32_t id) override;
    std::uint16_t get_total_resources() override { return resource_count_; }
    std::uint32_t get_uid(int n) override;
    bool confirm_signature() override;

    bool own_res_id(std::uint32_t id) const;
    // Copies or decodes the resource at a position of the file into out; the
    // bytes produced, or -1 when the resource cannot be decoded.
    std::int32_t decompress(std::uint8_t *out, std::int32_t capacity, std::uint32_t position);
    bool is_compressed_unicode(std::int32_t position, bool first_is_bit_array) const;

private:
    bool read_header(common::ro_stream &stream);
    std::vector<std::uint8_t> expand_unicode_runs(const std::vector<std::uint8_t> &bytes) const;

    struct bit_range {
        std::int32_t start;
        std::int32_t end;
    };
    // Where resource or dictionary entry k lies, by the end-position rule.
    static bool range_of(const std::vector<std::uint16_t> &index, std::uint32_t k, std::uint32_t bit_count,
        bit_range &range);

    std::uint32_t uids_[3] = {};
    std::uint8_t token_bits_ = 0;
    std::uint16_t resource_count_ = 0;
    std::int32_t dictionary_entries_ = 0;
    // File offsets; the dictionary-compressed layout's are found from the
    // file's end, so they are not held to 16 bits.
    std::uint32_t dictionary_data_offset_ = 0;
    std::uint32_t dictionary_index_offset_ = 0;
    std::uint32_t resource_data_offset_ = 0;
    std::uint32_t resource_index_offset_ = 0;
    bool may_contain_unicode_ = false;
    bool dictionary_compressed_ = false;
    bool signature_generated_ = false;
    bool first_is_bit_array_ = false;
    std::uint32_t room_ = 0; // the largest resource size plus one
    std::uint32_t signature_[2] = {};
    std::uint32_t id_offset_ = 0;
    std::vector<std::uint8_t> unicode_bits_;
    std::vector<std::uint8_t> resource_data_;
    std::uint32_t resource_data_bits_ = 0;
    std::vector<std::uint16_t> resource_index_;
    std::vector<std::uint16_t> dictionary_index_;
    std::vector<std::uint8_t> dictionary_data_;
    std::uint32_t dictionary_data_bits_ = 0;
};

class rsc_file {
public:
    explicit rsc_file(common::ro_stream &stream);

    std::vector<std::uint8_t> read(std::uint32_t id);
    std::uint32_t get_uid(int n);
    std::uint16_t get_total_resources();
    bool confirm_signature();

    bool has_reader() const { return impl_ != nullptr; }

private:
    std::unique_ptr<rsc_file_impl_base> impl_;
};

} // namespace ulmaro::loader

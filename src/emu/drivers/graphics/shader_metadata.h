#pragma once

// A reader over the metadata blob of a linked program: its active attributes and uniforms with
// their locations, type codes and array sizes. It owns nothing.
//
// Blob layout (little-endian, 16-bit offsets): 0 first attribute entry (16), 2 first uniform
// entry (end of the attribute offset table), 4 attribute count, 6 uniform count, 8 and 10 the
// longest attribute and uniform names, 12 total size, 14 zero; then the attribute entries and
// their offset table, the uniform entries and theirs. An entry: name length (one byte), the
// name, then int32 location, type code and array size.

#include <cstdint>
#include <string>

namespace ulmaro::drivers {

// Type codes of program inputs; also the type of the set-uniform command.
enum shader_var_type : std::int32_t {
    shader_var_int = 1,
    shader_var_float = 2,
    shader_var_bool = 3,
    shader_var_vec2 = 4,
    shader_var_vec3 = 5,
    shader_var_vec4 = 6,
    shader_var_ivec2 = 7,
    shader_var_ivec3 = 8,
    shader_var_ivec4 = 9,
    shader_var_bvec2 = 10,
    shader_var_bvec3 = 11,
    shader_var_bvec4 = 12,
    shader_var_sampler1d = 13,
    shader_var_sampler2d = 14,
    shader_var_sampler_cube = 15,
    shader_var_mat2 = 16,
    shader_var_mat3 = 17,
    shader_var_mat4 = 18,
};

class shader_program_metadata {
public:
    explicit shader_program_metadata(const std::uint8_t *blob)
        : blob(blob) {}

    std::uint16_t get_attribute_count() const { return field(4); }
    std::uint16_t get_uniform_count() const { return field(6); }
    std::uint16_t get_attribute_max_name_length() const { return field(8); }
    std::uint16_t get_uniform_max_name_length() const { return field(10); }

    bool find_attribute(const char *name, std::int32_t *location, std::int32_t *type, std::int32_t *size) const;
    bool find_uniform(const char *name, std::int32_t *location, std::int32_t *type, std::int32_t *size) const;
    std::int32_t get_attribute_binding(const char *name) const;
    std::int32_t get_uniform_binding(const char *name) const;
    bool get_attribute_info(std::int32_t index, std::string &name, std::int32_t *location, std::int32_t *type,
        std::int32_t *size) const;
    bool get_uniform_info(std::int32_t index, std::string &name, std::int32_t *location, std::int32_t *type,
        std::int32_t *size) const;

private:
    std::uint16_t field(std::size_t offset) const;
    bool find(std::size_t first, std::uint16_t count, const char *name, std::int32_t *location, std::int32_t *type,
        std::int32_t *size) const;
    bool info(std::uint16_t count, std::size_t table_end, std::int32_t index, std::string &name, std::int32_t *location,
        std::int32_t *type, std::int32_t *size) const;

    const std::uint8_t *blob;
};

} // namespace ulmaro::drivers

/*
 * Frees the buffers that graphics commands own and packs float pairs into 64-bit words.
 * release_owned_data first checks the flag for list-held storage, then uses the opcode to find the
 * payload offset of the owned pointer. Most cases go straight to release_at; the texture, buffer
 * and input descriptor creations pass through release_if_asynchronous, which frees only when
 * result_handle is null. The command must have finished running first, since its handler may still
 * read the buffer.
 */
#include "drivers/graphics/graphics_command.h"

#include <bit>

namespace ulmaro::drivers {

// Raw bits are kept, not converted values: pack_floats(1.0f, 0.5f) gives 0x3F0000003F800000.
std::uint64_t pack_floats(float first, float second) {
    return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(first)) |
           (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(second)) << 32);
}

void unpack_floats(std::uint64_t word, float &first, float &second) {
    first = std::bit_cast<float>(static_cast<std::uint32_t>(word));
    second = std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32));
}

namespace {

// Deletes the owned array whose pointer sits at the payload offset and nulls the pointer.
void release_at(graphics_command &command, std::size_t offset) {
    std::uint8_t *data = nullptr;
    // Payload bytes carry no pointer alignment promise, so the pointer is copied out and back
    // instead of being dereferenced in place.
    std::memcpy(&data, command.payload + offset, sizeof(data));
    delete[] data;
    data = nullptr;
    std::memcpy(command.payload + offset, &data, sizeof(data));
}

// The creation opcodes own their data only in the asynchronous form, which carries no result
// pointer.
template <typename P> void release_if_asynchronous(graphics_command &command, std::size_t data_offset) {
    if (!read_payload<P>(command).result_handle) {
        release_at(command, data_offset);
    }
}

} // namespace

void release_owned_data(graphics_command &command) {
    // The pointer is left set here, since the list's storage frees the bytes; delete[] on an
    // address inside that storage would be undefined.
    if (command.flags & command_data_in_list) {
        return;
    }
    switch (command.opcode) {
    case opcode_update_bitmap:
        release_at(command, offsetof(payload::update_bitmap, data));
        break;
    case opcode_update_texture:
        release_at(command, offsetof(payload::update_texture, data));
        break;
    case opcode_draw_polygon:
        release_at(command, offsetof(payload::draw_polygon, points));
        break;
    case opcode_clip_region:
        release_at(command, offsetof(payload::clip_region, rects));
        break;
    case opcode_set_uniform:
        release_at(command, offsetof(payload::set_uniform, data));
        break;
    case opcode_bind_vertex_buffers:
        release_at(command, offsetof(payload::bind_vertex_buffers, handles));
        break;
    case opcode_update_buffer_data:
        release_at(command, offsetof(payload::update_buffer_data, data));
        break;
    case opcode_create_texture:
        release_if_asynchronous<payload::create_texture>(command, offsetof(payload::create_texture, data));
        break;
    case opcode_create_buffer:
        release_if_asynchronous<payload::create_buffer>(command, offsetof(payload::create_buffer, data));
        break;
    case opcode_create_input_descriptors:
        release_if_asynchronous<payload::create_input_descriptors>(
            command, offsetof(payload::create_input_descriptors, descriptors));
        break;
    // Borrowed pointers, such as copy_objects entries or a read destination, end here and remain
    // the caller's.
    default:
        break;
    }
}

} // namespace ulmaro::drivers

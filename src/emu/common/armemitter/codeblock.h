#pragma once

// A code region that owns its memory, with an ARM emitter writing into it.

#include "common/armemitter/arm_emitter.h"

#include <cstddef>
#include <cstdint>

namespace ulmaro::common {

class codeblock_common {
public:
    virtual ~codeblock_common() = default;

    std::uint8_t *region() const { return region_; }
    std::size_t region_size() const { return region_size_; }

protected:
    std::uint8_t *region_ = nullptr;
    std::size_t region_size_ = 0;
};

template <typename emitter> class codeblock : public codeblock_common, public emitter {
public:
    codeblock() : emitter(nullptr) {}
    ~codeblock() override { free_code_space(); }

    codeblock(const codeblock &) = delete;
    codeblock &operator=(const codeblock &) = delete;

    // Reserves and commits a read-write region and points the emitter at its start; false
    // when the host refuses or a region is already held.
    bool alloc_code_space(std::size_t size);

    // Fills the bytes from region + offset to the end with 0xCC and rewinds the write pointer there.
    void clear_code_space(std::size_t offset);

protected:
    void free_code_space();
};

extern template class codeblock<armgen::armx_emitter>;

namespace armgen {

class armx_codeblock : public codeblock<armx_emitter> {
public:
    ~armx_codeblock() override = default;

    virtual void set_write_ptr(u8 *ptr) { armx_emitter::set_write_ptr(ptr); }
    virtual const u8 *code_ptr() const { return armx_emitter::code_ptr(); }
    virtual u8 *writable_code_ptr() { return armx_emitter::writable_code_ptr(); }
    virtual void clear_code_space(std::size_t offset) { codeblock<armx_emitter>::clear_code_space(offset); }
};

} // namespace armgen

} // namespace ulmaro::common

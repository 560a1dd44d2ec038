#pragma once

// The slots of a 512-entry software TLB filled since it was last emptied, so
// that emptying it costs what was filled (a thread switch empties it, and a
// time slice touches few pages) rather than the whole table.

#include <cstdint>

namespace ulmaro::arm {

class tlb_fill_list {
public:
    static constexpr std::uint32_t slots = 512;

    // Notes a slot that was empty and is being filled.
    void filled(std::uint32_t slot) {
        if (count_ < slots) {
            list_[count_++] = static_cast<std::uint16_t>(slot);
        } else {
            // Slots emptied by unmap and filled again overflow the list: empty everything.
            all_ = true;
        }
    }

    // Calls empty_slot for every slot filled since the last call (or for all of them), then forgets them.
    template <typename F>
    void empty(F &&empty_slot) {
        if (all_) {
            for (std::uint32_t i = 0; i < slots; i++) {
                empty_slot(i);
            }
        } else {
            for (std::uint32_t i = 0; i < count_; i++) {
                empty_slot(list_[i]);
            }
        }
        count_ = 0;
        all_ = false;
    }

private:
    std::uint16_t list_[slots] = {};
    std::uint32_t count_ = 0;
    bool all_ = false;
};

}  // namespace ulmaro::arm

#pragma once

// A table of owned objects named by handle: slot index + 1, 0 naming nothing. A new object takes
// the lowest free slot, else goes at the end. There is no generation count, so a freed handle
// names the next object stored in its slot.

#include <cstdint>
#include <memory>
#include <vector>

namespace ulmaro::dispatch {

template <typename T>
class egl_handle_table {
public:
    std::uint32_t add(std::unique_ptr<T> object) {
        for (std::size_t i = 0; i < slots.size(); i++) {
            if (!slots[i]) {
                slots[i] = std::move(object);
                return static_cast<std::uint32_t>(i + 1);
            }
        }
        slots.push_back(std::move(object));
        return static_cast<std::uint32_t>(slots.size());
    }

    // Null for 0, a handle past the table and an empty slot.
    T *get(std::uint32_t handle) const {
        if (handle == 0 || handle > slots.size()) {
            return nullptr;
        }
        return slots[handle - 1].get();
    }

    // The handle of the object, 0 when the table does not hold it.
    std::uint32_t handle_of(const T *object) const {
        for (std::size_t i = 0; i < slots.size(); i++) {
            if (object && slots[i].get() == object) {
                return static_cast<std::uint32_t>(i + 1);
            }
        }
        return 0;
    }

    // Deletes the object of the handle and empties its slot.
    void free(std::uint32_t handle) {
        if (handle != 0 && handle <= slots.size()) {
            slots[handle - 1].reset();
        }
    }

    // Deletes every object, in slot order, and empties the table.
    void clear() {
        for (auto &slot : slots) {
            slot.reset();
        }
        slots.clear();
    }

    std::size_t size() const { return slots.size(); }

    template <typename F>
    void for_each(F &&visit) const {
        for (const auto &slot : slots) {
            if (slot) {
                visit(*slot);
            }
        }
    }

private:
    std::vector<std::unique_ptr<T>> slots;
};

}  // namespace ulmaro::dispatch

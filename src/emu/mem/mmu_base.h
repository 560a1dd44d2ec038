#pragma once

// The MMU front end: answers one core's memory callbacks from the current address space.

#include <cstdint>
#include <algorithm>
#include <cstring>

#include "mem/control_base.h"
#include "mem/cpu_port.h"
#include "mem/flat_page_table.h"
#include "mem/memory_options.h"
#include "mem/page_table.h"

namespace ulmaro::mem {

class mmu_base {
public:
    // Installs the thirteen memory callbacks (and the flat-table lookup) into the core; the MMU
    // must outlive the core's use of them.
    mmu_base(control_base *control, cpu_port *core, const memory_options *conf);
    virtual ~mmu_base() = default;
    mmu_base(const mmu_base &) = delete;
    mmu_base &operator=(const mmu_base &) = delete;

    // Lookups in the current address space's own directory only.
    virtual std::uint8_t *get_host_pointer(std::uint32_t address) = 0;
    virtual page_entry *get_page_entry(std::uint32_t address) = 0;
    // False, with nothing changed, when the address space does not exist.
    virtual bool set_current_address_space(int id) = 0;
    virtual int current_address_space() = 0;

    // Mapping needs nothing: cores learn committed pages on first access.
    void map_range_to_cpu(std::uint32_t address, std::uint32_t size, std::uint8_t *host, std::uint32_t perm);
    // Unmaps size / page size pages from the core, one by one.
    void unmap_range_from_cpu(std::uint32_t address, std::uint32_t size);

    // The accesses behind the callbacks, for cores that call the MMU directly. Each access is
    // checked against the page's permission and split at page ends; an access that reaches a
    // page that is absent or forbidden fails as a whole and changes nothing.
    template <typename T>
    bool read(std::uint32_t address, T *dest);
    template <typename T>
    bool write(std::uint32_t address, const T *value);
    // Instruction fetch: needs read or execute permission; never logs.
    bool read_code(std::uint32_t address, std::uint32_t *dest);
    // Compare-and-store: 1 stored, 0 memory did not hold `expected`, -1 not writable. Global
    // addresses are looked up as plain accesses look them up.
    template <typename T>
    int exclusive_write(std::uint32_t address, T value, T expected);

    control_base *control;
    cpu_port *core;
    const memory_options *conf;

protected:
    // Derived MMUs report every switch so the hot path reads the right flat view.
    void current_changed(int id);

private:
    // Host address of a page that allows `perm`, checked in the control's page entries (the slow
    // path behind the flat view), with the entry for teaching the core.
    std::uint8_t *resolve_slow(std::uint32_t address, std::uint32_t perm, page_entry **entry);
    bool access_split(std::uint32_t address, std::uint8_t *buffer, std::uint32_t size, bool is_write);
    void teach(std::uint32_t address);
    void log_access(std::uint32_t address, std::uint32_t size, bool is_write);

    int current_id_ = 0;
    flat_page_table *flat_ = nullptr;
};

template <typename T>
bool mmu_base::read(std::uint32_t address, T *dest) {
    const std::uint32_t offset = address & flat_page_mask;
    if (offset > flat_page_mask + 1 - sizeof(T) || !flat_) {
        return access_split(address, reinterpret_cast<std::uint8_t *>(dest), sizeof(T), false);
    }
    const std::uint32_t index = address >> flat_page_bits;
    std::uint8_t *page = (*flat_->readable())[index];
    if (!page) {
        return access_split(address, reinterpret_cast<std::uint8_t *>(dest), sizeof(T), false);
    }
    std::memcpy(dest, page + offset, sizeof(T));
    if (conf && conf->log_read) {
        log_access(address, sizeof(T), false);
    }
    if (core) {
        core->map_page(address & ~flat_page_mask, page, flat_->permission(index));
    }
    return true;
}

template <typename T>
bool mmu_base::write(std::uint32_t address, const T *value) {
    const std::uint32_t offset = address & flat_page_mask;
    if (offset > flat_page_mask + 1 - sizeof(T) || !flat_) {
        T copy = *value;
        return access_split(address, reinterpret_cast<std::uint8_t *>(&copy), sizeof(T), true);
    }
    const std::uint32_t index = address >> flat_page_bits;
    std::uint8_t *page = (*flat_->writable())[index];
    if (!page) {
        T copy = *value;
        return access_split(address, reinterpret_cast<std::uint8_t *>(&copy), sizeof(T), true);
    }
    std::memcpy(page + offset, value, sizeof(T));
    if (conf && conf->log_write) {
        log_access(address, sizeof(T), true);
    }
    if (core) {
        core->map_page(address & ~flat_page_mask, page, flat_->permission(index));
    }
    return true;
}

}  // namespace ulmaro::mem

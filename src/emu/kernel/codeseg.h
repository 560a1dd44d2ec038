#pragma once

// A code segment: the kernel's record of one loaded image (an E32 file or an
// image executing in place from the ROM) with a private copy of its code and
// initial data, its exports, the segments it imports from and its
// relocations, and one attach entry per process that says where the code and
// data live there. Attaching maps, relocates and links the image; detaching
// gives it back, at once or through the unload queue.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/intrusive_list.h"
#include "common/path.h"
#include "kernel/kernel_obj.h"
#include "utils/security.h"

namespace ulmaro::kernel {

class chunk;
class codeseg;
class process;
class thread;

// Attach states of a code segment in one process.
enum codeseg_attach_state : int {
    attach_state_attached = 1,
    attach_state_initialised = 2,   // the entry points have run
    attach_state_detaching = 3,
    attach_state_none = 4,   // no entry, or the entry waits in the unload queue
};

// Relocation entries as code segments keep them: the word's offset in its
// section (bits 0-31), the image's type in bits 32-47 (0x1000 code-relative,
// 0x2000 data-relative, 0x3000 decided by the value) and the section in bits
// 48-63 (0 code, 1 data).
inline constexpr std::uint64_t reloc_section_data = 1ull << 48;
constexpr std::uint64_t make_relocation(std::uint32_t offset, std::uint16_t type, bool data_section) {
    return offset | (std::uint64_t(type & 0xF000) << 32) | (data_section ? reloc_section_data : 0);
}

// An import of a dependency: ordinal (bits 0-15), addend (bits 16-31) and the
// offset of the import slot in the importing segment's code (bits 32-63).
constexpr std::uint64_t make_import(std::uint32_t slot_offset, std::uint32_t ordinal_and_addend) {
    return (std::uint64_t(slot_offset) << 32) | ordinal_and_addend;
}

// The most code segments one walk over imports can pass through, the first one included. The
// loader refuses an image whose imports would chain deeper, so every walk over a segment's
// dependencies (attach, entry points, states, detach, release) recurses at most this deep:
// real programs chain a few tens of libraries.
inline constexpr std::uint32_t max_dependency_depth = 128;

// What a code segment is built from; the two pointers are read during construction only.
struct codeseg_create_info {
    common::guest_path full_path;
    std::uint32_t uids[3] = {};
    std::uint32_t code_base = 0;
    std::uint32_t data_base = 0;
    std::uint32_t code_size = 0;
    std::uint32_t data_size = 0;
    std::uint32_t text_size = 0;
    std::uint32_t bss_size = 0;
    std::uint32_t exception_descriptor = 0;
    std::uint32_t code_load_addr = 0;   // fixed run address of the code; 0 for per-process code
    std::uint32_t data_load_addr = 0;   // ROM address of an XIP image's initial data
    std::uint32_t entry_point = 0;
    std::vector<std::uint32_t> export_table;
    std::vector<std::uint64_t> relocations;
    epoc::security_info security_info;
    const std::uint8_t *data_pointer = nullptr;
    const std::uint8_t *code_pointer = nullptr;
};

// A segment this one imports from; holding it counts as one reference.
struct codeseg_dependency_info {
    codeseg *dependency = nullptr;
    std::vector<std::uint64_t> import_list;
};

// One process's attachment of a code segment, owned by the segment.
struct attached_info {
    process *pr = nullptr;   // null for the one attach made without a process
    codeseg *seg = nullptr;
    std::int32_t attach_count = 0;
    chunk *data_chunk = nullptr;
    chunk *code_chunk = nullptr;   // the shared code chunk when the code is shared; null for fixed code
    std::int32_t state = attach_state_attached;
    // In a thread's list of entries whose detach entry points it has to run.
    common::intrusive_link<attached_info> thread_link{this};
    common::intrusive_link<attached_info> process_link{this};
    common::intrusive_link<attached_info> unload_queue_link{this};
    std::uint32_t flags = 0;   // bit 0: the entry point was reported by get_entry_points
};

inline constexpr std::uint32_t attach_flag_entry_reported = 1;

class codeseg : public kernel_obj {
public:
    static constexpr object_type kind = object_type::codeseg;
    using uid_triple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

    codeseg(kernel_system *kern, const std::string &name, codeseg_create_info &&info);
    ~codeseg() override;

    int destroy() override;
    // While the load that made the segment runs, its last reference never destroys it.
    bool release_ref() override;
    void do_state(state_archive &archive) override;
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;

    // The operations the kernel calls are virtual so that the kernel's own
    // tests can stand in for loaded images.

    // Maps the image and its dependencies into the process: true when a new
    // attach entry was made. `force` makes a new entry whatever exists and
    // links the imports of fixed code too. No mark is left set.
    virtual bool attach(process *pr, bool force);
    // Immediately, or through the unload queue; false when the process has no entry.
    virtual bool detach(process *pr, bool immediate);
    // Removes one entry and gives back its chunks (also the unload queue's flush).
    void detach_entry(attached_info *entry);
    // Whether this segment and every segment it depends on can share one code chunk.
    bool can_share_code();
    // Renamed, the segment is found under its new name.

    virtual int attach_state(process *pr);
    // Appends the entry points to call for the process, dependencies first; the caller unmarks.
    virtual void get_entry_points(process *pr, std::vector<std::uint32_t> &points, bool mark_collected,
        bool include_self);
    // Sets the process's entries of this segment and its dependencies to initialised; false when one is missing.
    virtual bool mark_initialised(process *pr);
    virtual bool mark_detaching(process *pr);
    virtual void unmark();
    // Drops one use of the thread's process's entry, queueing it on the thread
    // for its detach call when none remain; the caller unmarks.
    virtual void queue_detach_for_thread(thread *thr);

    virtual std::uint32_t get_code_run_addr(process *pr, std::uint8_t **host = nullptr);
    std::uint32_t get_data_run_addr(process *pr, std::uint8_t **host = nullptr);
    // With a null process: the fixed entry point of ROM or patched code. 0 when none.
    virtual std::uint32_t get_entry_point(process *pr);
    std::uint32_t get_exception_descriptor(process *pr);
    // The first attached process when the writable data can exist only once, else null.
    virtual process *get_primary_process();
    std::vector<process *> get_attached_processes();

    // Link-time (or patched) address of the 1-based export; 0 out of range.
    std::uint32_t get_export(std::uint32_t ordinal) const;
    void set_export(std::uint32_t ordinal, std::uint32_t address);
    // Run address of the export in the process; 0 out of range or not attached.
    virtual std::uint32_t lookup(process *pr, std::uint32_t ordinal);
    std::uint32_t lookup_no_relocate(process *pr, std::uint32_t address);

    bool add_dependency(const codeseg_dependency_info &info);
    void release_dependencies();
    void relocate(std::uint8_t *code_host, std::uint8_t *data_host, std::uint32_t new_code_addr,
        std::uint32_t new_data_addr, bool data_only);

    // XXH32 of the code, computed on first request.
    std::uint32_t get_code_hash();
    void set_patched() { patched = true; }
    void set_entry_point_disabled() { entry_point_disabled = true; }
    void set_pending_load(bool pending) { pending_load = pending; }
    bool is_pending_load() const { return pending_load; }
    // The most segments a walk from this one through its dependencies passes through, itself
    // included (segments that import each other count as all of their group); set by the loader.
    std::uint32_t get_dependency_depth() const { return dependency_depth; }
    void set_dependency_depth(std::uint32_t depth) { dependency_depth = depth; }
    bool is_patched() const { return patched; }

    uid_triple get_uids() const { return {uids[0], uids[1], uids[2]}; }
    const common::guest_path &get_full_path() const { return full_path; }
    void set_full_path(const common::guest_path &path) { full_path = path; }
    const epoc::security_info &get_security_info() const { return security_info; }
    std::uint32_t get_code_load_addr() const { return code_load_addr; }
    std::uint32_t get_data_load_addr() const { return data_load_addr; }
    std::uint32_t get_code_base() const { return code_base; }
    std::uint32_t get_data_base() const { return data_base; }
    std::uint32_t get_code_size() const { return code_size; }
    std::uint32_t get_text_size() const { return text_size; }
    std::uint32_t get_data_size() const { return data_size; }
    std::uint32_t get_bss_size() const { return bss_size; }
    std::uint32_t get_export_count() const { return static_cast<std::uint32_t>(export_table.size()); }
    const std::vector<std::uint32_t> &get_export_table() const { return export_table; }
    const std::vector<codeseg_dependency_info> &get_dependencies() const { return dependencies; }
    const std::vector<std::unique_ptr<attached_info>> &get_attach_list() const { return attach_list; }
    chunk *get_shared_code_chunk() const { return shared_code_chunk; }
    bool is_marked() const { return mark; }
    // The bytes the unload queue counts for the segment.
    std::uint64_t unload_size() const;

    // Membership in the unload queue.
    common::intrusive_link<codeseg> unload_queue_link{this};

protected:
    attached_info *find_entry(process *pr) const;

private:
    // Fills a revived entry's data and BSS afresh and applies the data relocations again.
    void renew_data(attached_info *entry);
    // Where an XIP image's data lies in its data chunk: non-zero in a ROM BSS section chunk.
    std::uint32_t data_offset_in_chunk(const attached_info *entry) const;
    bool in_local_range(std::uint32_t address) const;
    bool in_global_range(std::uint32_t address) const;
    std::uint64_t round_to_page(std::uint64_t size) const;
    // Whether the data and BSS fit the data chunk from the offset on.
    bool data_fits(const chunk *data_chunk, std::uint64_t offset) const;
    // The host address of `size` bytes of fixed code, when they are one host block.
    std::uint8_t *fixed_code_host(std::uint32_t size) const;
    template <typename Step>
    bool walk_states(process *pr, std::int32_t target, Step &&step);
    // One call of attach; the outermost call of a walk clears the walk's marks as it ends.
    class attach_walk {
    public:
        explicit attach_walk(codeseg *seg);
        ~attach_walk();
        attach_walk(const attach_walk &) = delete;
        attach_walk &operator=(const attach_walk &) = delete;

    private:
        codeseg *seg;
        bool outermost;
    };

    std::uint32_t uids[3];
    std::uint32_t code_load_addr;
    std::uint32_t data_load_addr;
    std::uint32_t code_base;
    std::uint32_t data_base;
    std::uint32_t code_size;
    std::uint32_t text_size;
    std::uint32_t data_size;
    std::uint32_t bss_size;
    std::uint32_t entry_point;
    std::uint32_t exception_descriptor;
    common::guest_path full_path;
    std::vector<std::uint32_t> export_table;
    std::vector<codeseg_dependency_info> dependencies;
    // The position in dependencies of each segment imported, by its id.
    std::unordered_map<std::uint64_t, std::size_t> dependency_at;
    epoc::security_info security_info;
    std::vector<std::uint8_t> data_segment;
    std::vector<std::uint8_t> code_segment;
    bool mark = false;
    bool pending_load = false;
    std::uint32_t dependency_depth = 1;
    std::vector<std::unique_ptr<attached_info>> attach_list;
    chunk *shared_code_chunk = nullptr;
    std::vector<std::uint64_t> relocations;
    std::uint32_t code_hash = 0;
    std::vector<bool> export_patched;
    bool patched = false;
    bool entry_point_disabled = false;
    bool code_hash_valid = false;
    // What can_share_code() answered, and the count of import changes it holds for.
    bool shares_code = false;
    std::uint64_t share_known_at = 0;
};

}  // namespace ulmaro::kernel

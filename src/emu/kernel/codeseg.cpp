/*
 * Holds a loaded code image and maps it into processes. attach() makes an entry for a process with
 * its code and data chunks, attaches the imported segments, writes their export addresses into the
 * code and applies the relocations; detach() and detach_entry() undo one entry, at once or through
 * the unload queue. A segment with a fixed load address runs in place, others are copied from the
 * image bytes kept here. The walks that use the mark flag share it, so one that leaves marks must
 * be followed by unmark() before the next.
 */
#include "kernel/codeseg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include <xxhash.h>

#include "common/log.h"
#include "kernel/chunk.h"
#include "kernel/codeseg_unload_queue.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/memory_system.h"
#include "mem/page_table.h"

namespace ulmaro::kernel {

namespace {

constexpr std::uint32_t code_hash_seed = 0x5B001101;
constexpr std::uint16_t reloc_none = 0x0000;
constexpr std::uint16_t reloc_code = 0x1000;
constexpr std::uint16_t reloc_data = 0x2000;
constexpr std::uint16_t reloc_inferred = 0x3000;

// Counts changes of any segment's imports: an answer worked out over the import graph holds
// while the count is the one it was worked out at.
std::atomic<std::uint64_t> import_graph_changes{1};

// The attach calls under way on this thread, the outermost first.
thread_local std::uint32_t attach_calls = 0;

std::uint32_t read_word(const std::uint8_t *at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
}

void write_word(std::uint8_t *at, std::uint32_t w) {
    std::memcpy(at, &w, 4);
}

}  // namespace

codeseg::codeseg(kernel_system *kern, const std::string &name, codeseg_create_info &&info)
    : kernel_obj(kern, name, nullptr, global_access)
    , code_load_addr(info.code_load_addr)
    , data_load_addr(info.data_load_addr)
    , code_base(info.code_base)
    , data_base(info.data_base)
    , code_size(info.code_size)
    , text_size(info.text_size)
    , data_size(info.data_size)
    , bss_size(info.bss_size)
    , entry_point(info.entry_point)
    , exception_descriptor(info.exception_descriptor)
    , full_path(std::move(info.full_path))
    , export_table(std::move(info.export_table))
    , security_info(info.security_info)
    , relocations(info.relocations) {
    obj_type = kind;
    std::copy(std::begin(info.uids), std::end(info.uids), uids);
    // Initialised data is kept even for a fixed image, as attach() and renew_data() write it
    // afresh; code is kept only when it has to be copied into a chunk. Without a source pointer
    // the copy stays zeroed.
    if (data_size != 0) {
        data_segment.assign(data_size, 0);
        if (info.data_pointer) {
            std::memcpy(data_segment.data(), info.data_pointer, data_size);
        }
    }
    if (code_load_addr == 0) {
        code_segment.assign(code_size, 0);
        if (code_size != 0 && info.code_pointer) {
            std::memcpy(code_segment.data(), info.code_pointer, code_size);
        }
    }
}

codeseg::~codeseg() = default;

// The unload queue goes first because it may still refer to this segment or its entries. The
// shared chunk belongs to the segment, as detach_entry() leaves it alone, so it ends here.
int codeseg::destroy() {
    if (codeseg_unload_queue *queue = kern->get_codeseg_unload_queue()) {
        queue->forget_codeseg(this);
        for (const auto &entry : attach_list) {
            queue->remove_attach_entry(entry.get());
        }
    }
    if (shared_code_chunk) {
        kern->destroy(shared_code_chunk);
        shared_code_chunk = nullptr;
    }
    release_dependencies();
    return 0;
}

bool codeseg::release_ref() {
    // While pending_load is set the count only falls; the base class's handling of a released
    // reference is passed over.
    if (pending_load) {
        access_count--;
        return false;
    }
    return kernel_obj::release_ref();
}

// A fixed image counts its BSS alone: 0x3000 bytes of code, 0x200 of data and 0x100 of BSS come to
// 0x3300 when loaded, but 0x100 when fixed.
std::uint64_t codeseg::unload_size() const {
    std::uint64_t size = bss_size;
    if (code_load_addr == 0) {
        size += std::uint64_t(code_size) + data_size;
    }
    return size;
}

attached_info *codeseg::find_entry(process *pr) const {
    for (const auto &entry : attach_list) {
        if (entry->pr == pr) {
            return entry.get();
        }
    }
    return nullptr;
}

// Both 0x400000 and the upper bound count as local. The bound moves with the system version, so
// 0x20000000 is local after epoc81a but not up to it.
bool codeseg::in_local_range(std::uint32_t address) const {
    const std::uint32_t high = kern->get_epoc_version() <= epoc81a ? 0x10000000 : 0x38000000;
    return address > 0x3FFFFF && address <= high;
}

bool codeseg::in_global_range(std::uint32_t address) const {
    const epocver version = kern->get_epoc_version();
    return version >= epoc7 && version <= epoc94 && address >= 0x40000000 && address <= 0x6FFFFFFF;
}

// In 64 bits: data and BSS sizes from a damaged image may add up past 4 GiB.
std::uint64_t codeseg::round_to_page(std::uint64_t size) const {
    // Zero stays zero and an exact multiple is unchanged; with 0x1000-byte pages 0x1001 becomes
    // 0x2000.
    const std::uint32_t page = kern->get_memory_system()->page_size();
    if (page == 0) {
        return size;
    }
    return (size + page - 1) / page * page;
}

bool codeseg::data_fits(const chunk *data_chunk, std::uint64_t offset) const {
    return offset + data_size + bss_size <= data_chunk->max_size();
}

std::uint8_t *codeseg::fixed_code_host(std::uint32_t size) const {
    // A fixed image is reached through the global mapping, and only as one host block.
    return kern->get_memory_system()->memory(-1).resolve_contiguous(code_load_addr, std::max<std::uint32_t>(size, 1),
        mem::permission_read);
}

// A fixed image has one address for every process; otherwise a process that is not attached gets
// 0, and the host pointer is left as the caller set it.
std::uint32_t codeseg::get_code_run_addr(process *pr, std::uint8_t **host) {
    if (code_load_addr != 0) {
        if (host) {
            *host = kern->get_memory_system()->get_host_pointer(code_load_addr, -1);
        }
        return code_load_addr;
    }
    attached_info *entry = find_entry(pr);
    if (!entry || !entry->code_chunk) {
        return 0;
    }
    if (host) {
        *host = entry->code_chunk->host_base();
    }
    return entry->code_chunk->base(pr);
}

// Zero means no data, no entry or no data chunk, and then the host pointer is not written. Fixed
// data is resolved through the process's own mapping when a process is given.
std::uint32_t codeseg::get_data_run_addr(process *pr, std::uint8_t **host) {
    if (std::uint64_t(data_size) + bss_size == 0) {
        return 0;
    }
    if (data_load_addr != 0) {
        if (host) {
            *host = pr ? pr->translate_address(data_base) : kern->get_memory_system()->get_host_pointer(data_base, -1);
        }
        return data_base;
    }
    attached_info *entry = find_entry(pr);
    if (!entry || !entry->data_chunk) {
        return 0;
    }
    if (host) {
        *host = entry->data_chunk->host_base();
    }
    return entry->data_chunk->base(pr);
}

// A fixed or patched entry point is already an address, otherwise it is an offset from the code:
// 0x20 with code at 0x70000000 gives 0x70000020. An unattached process gets 0, not the bare
// offset.
std::uint32_t codeseg::get_entry_point(process *pr) {
    if (code_load_addr != 0 || patched) {
        return entry_point;
    }
    const std::uint32_t base = get_code_run_addr(pr);
    return base ? base + entry_point : 0;
}

std::uint32_t codeseg::get_exception_descriptor(process *pr) {
    if (code_load_addr != 0) {
        return exception_descriptor;
    }
    const std::uint32_t base = get_code_run_addr(pr);
    return base ? base + exception_descriptor : 0;
}

std::uint32_t codeseg::get_export(std::uint32_t ordinal) const {
    if (ordinal == 0 || ordinal > export_table.size()) {
        return 0;
    }
    return export_table[ordinal - 1];
}

// The given address is final: the patched flag makes lookup() return it without moving it by the
// load address. The flags are grown on the first patch, so lookup() has to check their size.
void codeseg::set_export(std::uint32_t ordinal, std::uint32_t address) {
    if (ordinal == 0 || ordinal > export_table.size()) {
        return;
    }
    if (export_patched.size() < export_table.size()) {
        export_patched.resize(export_table.size(), false);
    }
    export_table[ordinal - 1] = address;
    export_patched[ordinal - 1] = true;
}

// Turns an export's link-time address into the one the process sees. With a code base of 0x8000,
// code at 0x70000000 and an export of 0x8120 the result is 0x70000120. Fixed and patched exports
// are returned as they stand, attached or not.
std::uint32_t codeseg::lookup(process *pr, std::uint32_t ordinal) {
    const std::uint32_t address = get_export(ordinal);
    if (code_load_addr != 0 || address == 0) {
        return address;
    }
    if (ordinal <= export_patched.size() && export_patched[ordinal - 1]) {
        return address;
    }
    attached_info *entry = find_entry(pr);
    if (!entry) {
        return 0;
    }
    // Exported data moves with the data chunk instead of the code, so the data range is tested
    // first, in 64 bits because its end could wrap.
    if (address >= data_base && std::uint64_t(address) < std::uint64_t(data_base) + data_size + bss_size) {
        if (!entry->data_chunk) {
            LOG_ERROR(kernel, "Export address is based on .data, but no data chunk is available!");
            return 0;
        }
        return address - data_base + entry->data_chunk->base(pr);
    }
    return address - code_base + get_code_run_addr(pr);
}

// Moves a link-time code address into the process's copy without a look at ordinals, patches or
// the data range. Unless the image is fixed, the process has to be attached.
std::uint32_t codeseg::lookup_no_relocate(process *pr, std::uint32_t address) {
    return address - code_base + get_code_run_addr(pr);
}

// Collects depth first, so that, cycles aside, an import's entry point comes before its
// importer's. Visited imports stay marked on return, and the caller clears them with unmark().
void codeseg::get_entry_points(process *pr, std::vector<std::uint32_t> &points, bool mark_collected,
    bool include_self) {
    for (const codeseg_dependency_info &dep : dependencies) {
        codeseg *seg = dep.dependency;
        if (seg->mark) {
            continue;
        }
        seg->mark = true;
        // An import whose first UID is 0x1000007A adds no entry point of its own, but its imports
        // are still collected.
        seg->get_entry_points(pr, points, mark_collected, seg->uids[0] != 0x1000007A);
    }
    if (entry_point_disabled || !include_self) {
        return;
    }
    attached_info *entry = find_entry(pr);
    if (!entry) {
        return;
    }
    if (mark_collected) {
        if (entry->flags & attach_flag_entry_reported) {
            return;
        }
        entry->flags |= attach_flag_entry_reported;
    }
    points.push_back(get_entry_point(pr));
}

bool codeseg::add_dependency(const codeseg_dependency_info &info) {
    // Found by an index: an image may name thousands of distinct DLLs.
    const auto [at, added] = dependency_at.try_emplace(info.dependency->unique_id(), dependencies.size());
    // A DLL named twice keeps one record and one reference, and its import lists are joined. The
    // graph itself gains no edge, so the sharing answers stay valid.
    if (!added) {
        std::vector<std::uint64_t> &imports = dependencies[at->second].import_list;
        imports.insert(imports.end(), info.import_list.begin(), info.import_list.end());
        return true;
    }
    // Each record holds a reference that release_dependencies() gives back; the counter then makes
    // every segment work out can_share_code() anew.
    info.dependency->add_ref();
    dependencies.push_back(info);
    import_graph_changes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void codeseg::release_dependencies() {
    // The list is emptied before anything is released: a release may destroy an import whose own
    // release leads back here through a cycle, and that call must find nothing left to release.
    std::vector<codeseg_dependency_info> held = std::move(dependencies);
    dependencies.clear();
    dependency_at.clear();
    if (!held.empty()) {
        import_graph_changes.fetch_add(1, std::memory_order_relaxed);
    }
    for (codeseg_dependency_info &dep : held) {
        dep.dependency->release_ref();
    }
}

// An entry holds the section in its top 16 bits, the type in the next 16 and the offset in the low
// 32: 0x0001200000000010 moves the word at data offset 0x10 by the data's shift. Shifts are added
// to what is there, modulo 2^32, so this must run once over a fresh copy; a second run would move
// the words twice.
void codeseg::relocate(std::uint8_t *code_host, std::uint8_t *data_host, std::uint32_t new_code_addr,
    std::uint32_t new_data_addr, bool data_only) {
    const std::uint32_t code_delta = new_code_addr - code_base;
    const std::uint32_t data_delta = new_data_addr - data_base;
    // Said once a pass: an image may hold millions of entries of a type no tool writes.
    std::uint64_t unknown = 0;
    std::uint16_t first_unknown = 0;
    for (const std::uint64_t reloc : relocations) {
        const std::uint32_t section = static_cast<std::uint32_t>(reloc >> 48);
        if (data_only && section != 1) {
            continue;
        }
        std::uint8_t *host = nullptr;
        std::uint64_t limit = 0;
        if (section == 0) {
            host = code_host;
            limit = code_size;
        } else if (section == 1) {
            host = data_host;
            limit = std::uint64_t(data_size) + bss_size;
        }
        const std::uint32_t offset = static_cast<std::uint32_t>(reloc);
        if (!host || std::uint64_t(offset) + 4 > limit) {
            continue;
        }
        const auto type = static_cast<std::uint16_t>(reloc >> 32);
        std::uint32_t w = read_word(host + offset);
        switch (type) {
        case reloc_none:
            continue;
        case reloc_code:
            w += code_delta;
            break;
        case reloc_data:
            w += data_delta;
            break;
        case reloc_inferred:
            // The unsigned subtraction tests both ends at once. With a code base of 0x8000 and
            // 0x1000 bytes of code, 0x8FFC moves with the code, while 0x7FF0 wraps to a huge value
            // and moves with the data.
            w += (w - code_base < code_size) ? code_delta : data_delta;
            break;
        default:
            first_unknown = unknown++ == 0 ? type : first_unknown;
            continue;
        }
        write_word(host + offset, w);
    }
    if (unknown != 0) {
        LOG_ERROR(kernel, "Unknown code relocation type {} ({} relocations of unknown types skipped)", first_unknown,
            unknown);
    }
}

// Setting the state before visiting the imports ends the walk on circular ones. An import without
// an entry for the process stops the walk with false, and the states set so far remain.
template <typename Step>
bool codeseg::walk_states(process *pr, std::int32_t target, Step &&step) {
    attached_info *entry = find_entry(pr);
    if (!entry) {
        return false;
    }
    if (entry->state == target) {
        return true;
    }
    entry->state = target;
    for (const codeseg_dependency_info &dep : dependencies) {
        if (!step(dep.dependency)) {
            return false;
        }
    }
    return true;
}

bool codeseg::mark_initialised(process *pr) {
    return walk_states(pr, attach_state_initialised, [pr](codeseg *dep) { return dep->mark_initialised(pr); });
}

bool codeseg::mark_detaching(process *pr) {
    return walk_states(pr, attach_state_detaching, [pr](codeseg *dep) { return dep->mark_detaching(pr); });
}

void codeseg::unmark() {
    mark = false;
    for (const codeseg_dependency_info &dep : dependencies) {
        if (dep.dependency->mark) {
            dep.dependency->unmark();
        }
    }
}

// Takes back one attach count from each segment reached and queues those that fall to zero. The
// importer is pushed to the front before its imports, so they end up ahead of it. The marks make a
// segment imported twice count down once; the caller clears them.
void codeseg::queue_detach_for_thread(thread *thr) {
    if (!thr) {
        return;
    }
    attached_info *entry = find_entry(thr->owning_process());
    if (!entry || mark) {
        return;
    }
    mark = true;
    if (--entry->attach_count == 0 && !kern->is_shutting_down()) {
        thr->get_detach_queue().push_front(entry->thread_link);
    }
    for (const codeseg_dependency_info &dep : dependencies) {
        dep.dependency->queue_detach_for_thread(thr);
    }
}

int codeseg::attach_state(process *pr) {
    attached_info *entry = find_entry(pr);
    // An entry waiting in the unload queue counts as not attached, though it still exists and
    // attach() can revive it.
    if (!entry || entry->unload_queue_link.linked()) {
        return attach_state_none;
    }
    return entry->state;
}

// Answers only for a fixed image with data or BSS in the global range. New entries are appended,
// so the front one is the oldest attach still held.
process *codeseg::get_primary_process() {
    const epocver version = kern->get_epoc_version();
    if (attach_list.empty() || code_load_addr == 0 || (data_size == 0 && bss_size == 0) || version < epoc7 ||
        version > epoc94 || data_base < 0x40000000 || data_base > 0x6FFFFFFF) {
        return nullptr;
    }
    return attach_list.front()->pr;
}

std::vector<process *> codeseg::get_attached_processes() {
    std::vector<process *> result;
    for (const auto &entry : attach_list) {
        result.push_back(entry->pr);
    }
    return result;
}

std::uint32_t codeseg::get_code_hash() {
    if (code_hash_valid) {
        return code_hash;
    }
    // The kept bytes are hashed, not a process's chunk, so load addresses and import slots do not
    // alter the result. A fixed image is read in place through the global mapping.
    if (code_load_addr == 0) {
        code_hash = XXH32(code_segment.data(), code_segment.size(), code_hash_seed);
    } else {
        std::vector<std::uint8_t> code(code_size);
        if (!code.empty() && !kern->get_memory_system()->memory(-1).read(code_load_addr, code.data(), code_size)) {
            LOG_WARN(kernel, "Code of {} at 0x{:X} is not mapped; its hash covers zeros", object_name(), code_load_addr);
        }
        code_hash = XXH32(code.data(), code.size(), code_hash_seed);
    }
    code_hash_valid = true;
    return code_hash;
}

bool codeseg::can_share_code() {
    // Invariant: whether a segment can share its code depends on the import graph alone, so it is
    // worked out once per segment after each change of any segment's imports, in one walk (the
    // strongly connected groups of Tarjan, with a stack of our own) over what is not yet known;
    // attaching a graph thus costs this walk once, not once per segment.
    const std::uint64_t changes = import_graph_changes.load(std::memory_order_relaxed);
    if (share_known_at == changes) {
        return shares_code;
    }
    // order is the place of arrival, low the smallest order of an open node known to be reachable,
    // and open_at the node's position on the open stack, where its group begins if it proves to be
    // the root.
    struct node {
        codeseg *seg;
        std::size_t order;
        std::size_t low;
        std::size_t open_at;
        bool open;
        bool fits;
    };
    std::vector<node> nodes;
    std::unordered_map<const codeseg *, std::size_t> index;
    std::vector<std::size_t> open;
    std::vector<std::pair<std::size_t, std::size_t>> walk;
    const auto enter = [&](codeseg *seg) {
        const std::size_t at = nodes.size();
        // A segment can share by itself when it has no data and BSS, whose address could differ
        // between processes and be written into the code, or when its code is fixed.
        const bool own = seg->round_to_page(std::uint64_t(seg->data_size) + seg->bss_size) == 0 || seg->code_load_addr != 0;
        nodes.push_back({seg, at, at, open.size(), true, own});
        index.emplace(seg, at);
        open.push_back(at);
        walk.emplace_back(at, 0);
    };
    enter(this);
    while (!walk.empty()) {
        // Nodes are named by index, as enter() may grow the vector and move them.
        const std::size_t at = walk.back().first;
        codeseg *seg = nodes[at].seg;
        if (walk.back().second < seg->dependencies.size()) {
            codeseg *dep = seg->dependencies[walk.back().second++].dependency;
            if (dep->share_known_at == changes) {
                nodes[at].fits = nodes[at].fits && dep->shares_code;
                continue;
            }
            const auto found = index.find(dep);
            if (found == index.end()) {
                enter(dep);
            } else if (nodes[found->second].open) {
                nodes[at].low = std::min(nodes[at].low, nodes[found->second].order);
            }
            continue;
        }
        walk.pop_back();
        if (!walk.empty()) {
            node &parent = nodes[walk.back().first];
            parent.low = std::min(parent.low, nodes[at].low);
            parent.fits = parent.fits && nodes[at].fits;
        }
        // A low below the own order means an earlier open segment is reachable, so this one waits
        // for that group's root. Example: A imports B, and B imports A and C, which has data. C
        // closes alone as not sharing, B inherits that and waits with low 0, and A closes the
        // group of both as not sharing.
        if (nodes[at].low != nodes[at].order) {
            continue;
        }
        // A group that imports itself shares only when every one of its segments can.
        const auto first = open.begin() + static_cast<std::ptrdiff_t>(nodes[at].open_at);
        bool fits = true;
        for (auto member = first; member != open.end(); ++member) {
            fits = fits && nodes[*member].fits;
        }
        for (auto member = first; member != open.end(); ++member) {
            nodes[*member].open = false;
            nodes[*member].fits = fits;
            nodes[*member].seg->shares_code = fits;
            nodes[*member].seg->share_known_at = changes;
        }
        open.erase(first, open.end());
    }
    return shares_code;
}

// Other than zero only for data inside a ROM BSS section chunk, which may start before it: data at
// 0x38002000 in a chunk based at 0x38001000 has offset 0x1000. Chunks made for this segment start
// at its data.
std::uint32_t codeseg::data_offset_in_chunk(const attached_info *entry) const {
    if (data_load_addr == 0 || in_local_range(data_base) || !entry->data_chunk) {
        return 0;
    }
    return data_base - entry->data_chunk->base(entry->pr);
}

// Puts a revived entry's data back to its state at load. The code stays as it was linked; only
// relocations in the data section run, since the kept data holds link-time addresses.
void codeseg::renew_data(attached_info *entry) {
    if (!entry->data_chunk || !entry->data_chunk->host_base()) {
        return;
    }
    const std::uint32_t offset = data_offset_in_chunk(entry);
    if (!data_fits(entry->data_chunk, offset)) {
        LOG_ERROR(kernel, "The data of {} does not fit its data chunk; it is not renewed", object_name());
        return;
    }
    std::uint8_t *host = entry->data_chunk->host_base() + offset;
    if (bss_size != 0) {
        std::memset(host + data_size, 0, bss_size);
    }
    if (data_size != 0) {
        std::memcpy(host, data_segment.data(), data_size);
        relocate(nullptr, host, get_code_run_addr(entry->pr), entry->data_chunk->base(entry->pr) + offset, true);
    }
}

codeseg::attach_walk::attach_walk(codeseg *seg) : seg(seg), outermost(attach_calls++ == 0) {}

// Runs on every way out of attach() once the walk is made, failures included. Only the outermost
// call unmarks, since clearing a mark while the walk is still going would let a segment be counted
// again.
codeseg::attach_walk::~attach_walk() {
    attach_calls--;
    if (outermost) {
        seg->unmark();
    }
}

// True only when a new entry was made and its imports attached. False covers a refusal, a failure
// and one more use of an existing entry, so attach_state() is what tells whether the process is
// attached. force skips the search for an existing entry and is what allows a null process.
bool codeseg::attach(process *pr, bool force) {
    if (!pr && !force) {
        return false;
    }
    const auto attach_dependencies = [this, pr]() {
        for (const codeseg_dependency_info &dep : dependencies) {
            dep.dependency->attach(pr, false);
        }
    };
    // Invariant: one attach walk visits each segment of the import graph once, marking it on
    // arrival whether it makes the process's entry, counts one more use of it or fails; the
    // walk's outermost call then clears every mark by following marked segments alone.
    // Attaching a graph thus costs time linear in its edges, each segment counts one use per
    // walk, and no mark outlives the walk.
    if (!force && mark) {
        return false;
    }
    const attach_walk walk(this);
    if (!force) {
        if (attached_info *entry = find_entry(pr)) {
            // A count of zero means that the entry was on its way out but is not yet removed. It
            // leaves the unload and thread detach queues, may report its entry point again and
            // gets fresh data.
            if (entry->attach_count == 0) {
                entry->flags = 0;
                if (codeseg_unload_queue *queue = kern->get_codeseg_unload_queue()) {
                    queue->remove_attach_entry(entry);
                }
                entry->thread_link.unlink();
                renew_data(entry);
            }
            entry->attach_count++;
            mark = true;
            // The imports are counted up as well, to balance queue_detach_for_thread(), which
            // counts them down along with the importer.
            attach_dependencies();
            return false;
        }
    }

    mem::memory_system *memory = kern->get_memory_system();
    const std::uint64_t rounded_code = round_to_page(code_size);
    const std::uint64_t rounded_data = round_to_page(std::uint64_t(data_size) + bss_size);
    mark = true;
    const bool share = can_share_code();
    // A chunk spans at most the 32-bit address space; what the memory model cannot place
    // within that, it refuses when the chunk is made.
    if (rounded_code > 0xFFFFFFFFu || rounded_data > 0xFFFFFFFFu) {
        LOG_ERROR(kernel, "{} needs 0x{:X} bytes of code and 0x{:X} of data and BSS, more than an address space holds",
            object_name(), rounded_code, rounded_data);
        return false;
    }
    const auto code_chunk_size = static_cast<std::uint32_t>(rounded_code);
    const auto data_chunk_size = static_cast<std::uint32_t>(rounded_data);

    // The code: fixed, in the shared chunk, or in a chunk of its own.
    std::uint32_t code_addr = 0;
    std::uint8_t *code_host = nullptr;
    chunk *code_chunk = nullptr;
    bool fresh = true;
    bool made_code_chunk = false;
    if (code_load_addr != 0) {
        code_addr = code_load_addr;
        code_host = fixed_code_host(code_size);
    } else if (shared_code_chunk) {
        // Existing shared code is not fresh: relocating it again would shift its words twice.
        // Sharing segments of this kind have no data, so no address in it differs by process.
        shared_code_chunk->attach_to_process(pr);
        code_chunk = shared_code_chunk;
        code_addr = shared_code_chunk->base(pr);
        fresh = false;
    } else {
        // A shared chunk is made without an owner so that it does not go with one process's
        // address space, and the segment keeps it until destroy().
        code_chunk = kern->create<chunk>(memory, share ? nullptr : pr, "", 0, code_chunk_size, code_chunk_size, 7,
            chunk_type::normal, chunk_access::code, chunk_named, 0, 0, nullptr, chunk_ram::guest);
        if (!code_chunk->has_memory()) {
            LOG_ERROR(kernel, "No memory for the code of {} (0x{:X} bytes)", object_name(), code_chunk_size);
            kern->destroy(code_chunk);
            return false;
        }
        made_code_chunk = true;
        if (!share) {
            code_chunk->attach_to_process(pr);
        }
        code_addr = code_chunk->base(pr);
        code_host = code_chunk->host_base();
        if (code_size != 0) {
            std::memcpy(code_host, code_segment.data(), code_size);
        }
        if (share) {
            shared_code_chunk = code_chunk;
            made_code_chunk = false;
        }
    }
    const auto give_up = [&]() {
        if (made_code_chunk) {
            kern->destroy(code_chunk);
        }
        return false;
    };

    // The data and BSS.
    std::uint32_t data_addr = data_load_addr;
    std::uint8_t *data_host = nullptr;
    chunk *data_chunk = nullptr;
    if (rounded_data == 0) {
        if (data_load_addr != 0) {
            data_host = memory->get_host_pointer(data_load_addr, -1);
        }
    } else {
        std::uint32_t offset = 0;
        // Data goes to one of four places: anywhere when its address is not fixed, a local or
        // global chunk at data_base when that lies in the matching range, or a part of the
        // process's ROM BSS chunk. The last needs a process, so a null one gives up.
        if (data_load_addr == 0) {
            data_chunk = kern->create<chunk>(memory, pr, "", 0, data_chunk_size, data_chunk_size, 3,
                chunk_type::normal, chunk_access::local, chunk_anonymous, 0, 0, nullptr, chunk_ram::guest);
        } else if (in_local_range(data_base)) {
            data_chunk = kern->create<chunk>(memory, pr, "", 0, data_chunk_size, data_chunk_size, 3,
                chunk_type::normal, chunk_access::local, chunk_anonymous, 0, data_base, nullptr, chunk_ram::guest);
        } else if (in_global_range(data_base)) {
            data_chunk = kern->create<chunk>(memory, pr, "", 0, data_chunk_size, data_chunk_size, 3,
                chunk_type::normal, chunk_access::global, chunk_anonymous, 0, data_base, nullptr, chunk_ram::guest);
        } else {
            data_chunk = pr ? pr->get_rom_bss_chunk(data_base) : nullptr;
            if (!data_chunk) {
                return give_up();
            }
            offset = data_base - data_chunk->base(pr);
            // The section chunk is shared by the process's XIP images: the range must lie inside it.
            if (!data_fits(data_chunk, offset)) {
                LOG_ERROR(kernel, "The data and BSS of {} at 0x{:X} run past its ROM BSS section", object_name(),
                    data_base);
                return give_up();
            }
            if (!data_chunk->commit_range(offset, data_chunk_size)) {
                LOG_WARN(kernel, "Unable to alloc BSS data from process {} for codeseg {}", pr->process_name(),
                    object_name());
            }
        }
        if (!data_chunk->has_memory()) {
            LOG_ERROR(kernel, "No memory for the data of {} (0x{:X} bytes)", object_name(), data_chunk_size);
            if (data_chunk->get_chunk_access() != chunk_access::dll_static_data) {
                kern->destroy(data_chunk);
            }
            return give_up();
        }
        data_host = data_chunk->host_base() + offset;
        data_addr = data_chunk->base(pr) + offset;
        if (data_size != 0) {
            std::memcpy(data_host, data_segment.data(), data_size);
        }
        // BSS follows the initialised data and is cleared explicitly: commit_range() skips pages
        // already committed, which may hold old contents.
        std::memset(data_host + data_size, 0, bss_size);
    }

    const std::uint32_t uid3 = uids[2];
    LOG_INFO(kernel, "{} (UID3=0x{:X}) runtime code: 0x{:x}", object_name(), uid3, code_addr);
    LOG_INFO(kernel, "{} (UID3=0x{:X}) runtime data: 0x{:x}", object_name(), uid3, data_addr);

    // The entry's reference; taken once the attach can no longer fail, so a
    // failed attach never destroys a segment its caller still holds, and
    // before the unload queue lets go of its own, which may be the last.
    add_ref();
    codeseg_unload_queue *queue = kern->get_codeseg_unload_queue();
    if (attach_list.empty() && queue) {
        queue->remove_codeseg(this);
    }
    auto made = std::make_unique<attached_info>();
    attached_info *entry = made.get();
    entry->pr = pr;
    entry->seg = this;
    entry->attach_count = 1;
    entry->data_chunk = data_chunk;
    entry->code_chunk = code_chunk;
    entry->state = attach_state_attached;
    // Listed before the imports are attached, so that an import leading back here through a cycle
    // finds this segment attached.
    attach_list.push_back(std::move(made));

    // Import slots are written only into a fresh copy of the code. A fixed image is left as it is
    // unless the attach is forced.
    const bool link = fresh && (code_load_addr == 0 || force) && code_host;
    for (const codeseg_dependency_info &dep : dependencies) {
        codeseg *seg = dep.dependency;
        seg->attach(pr, false);
        // An image whose import cannot be mapped (its data and BSS past what the process can
        // hold) is not mapped either: it would run with imports that lead nowhere.
        if (pr && seg->attach_state(pr) == attach_state_none) {
            LOG_ERROR(kernel, "{} is not attached: its import {} could not be", object_name(), seg->object_name());
            detach_entry(entry);
            return false;
        }
        if (!link) {
            continue;
        }
        // The first import of an ordinal the DLL lacks is logged, the others counted: an image
        // can hold millions of them.
        std::uint64_t invalid = 0;
        // An import holds the ordinal in its low 16 bits, an addend in the next 16 and the code
        // offset in the high 32. For 0x0000012000040003, ordinal 3 found at 0x70001000 puts
        // 0x70001004 at code offset 0x120.
        for (const std::uint64_t import : dep.import_list) {
            const std::uint32_t ordinal = import & 0xFFFF;
            const std::uint32_t addend = (import >> 16) & 0xFFFF;
            const auto slot = static_cast<std::uint32_t>(import >> 32);
            const std::uint32_t address = seg->lookup(pr, ordinal);
            if (address == 0 && invalid++ == 0) {
                LOG_ERROR(kernel, "Invalid ordinal {} (of {}), requested from {} by {}, patched at code+0x{:X}",
                    ordinal, seg->get_export_count(), seg->object_name(), object_name(), slot);
            }
            if (std::uint64_t(slot) + 4 > code_size) {
                continue;
            }
            write_word(code_host + slot, address + addend);
        }
        if (invalid > 1) {
            LOG_ERROR(kernel, "{} more imports of {} by {} name ordinals it does not export", invalid - 1,
                seg->object_name(), object_name());
        }
    }
    if (fresh && !relocations.empty() && code_host) {
        relocate(code_host, data_host, code_addr, data_addr, false);
    }
    if (pr) {
        pr->get_attached_codesegs().push_front(entry->process_link);
    }
    kern->run_codeseg_loaded_callbacks(object_name(), pr, this);
    return true;
}

// Ends this segment's entry whatever its attach count and does not touch the imports. False means
// only that there was no entry; a marked segment or a kernel shutting down answers true without
// any change.
bool codeseg::detach(process *pr, bool immediate) {
    if (mark) {
        return true;
    }
    attached_info *entry = find_entry(pr);
    if (!entry) {
        return false;
    }
    if (kern->is_shutting_down()) {
        return true;
    }
    if (immediate) {
        detach_entry(entry);
        return true;
    }
    if (codeseg_unload_queue *queue = kern->get_codeseg_unload_queue()) {
        queue->queue_attach_entry(entry);
    } else {
        detach_entry(entry);
    }
    return true;
}

void codeseg::detach_entry(attached_info *entry) {
    const auto found = std::find_if(attach_list.begin(), attach_list.end(),
        [entry](const std::unique_ptr<attached_info> &held) { return held.get() == entry; });
    if (found == attach_list.end()) {
        LOG_ERROR(kernel, "Unable to locate the attached info in the attach list!");
        return;
    }
    if (chunk *data_chunk = entry->data_chunk) {
        if (data_chunk->get_chunk_access() == chunk_access::dll_static_data) {
            data_chunk->decommit(data_base - data_chunk->base(entry->pr),
                static_cast<std::uint32_t>(round_to_page(std::uint64_t(data_size) + bss_size)));
        } else {
            kern->destroy(data_chunk);
        }
    }
    if (entry->code_chunk && !shared_code_chunk) {
        kern->destroy(entry->code_chunk);
    }
    codeseg_unload_queue *queue = kern->get_codeseg_unload_queue();
    if (queue) {
        queue->remove_attach_entry(entry);
    }
    // The links are undone before the erase frees the entry that holds them.
    entry->thread_link.unlink();
    entry->process_link.unlink();
    attach_list.erase(found);
    if (attach_list.empty() && queue) {
        queue->queue_codeseg(this);
    }
    // Comes last, as dropping the entry's reference may destroy the segment; nothing of it is used
    // afterwards.
    release_ref();
}

void codeseg::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(mark);
    archive.link(unload_queue_link);
    // No entry count is stored, so the attach list must have the same entries in the same order
    // when the state is loaded.
    for (const auto &entry : attach_list) {
        archive.raw(entry->attach_count);
        archive.raw(entry->state);
        archive.link(entry->thread_link);
        archive.link(entry->process_link);
        archive.link(entry->unload_queue_link);
        archive.raw(entry->flags);
    }
}

// Stands for the attach list by the host addresses of its entries, which have a meaning only
// within this run.
void codeseg::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    for (const auto &entry : attach_list) {
        values.push_back(reinterpret_cast<std::uintptr_t>(entry.get()));
    }
}

}  // namespace ulmaro::kernel

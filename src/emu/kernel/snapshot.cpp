/*
 * Copies a paused kernel into memory and later puts that state back into the same kernel. One
 * routine, state_section, both writes and reads the positional archive, so saving and loading
 * share one order of fields. Objects are overwritten in place, so most kinds must be the very same
 * objects at restore. Mutexes, semaphores and timers may come and go in between: retire_object
 * parks deleted ones in the keeper while a snapshot names them, and restore brings them back. A
 * restore runs its checks on the kernel as it stands, then swaps the object lists, guest memory,
 * archive state, timed events and scheduler in that order.
 */
#include "kernel/snapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <typeindex>

#include "common/log.h"
#include "common/virtual_memory.h"
#include "kernel/chunk.h"
#include "kernel/codeseg_unload_queue.h"
#include "kernel/kernel.h"
#include "kernel/server.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "mem/control_base.h"
#include "mem/mem_model_chunk.h"
#include "mem/memory_system.h"

namespace ulmaro::kernel {

namespace {

// The order in which every pass visits the kernel's lists.
constexpr std::array<object_type, 18> list_order = {
    object_type::process,
    object_type::thread,
    object_type::chunk,
    object_type::codeseg,
    object_type::library,
    object_type::server,
    object_type::session,
    object_type::prop,
    object_type::prop_ref,
    object_type::mutex,
    object_type::semaphore,
    object_type::condvar,
    object_type::timer,
    object_type::change_notifier,
    object_type::msg_queue,
    object_type::logical_device,
    object_type::logical_channel,
    object_type::undertaker,
};

// These kinds may be created and deleted between capture and restore. Objects of the other kinds
// are compared one by one in restore(), and a single difference refuses the snapshot.
bool is_volatile(object_type kind) {
    return kind == object_type::semaphore || kind == object_type::mutex || kind == object_type::timer;
}

// Each kernel gets generations of its own, so that no snapshot fits another kernel.
std::atomic<std::int32_t> generation_counter{0};

// The objects a state section visits, list by list in `list_order`.
using object_lists = std::array<std::vector<kernel_obj *>, list_order.size()>;

// The binary search relies on volatile_uids being in ascending order, which volatile_uids() below
// sees to.
bool names_uid(const snapshot &snap, std::uint64_t uid) {
    return std::binary_search(snap.volatile_uids.begin(), snap.volatile_uids.end(), uid);
}

}  // namespace

// Everything here reaches the kernel's private lists, pool and tables.
struct snapshot_ops {
    // The result borrows raw pointers, so it holds only until a list loses an object; restore()
    // therefore takes a new set after it has rebuilt the lists. Slot i always belongs to
    // list_order[i].
    static object_lists current_lists(kernel_system &kern) {
        object_lists out;
        for (std::size_t i = 0; i < list_order.size(); i++) {
            for (const auto &object : kern.list_of(list_order[i])) {
                out[i].push_back(object.get());
            }
        }
        return out;
    }

    // The entries come out in list order and restore() compares them index by index, so the same
    // objects in a different order also count as a change. The name serves the log messages only
    // and is not compared.
    static std::vector<snapshot_object_entry> object_entries(kernel_system &kern) {
        std::vector<snapshot_object_entry> entries;
        for (object_type kind : list_order) {
            if (is_volatile(kind)) {
                continue;
            }
            for (const auto &object : kern.list_of(kind)) {
                snapshot_object_entry entry{object->unique_id(), object->name(), {}};
                object->collect_snapshot_values(entry.values);
                entries.push_back(std::move(entry));
            }
        }
        return entries;
    }

    // One flat list covers the three kinds, since a uid is looked up without its kind. It is
    // sorted for names_uid(), and its length is what predicted_lists() compares its findings with.
    static std::vector<std::uint64_t> volatile_uids(kernel_system &kern) {
        std::vector<std::uint64_t> uids;
        for (object_type kind : {object_type::mutex, object_type::semaphore, object_type::timer}) {
            for (const auto &object : kern.list_of(kind)) {
                uids.push_back(object->unique_id());
            }
        }
        std::sort(uids.begin(), uids.end());
        return uids;
    }

    // The order of these calls is the byte layout of a message, for saving and loading alike. A
    // field added here is picked up by message_record_size() too, because that measures this
    // function instead of adding up sizes.
    static void message_fields(state_archive &archive, ipc_msg &msg) {
        archive.raw(msg.sender);
        archive.raw(msg.function);
        archive.raw(msg.args.args);
        archive.raw(msg.args.flags);
        archive.raw(msg.session);
        archive.raw(msg.session_cookie);
        archive.raw(msg.request_status_addr);
        archive.raw(msg.msg_status);
        archive.raw(msg.id);
        archive.raw(msg.handle_to_close);
        // The count is atomic, so it passes through a plain local: saving writes the loaded value
        // and stores it back unchanged, while loading overwrites the local in between and the
        // store then sets the restored count.
        std::uint16_t refs = msg.ref_count.load();
        archive.raw(refs);
        msg.ref_count.store(refs);
        archive.raw(msg.kind);
        archive.link(msg.session_link);
        archive.link(msg.server_link);
    }

    // The kernel state section, one function for both directions. `slots` is where the pool's
    // occupancy is recorded (saving) or read from (loading).
    static void state_section(kernel_system &kern, state_archive &archive, const object_lists &objects,
        std::array<bool, message_pool_size> &slots) {
        // Reading goes purely by position, so the objects must be visited in the order in which
        // they were saved. An extra, missing or swapped object would shift everything after it.
        for (const auto &list : objects) {
            for (kernel_obj *object : list) {
                object->do_state(archive);
            }
        }
        // The pool's occupancy is kept beside the archive, in `slots`, because loading must know
        // which messages have bytes to read before it reads them.
        for (std::uint32_t i = 0; i < message_pool_size; i++) {
            ipc_msg *msg = kern.message_pool[i].get();
            if (!archive.loading) {
                slots[i] = msg != nullptr;
            }
            // A slot that was occupied at capture but has no message object now would be skipped
            // here without consuming its bytes, and all later reads would be off. archive_fits()
            // refuses such a snapshot beforehand.
            if (slots[i] && msg) {
                message_fields(archive, *msg);
            } else if (archive.loading && msg) {
                // A message that exists now but did not at capture has no saved bytes. The object
                // stays allocated and goes back to the free state: no sender or session, no
                // references, and no links into a session's or server's queue.
                msg->sender = nullptr;
                msg->session = nullptr;
                msg->msg_status = 0;
                msg->ref_count.store(0);
                msg->kind = msg_kind_pool;
                msg->session_link.next = msg->session_link.prev = nullptr;
                msg->server_link.next = msg->server_link.prev = nullptr;
            }
        }
        kern.kernel_handles.do_state(archive);
        kern.unload_queue->do_state(archive);
        kern.scheduler->do_state(archive);
        archive.raw(kern.inactivity_start);
        // The table travels as one ordered map with each block packed into 64 bits, offset in the
        // high half and size in the low half. Offset 0x1000 with size 0x200 becomes
        // 0x0000100000000200, and the load splits it again by shifting and truncating.
        std::map<std::uint32_t, std::uint64_t> blocks;
        if (!archive.loading) {
            for (const auto &[id, block] : kern.dll_data_blocks) {
                blocks[static_cast<std::uint32_t>(id)] = (static_cast<std::uint64_t>(block.offset) << 32) | block.size;
            }
        }
        archive.value(blocks);
        if (archive.loading) {
            // Cleared first, so that blocks added since the capture do not survive the load.
            kern.dll_data_blocks.clear();
            for (const auto &[id, packed] : blocks) {
                kern.dll_data_blocks[static_cast<std::int32_t>(id)] = {
                    static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
            }
        }
        archive.raw(kern.dll_data_offset);
    }

    // Capture and restore both ask this question, so a chunk that was skipped when saving is not
    // written to when restoring. Left out are chunks with external host memory, the kernel's
    // global data chunk and chunks without a host base.
    static bool saves_memory(kernel_system &kern, chunk *ch) {
        // A chunk whose owner lost its address space has no memory left to save or restore.
        mem::mem_model_chunk *mmc = ch->has_memory() ? ch->memory_model_chunk() : nullptr;
        return mmc && !mmc->is_host_memory_external() && ch != kern.global_data_chunk && mmc->host_base();
    }

    static void save_memory(kernel_system &kern, snapshot &snap) {
        for (const auto &object : kern.list_of(object_type::chunk)) {
            auto *ch = static_cast<chunk *>(object.get());
            if (!saves_memory(kern, ch)) {
                continue;
            }
            mem::mem_model_chunk *mmc = ch->memory_model_chunk();
            const std::uint32_t page = mmc->page_size();
            snapshot_memory_block block;
            block.chunk_uid = ch->unique_id();
            block.bottom = mmc->bottom_offset();
            block.top = mmc->top_offset();
            const std::uint64_t pages = mmc->max_size() / page;
            // Pages start as not committed. With 4096-byte pages, a chunk of 16384 bytes whose
            // pages are data, uncommitted, zero and data gets the states 2, 0, 1, 2 and 8192 bytes
            // of page_data. No offsets are stored: a reader finds a page's bytes by counting the
            // 2s before it.
            block.page_states.assign(pages, 0);
            const std::uint8_t *host = mmc->host_base();
            for (std::uint64_t i = 0; i < pages; i++) {
                // The commit test must come before the bytes are looked at, since an uncommitted
                // page may not be readable on the host.
                if (!mmc->is_page_committed(static_cast<std::uint32_t>(i))) {
                    continue;
                }
                const std::uint8_t *bytes = host + i * page;
                const bool zero = std::all_of(bytes, bytes + page, [](std::uint8_t b) { return b == 0; });
                block.page_states[i] = zero ? 1 : 2;
                if (!zero) {
                    block.page_data.insert(block.page_data.end(), bytes, bytes + page);
                }
            }
            snap.memory.push_back(std::move(block));
        }
    }

    // The memory-model chunk a block restores into, or null when its chunk is gone or has no
    // memory (the block is then left alone).
    static mem::mem_model_chunk *block_chunk(kernel_system &kern, const snapshot_memory_block &block) {
        // The chunk is looked up by uid and not by a kept pointer, and must pass the same test as
        // at capture, as its memory may have gone since.
        auto *ch = kern.get_by_uid<chunk>(block.chunk_uid);
        return ch && saves_memory(kern, ch) ? ch->memory_model_chunk() : nullptr;
    }

    // Whether the device's RAM holds what the restore ends with: what the chunks charged to it
    // hold now, with every restored chunk's pages replaced by the saved ones. Checked before
    // anything changes, so that no commit of the restore is refused for want of room.
    static bool memory_fits(kernel_system &kern, const snapshot &snap) {
        const mem::ram_account &ram = kern.get_memory_system()->control->ram;
        // A limit of zero means the account sets no bound, so there is nothing to check.
        if (ram.limit() == 0) {
            return true;
        }
        std::uint64_t held = 0;
        std::uint64_t saved = 0;
        for (const snapshot_memory_block &block : snap.memory) {
            mem::mem_model_chunk *mmc = block_chunk(kern, block);
            // Chunks not charged to the account take no part in the sum on either side; their
            // pages can neither use up nor free any of the device's RAM.
            if (!mmc || !mmc->charged_to_ram()) {
                continue;
            }
            held += mmc->committed();
            // States 1 and 2 both count, because an all-zero page is committed memory too.
            const auto pages = static_cast<std::uint64_t>(std::count_if(block.page_states.begin(),
                block.page_states.end(), [](std::uint8_t state) { return state != 0; }));
            saved += pages * mmc->page_size();
        }
        // The rest is what stays charged outside the restored chunks, clamped so the unsigned
        // subtraction cannot wrap. With a limit of 100, 80 used, 30 held and 45 saved, the rest is
        // 50 and fits in the remaining 55; with 60 saved only 40 remain and the snapshot is
        // refused.
        const std::uint64_t rest = ram.used() > held ? ram.used() - held : 0;
        // The first test guards the second: limit minus saved would wrap round if saved were
        // larger. Subtracting also avoids a sum that could overflow.
        return saved <= ram.limit() && rest <= ram.limit() - saved;
    }

    // Calls apply(first, end) for every run of pages whose saved committed-ness is `wanted`
    // and differs from the chunk's now.
    template <typename Apply>
    static void differing_runs(mem::mem_model_chunk *mmc, const snapshot_memory_block &block, bool wanted,
        Apply &&apply) {
        // Adjacent pages are joined so that one commit or decommit covers a whole run; `end` is
        // exclusive. With saved states 1, 2, 0, 2 and only page 3 committed now, wanted = true
        // yields the single call apply(0, 2): page 2 is not wanted and page 3 already matches.
        const auto pages = static_cast<std::uint32_t>(block.page_states.size());
        for (std::uint32_t i = 0; i < pages;) {
            if ((block.page_states[i] != 0) != wanted || mmc->is_page_committed(i) == wanted) {
                i++;
                continue;
            }
            std::uint32_t end = i + 1;
            // The run is measured completely before apply() is called, because apply() changes the
            // very commit state that is tested here.
            while (end < pages && (block.page_states[end] != 0) == wanted && mmc->is_page_committed(end) != wanted) {
                end++;
            }
            apply(i, end);
            i = end;
        }
    }

    // Invariant: the RAM account never holds more than the device's RAM during a restore, and no
    // page is read or written unless its commit succeeded. So every page the restore gives back
    // (in every chunk) goes before any page is committed, and a page whose commit failed keeps
    // its saved contents unrestored rather than being touched.
    static void restore_memory(kernel_system &kern, const snapshot &snap) {
        for (const snapshot_memory_block &block : snap.memory) {
            if (mem::mem_model_chunk *mmc = block_chunk(kern, block)) {
                const std::uint32_t page = mmc->page_size();
                differing_runs(mmc, block, false, [&](std::uint32_t first, std::uint32_t end) {
                    mmc->decommit(first * page, (end - first) * page);
                });
            }
        }
        // The second pass starts only when every chunk has given back its surplus pages. Merging
        // the loops could push the account over its limit for a moment and make a commit fail that
        // memory_fits() had found room for.
        for (const snapshot_memory_block &block : snap.memory) {
            mem::mem_model_chunk *mmc = block_chunk(kern, block);
            if (!mmc) {
                continue;
            }
            const std::uint32_t page = mmc->page_size();
            const auto pages = static_cast<std::uint32_t>(block.page_states.size());
            // Pages of runs whose commit failed: a model that tells committed pages by the range
            // would count them committed once the range is set.
            std::vector<bool> failed;
            // `failed` stays empty until a commit fails, so the usual case allocates nothing; the
            // check below tests for emptiness before it indexes.
            differing_runs(mmc, block, true, [&](std::uint32_t first, std::uint32_t end) {
                if (mmc->commit(first * page, (end - first) * page, true) <= 0) {
                    failed.resize(pages, false);
                    std::fill(failed.begin() + first, failed.begin() + end, true);
                }
            });
            mmc->set_bottom_top(block.bottom, block.top);
            std::uint8_t *host = mmc->host_base();
            const bool read_only = (mmc->perm & common::prot_write) == 0;
            const std::uint8_t *data = block.page_data.data();
            std::uint32_t untouched = 0;
            for (std::uint32_t i = 0; i < pages; i++) {
                const std::uint8_t state = block.page_states[i];
                // The data cursor must move on for every page in state 2, even one that is skipped
                // just below. Otherwise each later page would receive the contents of the page
                // before it.
                const std::uint8_t *saved = state == 2 ? data : nullptr;
                if (state == 2) {
                    data += page;
                }
                if (state == 0) {
                    continue;
                }
                if ((!failed.empty() && failed[i]) || !mmc->is_page_committed(i)) {
                    untouched++;
                    continue;
                }
                std::uint8_t *bytes = host + static_cast<std::uint64_t>(i) * page;
                // Only pages that differ are written, which spares unchanged pages the copy and,
                // in a read-only chunk, two changes of protection. A page saved as zero has no
                // bytes to compare with, so it is scanned instead.
                const bool differs = saved ? std::memcmp(bytes, saved, page) != 0
                                           : std::any_of(bytes, bytes + page, [](std::uint8_t b) { return b != 0; });
                if (!differs) {
                    continue;
                }
                // A chunk without write permission cannot be written through its host pointer, so
                // the page is made writable for the copy and then given the chunk's own protection
                // again.
                if (read_only) {
                    common::commit(bytes, page, common::prot_read_write);
                }
                if (saved) {
                    std::memcpy(bytes, saved, page);
                } else {
                    std::memset(bytes, 0, page);
                }
                if (read_only) {
                    common::change_protection(bytes, page, mmc->perm);
                }
            }
            if (untouched != 0) {
                LOG_ERROR(kernel, "A restored chunk could not commit {} of its saved pages: they are left out",
                    untouched);
            }
        }
    }

    // The volatile objects a restore would end with, list by list, taken from the current lists
    // and the deferred objects; false when the snapshot names one that is gone.
    static bool predicted_lists(kernel_system &kern, const snapshot &snap, object_lists &out) {
        // The kinds that cannot change keep their current lists; the three volatile ones are
        // replaced below by what the snapshot names.
        out = current_lists(kern);
        std::size_t found = 0;
        for (std::size_t i = 0; i < list_order.size(); i++) {
            const object_type kind = list_order[i];
            if (!is_volatile(kind)) {
                continue;
            }
            std::vector<kernel_obj *> kept;
            for (kernel_obj *object : out[i]) {
                if (names_uid(snap, object->unique_id())) {
                    kept.push_back(object);
                }
            }
            // A retired object sits in the keeper and not in a kernel list, so it is not found
            // twice.
            for (const auto &object : kern.snapshots->deferred) {
                if (deferred_kind(object.get()) == kind && names_uid(snap, object->unique_id())) {
                    kept.push_back(object.get());
                }
            }
            // restore() sorts the real lists in the same way, so the trial run in archive_fits()
            // visits the objects in the order the load will.
            std::sort(kept.begin(), kept.end(),
                [](const kernel_obj *a, const kernel_obj *b) { return a->unique_id() < b->unique_id(); });
            found += kept.size();
            out[i] = std::move(kept);
        }
        // A shortfall means that a named object no longer exists. If the snapshot names 5, 7 and 9
        // while the lists hold 5 and 12 and the keeper holds 7, two are found instead of three and
        // the restore is refused; 12 is simply not part of the result.
        return found == snap.volatile_uids.size();
    }

    // The list a retired object goes back into.
    static object_type deferred_kind(const kernel_obj *object) {
        // Timer is the fallback, so this gives a right answer only for the three volatile kinds,
        // the only ones the callers pass.
        const object_type kind = object->get_object_type();
        return kind == object_type::semaphore || kind == object_type::mutex ? kind : object_type::timer;
    }

    // Runs the state section over what the restore would visit, saving into a scratch archive,
    // and checks that the snapshot's archive holds the same layout: the same container types in
    // the same order, and as many bytes. Loading can then not fail half way.
    static bool archive_fits(kernel_system &kern, const snapshot &snap, const object_lists &objects) {
        // Loading fills existing messages and creates none, so each slot occupied at capture needs
        // a message object now.
        for (std::uint32_t i = 0; i < message_pool_size; i++) {
            if (snap.message_slots[i] && !kern.message_pool[i]) {
                return false;
            }
        }
        state_archive scratch;
        std::array<bool, message_pool_size> slots{};
        // Saving records the pool as it is; measure it as the snapshot recorded it instead.
        state_section(kern, scratch, objects, slots);
        // The number of messages in use may differ between now and the capture, so their bytes are
        // taken out of both totals. With 100-byte records, 5000 bytes with 3 messages now and 4800
        // bytes with 1 message saved both leave 4700, and the layouts agree.
        std::uint64_t pool_bytes_now = 0;
        std::uint64_t pool_bytes_saved = 0;
        const std::uint64_t message_bytes = message_record_size();
        for (std::uint32_t i = 0; i < message_pool_size; i++) {
            pool_bytes_now += slots[i] ? message_bytes : 0;
            pool_bytes_saved += snap.message_slots[i] ? message_bytes : 0;
        }
        if (scratch.bytes.size() - pool_bytes_now != snap.archive.bytes.size() - pool_bytes_saved ||
            scratch.values.size() != snap.archive.values.size()) {
            return false;
        }
        // Only the stored types are compared, since the contents are expected to differ. The index
        // is in range for both because the sizes were found equal above.
        for (std::size_t i = 0; i < scratch.values.size(); i++) {
            if (std::type_index(scratch.values[i].type()) != std::type_index(snap.archive.values[i].type())) {
                return false;
            }
        }
        return true;
    }

    // Measured once by archiving a blank message, then kept for later calls. This works because
    // every message takes the same number of bytes, whatever its contents.
    static std::uint64_t message_record_size() {
        static const std::uint64_t size = [] {
            ipc_msg probe(nullptr);
            state_archive archive;
            message_fields(archive, probe);
            return archive.bytes.size();
        }();
        return size;
    }

    static snapshot_status restore(kernel_system &kern, const snapshot &snap) {
        snapshot_keeper &keeper = *kern.snapshots;
        if (!kern.timing->is_paused()) {
            return snapshot_status::not_paused;
        }
        // Tested before any of the snapshot's contents are used: after invalidate_snapshots() its
        // archive and memory are empty, and the old generation is what turns it away.
        if (snap.generation != keeper.generation) {
            return snapshot_status::stale;
        }
        if (kern.pending_startup_uid != 0) {
            return snapshot_status::busy;
        }
        const std::vector<snapshot_object_entry> now = object_entries(kern);
        // Running to the longer of the two lengths catches added and removed objects as well. With
        // 40 objects saved and 41 now, index 40 has no saved entry and the snapshot is refused.
        for (std::size_t i = 0; i < std::max(now.size(), snap.objects.size()); i++) {
            const snapshot_object_entry *current = i < now.size() ? &now[i] : nullptr;
            const snapshot_object_entry *saved = i < snap.objects.size() ? &snap.objects[i] : nullptr;
            if (!current || !saved || current->uid != saved->uid || current->values != saved->values) {
                LOG_WARN(kernel, "Snapshot refused, objects differ from {} (saved {})",
                    current ? current->name : "(none)", saved ? saved->name : "(none)");
                return snapshot_status::objects_changed;
            }
        }
        object_lists objects;
        // The order matters: archive_fits() measures the lists that predicted_lists() has just
        // filled, and runs only if they are complete.
        if (!predicted_lists(kern, snap, objects) || !archive_fits(kern, snap, objects)) {
            LOG_WARN(kernel, "Snapshot refused, its saved state does not fit the kernel's objects");
            return snapshot_status::objects_changed;
        }
        if (!memory_fits(kern, snap)) {
            LOG_WARN(kernel, "Snapshot refused, its guest memory does not fit the device's RAM");
            return snapshot_status::no_memory;
        }

        // Nothing has changed so far; from here on the restore runs to its end.
        std::vector<std::unique_ptr<kernel_obj>> leaving = std::move(keeper.deferred);
        // The keeper's list is refilled below, so it is made certainly empty after the move.
        keeper.deferred.clear();
        // All current mutexes, semaphores and timers join the parked ones in `leaving`, to be
        // sorted out afresh. Each is taken out of live_objects before its pointer is moved away.
        for (object_type kind : {object_type::mutex, object_type::semaphore, object_type::timer}) {
            auto &list = kern.list_of(kind);
            for (auto &object : list) {
                kern.live_objects.erase(object.get());
                leaving.push_back(std::move(object));
            }
            list.clear();
        }
        std::vector<std::unique_ptr<kernel_obj>> doomed;
        // Each object has three possible ends. One named by this snapshot becomes live again, one
        // named only by another live snapshot is parked for that one, and the remainder is set
        // aside for deletion at the end.
        for (auto &object : leaving) {
            if (names_uid(snap, object->unique_id())) {
                kern.live_objects.insert(object.get());
                kern.list_of(deferred_kind(object.get())).push_back(std::move(object));
            } else if (named_by_another(keeper, snap, object->unique_id())) {
                keeper.deferred.push_back(std::move(object));
            } else {
                doomed.push_back(std::move(object));
            }
        }
        // Returned objects were appended behind one another, so the lists are put into uid order,
        // the order archive_fits() measured.
        for (object_type kind : {object_type::mutex, object_type::semaphore, object_type::timer}) {
            auto &list = kern.list_of(kind);
            std::sort(list.begin(), list.end(),
                [](const auto &a, const auto &b) { return a->unique_id() < b->unique_id(); });
        }

        // Each thread's tls_clear() must run before guest pages are decommitted or overwritten,
        // and tls_reset() only after they hold the saved contents.
        for (const auto &object : kern.list_of(object_type::thread)) {
            static_cast<thread *>(object.get())->tls_clear();
        }
        restore_memory(kern, snap);
        for (const auto &object : kern.list_of(object_type::thread)) {
            static_cast<thread *>(object.get())->tls_reset();
        }

        // The archive is read from its start each time; the snapshot itself stays unchanged.
        state_archive archive = snap.archive;
        archive.loading = true;
        archive.byte_position = 0;
        archive.value_index = 0;
        std::array<bool, message_pool_size> slots = snap.message_slots;
        // The lists are collected again because they now hold the brought-back objects. `slots` is
        // a copy, as state_section takes it by mutable reference and the snapshot is const.
        state_section(kern, archive, current_lists(kern), slots);
        kern.rebuild_name_index();

        // From here the steps build on loaded state: the clock and its events go back to the time
        // of capture, then the scheduler reloads from what was just read, and the servers
        // reinitialize last.
        kern.base_time = snap.base_time;
        kern.timing->restore_events(snap.time, snap.events);
        kern.scheduler->reload_state();
        for (const auto &object : kern.list_of(object_type::server)) {
            static_cast<service::server *>(object.get())->reinitialize();
        }
        // Deleted only now, after the load has replaced the kernel state that could still refer to
        // these objects.
        doomed.clear();
        return snapshot_status::none;
    }

    // The snapshot being restored is left out by address, since the caller has already checked its
    // uids. Entries whose snapshot is gone fail to lock and are passed over.
    static bool named_by_another(snapshot_keeper &keeper, const snapshot &restored, std::uint64_t uid) {
        for (const auto &weak : keeper.live) {
            const std::shared_ptr<snapshot> other = weak.lock();
            if (other && other.get() != &restored && names_uid(*other, uid)) {
                return true;
            }
        }
        return false;
    }

    static std::shared_ptr<snapshot> capture(kernel_system &kern, snapshot_status &status) {
        if (!kern.timing->is_paused()) {
            status = snapshot_status::not_paused;
            return nullptr;
        }
        if (kern.pending_startup_uid != 0) {
            status = snapshot_status::busy;
            return nullptr;
        }
        auto snap = std::make_shared<snapshot>();
        snap->generation = kern.snapshots->generation;
        snap->time = kern.timing->now();
        snap->base_time = kern.base_time;
        // Must come before state_section, so that the context of the running thread is part of
        // what gets saved; reload_state() in restore() is the counterpart.
        kern.scheduler->save_current_context();
        snap->objects = object_entries(kern);
        snap->volatile_uids = volatile_uids(kern);
        state_section(kern, snap->archive, current_lists(kern), snap->message_slots);
        save_memory(kern, *snap);
        snap->events = kern.timing->save_events();
        // The keeper holds only a weak pointer, so the caller alone decides how long the snapshot
        // lives. Once registered here, its mutexes, semaphores and timers are parked by
        // retire_object() when they are deleted.
        kern.snapshots->live.push_back(snap);
        status = snapshot_status::none;
        return snap;
    }
};

const char *snapshot_status_name(snapshot_status status) {
    switch (status) {
    case snapshot_status::none:
        return "none";
    case snapshot_status::not_paused:
        return "not paused";
    case snapshot_status::busy:
        return "busy";
    case snapshot_status::stale:
        return "stale";
    case snapshot_status::objects_changed:
        return "objects changed";
    case snapshot_status::unsupported:
        return "unsupported";
    case snapshot_status::no_memory:
        return "no memory";
    }
    // Reached only by a value that matches none of the enumerators.
    return "unknown";
}

std::unique_ptr<snapshot_keeper> make_snapshot_keeper() {
    auto keeper = std::make_unique<snapshot_keeper>();
    // The counter is raised before use, so the first keeper gets 1 and not the 0 of a
    // default-built snapshot.
    keeper->generation = ++generation_counter;
    return keeper;
}

std::shared_ptr<snapshot> capture(kernel_system &kern, snapshot_status &status) {
    return snapshot_ops::capture(kern, status);
}

snapshot_status restore(kernel_system &kern, const snapshot &snap) { return snapshot_ops::restore(kern, snap); }

// An approximate footprint: the archive's container values, the object entries, the events and the
// uid list are not counted. A block of 4 pages, two of them 4096-byte data pages, adds 4 + 8192 =
// 8196.
std::uint64_t total_size(const snapshot &snap) {
    std::uint64_t size = snap.archive.bytes.size();
    for (const snapshot_memory_block &block : snap.memory) {
        size += block.page_states.size() + block.page_data.size();
    }
    return size;
}

void invalidate_snapshots(kernel_system &kern) {
    snapshot_keeper &keeper = kern.get_snapshot_keeper();
    // The new generation makes every earlier snapshot of this kernel stale, including those a
    // caller still holds.
    keeper.generation = ++generation_counter;
    for (const auto &weak : keeper.live) {
        // A holder may keep its snapshot for long after the reset, so the bulky parts are freed at
        // once and the archive's host pointers go with them.
        if (const std::shared_ptr<snapshot> snap = weak.lock()) {
            snap->archive = {};
            snap->memory.clear();
        }
    }
    keeper.live.clear();
    // With no live snapshot left, nothing can bring these objects back, so they are deleted here.
    keeper.deferred.clear();
}

std::unique_ptr<kernel_obj> retire_object(kernel_system &kern, std::unique_ptr<kernel_obj> object) {
    snapshot_keeper &keeper = kern.get_snapshot_keeper();
    // The common case returns at once. It leaves nothing parked behind: `live` is emptied only
    // together with, or just before, a clean-up of `deferred`.
    if (keeper.live.empty() || !is_volatile(object->get_object_type())) {
        return object;
    }
    for (const auto &weak : keeper.live) {
        const std::shared_ptr<snapshot> snap = weak.lock();
        if (snap && names_uid(*snap, object->unique_id())) {
            // One snapshot naming the object is enough, however many others do. The null result
            // tells the caller that ownership has passed to the keeper.
            keeper.deferred.push_back(std::move(object));
            return nullptr;
        }
    }
    // Parked objects are cleaned up here, when a volatile object that no snapshot names passes
    // through, and not at the moment a snapshot dies. Expired snapshots go first; if none remain,
    // none_of over the empty list is true and every parked object is deleted.
    std::erase_if(keeper.live, [](const std::weak_ptr<snapshot> &weak) { return weak.expired(); });
    std::erase_if(keeper.deferred, [&](const std::unique_ptr<kernel_obj> &kept) {
        return std::none_of(keeper.live.begin(), keeper.live.end(), [&](const std::weak_ptr<snapshot> &weak) {
            const std::shared_ptr<snapshot> snap = weak.lock();
            return snap && names_uid(*snap, kept->unique_id());
        });
    });
    return object;
}

}  // namespace ulmaro::kernel

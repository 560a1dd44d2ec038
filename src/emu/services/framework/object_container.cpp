/*
 * Holds reference-counted objects by id and ties their destruction to the snapshots that still
 * name them. Saving gives the archive a shared id list and keeps only a weak reference to it.
 * Removal consults those references to choose between destroying an object and parking it in a
 * second list, and loading sorts current and parked objects by the same test. One recursive lock
 * guards both lists and the references.
 */
#include "services/framework/object_container.h"

#include "kernel/kernel_obj.h"

namespace ulmaro::service {

namespace {

// The ids must be ascending; a saved list is, because it is filled in the order of objs.
bool contains(const normal_object_container::id_list &ids, std::uint32_t id) {
    return std::binary_search(ids.begin(), ids.end(), id);
}

}  // namespace

normal_object_container::~normal_object_container() {
    clear();
}

void normal_object_container::clear() {
    object_list doomed;
    object_list doomed_kept;
    {
        const std::lock_guard guard(obj_lock);
        doomed.swap(objs);
        doomed_kept.swap(kept_objs);
        snapshot_refs.clear();
    }
    // Destructors that release other objects find them gone and change nothing.
    doomed.clear();
    doomed_kept.clear();
}

void normal_object_container::prune_snapshot_refs() {
    std::erase_if(snapshot_refs, [](const std::weak_ptr<const id_list> &ref) { return ref.expired(); });
}

bool normal_object_container::named_by_live_snapshot(std::uint32_t id) const {
    for (const std::weak_ptr<const id_list> &ref : snapshot_refs) {
        if (const id_list_ref ids = ref.lock(); ids && contains(*ids, id)) {
            return true;
        }
    }
    return false;
}

bool normal_object_container::remove(epoc::ref_count_object *obj) {
    std::unique_ptr<epoc::ref_count_object> taken;
    bool keep = false;
    {
        const std::lock_guard guard(obj_lock);
        const auto found = find(obj->id);
        // The pointer is compared as well, so an object from elsewhere with the same id removes
        // nothing here.
        if (found == objs.end() || found->get() != obj) {
            return false;
        }
        // Ownership leaves the list first, so the destructor runs after this function's lock is
        // released.
        taken = std::move(*found);
        objs.erase(found);
        if (!snapshot_refs.empty()) {
            prune_snapshot_refs();
            keep = named_by_live_snapshot(obj->id);
        }
    }
    if (!keep) {
        taken.reset();
        return true;
    }
    // Freeing takes the owning server's locks, which are taken before this container's
    // when objects are made: free without holding the container's lock.
    obj->free_resources();
    const std::lock_guard guard(obj_lock);
    kept_objs.push_back(std::move(taken));
    return true;
}

void normal_object_container::do_state(kernel::state_archive &archive) {
    const std::lock_guard guard(obj_lock);
    id_list_ref ids;
    object_list doomed;
    if (!archive.loading) {
        auto saved = std::make_shared<id_list>();
        saved->reserve(objs.size());
        for (const auto &o : objs) {
            saved->push_back(o->id);
        }
        ids = std::move(saved);
        prune_snapshot_refs();
        // Held weakly, so the entry expires once the last owner of the id list lets it go.
        snapshot_refs.push_back(ids);
        archive.value(ids);
    } else {
        archive.value(ids);
        object_list work;
        work.swap(objs);
        // Parked objects join later because they had their resources freed or forgotten when they
        // were parked.
        for (const auto &o : work) {
            if (!contains(*ids, o->id)) {
                o->forget_resources();
            }
        }
        for (auto &o : kept_objs) {
            work.push_back(std::move(o));
        }
        kept_objs.clear();
        // With 1, 2 and 4 live, 3 parked and a snapshot naming 1 and 3, objects 1 and 3 become
        // live; 2 and 4 are parked if another live snapshot names them, else destroyed.
        for (auto &o : work) {
            if (contains(*ids, o->id)) {
                objs.push_back(std::move(o));
            } else if (named_by_live_snapshot(o->id)) {
                kept_objs.push_back(std::move(o));
            } else {
                doomed.push_back(std::move(o));
            }
        }
        // Parked objects were appended behind the live ones, and find needs ascending ids.
        std::sort(objs.begin(), objs.end(), [](const auto &a, const auto &b) { return a->id < b->id; });
    }
    for (const auto &o : objs) {
        archive.raw(o->count);
        archive.value(o->name);
        o->snapshot_state(archive);
    }
    // Destroyed after the walk, since a destructor that releases another object may erase from
    // objs.
    doomed.clear();
}

std::size_t normal_object_container::size() const {
    const std::lock_guard guard(obj_lock);
    return objs.size();
}

std::size_t normal_object_container::kept_count() const {
    const std::lock_guard guard(obj_lock);
    return kept_objs.size();
}

std::size_t normal_object_container::snapshot_ref_count() const {
    const std::lock_guard guard(obj_lock);
    return snapshot_refs.size();
}

}  // namespace ulmaro::service

#pragma once

// The store of the reference-counted objects a typical server's sessions hand
// out: ids from 1 in creation order, lookups by binary search, destruction at
// the last release. An object removed while a snapshot that names it still
// exists is set aside instead, so that restoring that snapshot brings it back.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "utils/ref_count_object.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::service {

class normal_object_container : public epoc::object_container {
public:
    // The ids of the objects a snapshot holds, ascending; the archive keeps it alive.
    using id_list = std::vector<std::uint32_t>;
    using id_list_ref = std::shared_ptr<const id_list>;

    normal_object_container() = default;
    ~normal_object_container() override;
    normal_object_container(const normal_object_container &) = delete;
    normal_object_container &operator=(const normal_object_container &) = delete;

    template <typename T, typename... Args>
    T *make_new(Args &&...args) {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T *result = object.get();
        result->id = uid_counter.fetch_add(1);
        result->owner = this;
        const std::lock_guard guard(obj_lock);
        objs.push_back(std::move(object));
        return result;
    }

    // The object of exactly that id when it is a T; null otherwise.
    template <typename T = epoc::ref_count_object>
    T *get(std::uint32_t id) {
        const std::lock_guard guard(obj_lock);
        const auto found = find(id);
        return found == objs.end() ? nullptr : dynamic_cast<T *>(found->get());
    }

    // Calls visit with every object held, in id order.
    template <typename Visit>
    void for_each(Visit &&visit) {
        const std::lock_guard guard(obj_lock);
        for (const auto &o : objs) {
            visit(*o);
        }
    }

    // Destroys every object, kept ones too, and forgets every snapshot.
    void clear() override;
    bool remove(epoc::ref_count_object *obj) override;
    // Saves the object set (registering the snapshot) or restores it.
    void do_state(kernel::state_archive &archive);

    std::size_t size() const;
    std::size_t kept_count() const;
    std::size_t snapshot_ref_count() const;

private:
    using object_list = std::vector<std::unique_ptr<epoc::ref_count_object>>;

    object_list::iterator find(std::uint32_t id) {
        const auto at = std::lower_bound(objs.begin(), objs.end(), id,
            [](const std::unique_ptr<epoc::ref_count_object> &o, std::uint32_t v) { return o->id < v; });
        return at != objs.end() && (*at)->id == id ? at : objs.end();
    }
    void prune_snapshot_refs();
    // Whether a snapshot still alive names the id.
    bool named_by_live_snapshot(std::uint32_t id) const;

    object_list objs;
    mutable std::recursive_mutex obj_lock;
    std::atomic<std::uint32_t> uid_counter{1};
    std::vector<std::weak_ptr<const id_list>> snapshot_refs;
    object_list kept_objs;
};

}  // namespace ulmaro::service

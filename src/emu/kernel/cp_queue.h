#pragma once

// A priority queue whose members can also be removed or re-ordered from the
// middle: the wait queues of the synchronisation objects. The top is the
// greatest member by the comparator; equal members keep no arrival order.

#include <algorithm>
#include <vector>

namespace ulmaro::kernel {

template <typename T, typename Compare>
class cp_queue {
public:
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
    const T &top() const { return items.front(); }

    void push(const T &item) {
        items.push_back(item);
        std::push_heap(items.begin(), items.end(), Compare{});
    }

    T pop() {
        std::pop_heap(items.begin(), items.end(), Compare{});
        T item = items.back();
        items.pop_back();
        return item;
    }

    bool contains(const T &item) const { return std::find(items.begin(), items.end(), item) != items.end(); }

    // False when the item is not queued.
    bool remove(const T &item) {
        auto it = std::find(items.begin(), items.end(), item);
        if (it == items.end()) {
            return false;
        }
        items.erase(it);
        resort();
        return true;
    }

    // After a member's priority changed.
    void resort() { std::make_heap(items.begin(), items.end(), Compare{}); }

    const std::vector<T> &data() const { return items; }
    std::vector<T> &data() { return items; }

private:
    std::vector<T> items;
};

}  // namespace ulmaro::kernel

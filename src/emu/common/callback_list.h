#pragma once

// A list of registered callbacks: an id is an entry's position plus one, ids
// of removed entries are reused lowest first, and the list never shrinks. The
// removed ids wait in a heap, so that adding never walks the list.

#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace ulmaro::common {

template <typename T>
class callback_list {
public:
    using free_test = std::function<bool(const T &)>;
    using eraser = std::function<void(T &)>;

    callback_list(free_test is_free, eraser erase) : is_free(std::move(is_free)), erase(std::move(erase)) {}

    std::uint32_t add(T item) {
        if (!freed.empty()) {
            const std::uint32_t id = freed.top();
            freed.pop();
            items[id - 1] = std::move(item);
            return id;
        }
        items.push_back(std::move(item));
        return static_cast<std::uint32_t>(items.size());
    }

    bool remove(std::uint32_t id) {
        if (id == 0 || id > items.size()) {
            return false;
        }
        // An id removed twice waits in the heap once.
        if (!is_free(items[id - 1])) {
            erase(items[id - 1]);
            freed.push(id);
        }
        return true;
    }

    // Calls visit(entry) for every used entry in order.
    template <typename Visit>
    void for_each(Visit &&visit) {
        for (std::size_t i = 0; i < items.size(); i++) {
            if (!is_free(items[i])) {
                visit(items[i]);
            }
        }
    }

    std::size_t size() const { return items.size(); }

private:
    std::vector<T> items;
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> freed;
    free_test is_free;
    eraser erase;
};

// The kernel's lists hold plain function objects: free when empty.
template <typename Signature>
class function_callback_list : public callback_list<std::function<Signature>> {
public:
    using entry = std::function<Signature>;

    function_callback_list()
        : callback_list<entry>([](const entry &f) { return !f; }, [](entry &f) { f = nullptr; }) {}

    template <typename... Args>
    void run(Args &&...args) {
        this->for_each([&](entry &f) { f(args...); });
    }
};

}  // namespace ulmaro::common

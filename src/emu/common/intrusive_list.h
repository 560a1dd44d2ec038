#pragma once

// A circular doubly linked list whose links live inside the listed objects, so
// that linking and unlinking never allocate and an object can leave its list
// without knowing which list it is in.

#include <cstddef>

namespace ulmaro::common {

template <typename T>
struct intrusive_link {
    intrusive_link *next = nullptr;
    intrusive_link *prev = nullptr;
    T *owner = nullptr;

    explicit intrusive_link(T *owner = nullptr) : owner(owner) {}
    intrusive_link(const intrusive_link &) = delete;
    intrusive_link &operator=(const intrusive_link &) = delete;
    ~intrusive_link() { unlink(); }

    bool linked() const { return next != nullptr; }

    void unlink() {
        if (!next) {
            return;
        }
        prev->next = next;
        next->prev = prev;
        next = prev = nullptr;
    }

    // Links this before `where` (at the tail when `where` is a list head).
    void insert_before(intrusive_link &where) {
        unlink();
        next = &where;
        prev = where.prev;
        where.prev->next = this;
        where.prev = this;
    }

    void insert_after(intrusive_link &where) { insert_before(*where.next); }
};

template <typename T>
class intrusive_list {
public:
    intrusive_list() { head_.next = head_.prev = &head_; }
    intrusive_list(const intrusive_list &) = delete;
    intrusive_list &operator=(const intrusive_list &) = delete;
    // Members still listed are left unlinked, so none points into a dead list.
    ~intrusive_list() { clear(); }

    bool empty() const { return head_.next == &head_; }
    std::size_t size() const {
        std::size_t count = 0;
        for (const intrusive_link<T> *l = head_.next; l != &head_; l = l->next) {
            ++count;
        }
        return count;
    }

    void push_front(intrusive_link<T> &link) { link.insert_after(head_); }
    void push_back(intrusive_link<T> &link) { link.insert_before(head_); }

    T *front() const { return empty() ? nullptr : head_.next->owner; }
    T *back() const { return empty() ? nullptr : head_.prev->owner; }
    // The member after `link`, or null at the end of the list.
    T *next_of(const intrusive_link<T> &link) const { return link.next == &head_ ? nullptr : link.next->owner; }
    T *prev_of(const intrusive_link<T> &link) const { return link.prev == &head_ ? nullptr : link.prev->owner; }

    // Unlinks and returns the first member, or null.
    T *pop_front() {
        if (empty()) {
            return nullptr;
        }
        intrusive_link<T> *first = head_.next;
        first->unlink();
        return first->owner;
    }

    void clear() {
        while (!empty()) {
            head_.next->unlink();
        }
    }

    // Calls visit(owner) for every member in order; a member may unlink itself
    // while it is visited.
    template <typename Visit>
    void for_each(Visit &&visit) const {
        for (intrusive_link<T> *l = head_.next; l != &head_;) {
            intrusive_link<T> *following = l->next;
            visit(l->owner);
            l = following;
        }
    }

    // The head as raw links, for the kernel snapshot that saves list heads by value.
    const intrusive_link<T> &head() const { return head_; }
    intrusive_link<T> &head() { return head_; }

private:
    intrusive_link<T> head_;
};

}  // namespace ulmaro::common

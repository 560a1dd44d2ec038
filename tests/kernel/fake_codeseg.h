/*
 * Stands in for a real code segment behind the kernel's codeseg interface, with its bookkeeping
 * held in maps keyed by process. Attaching goes through the dependencies first, then sets the
 * state and links an attachment into the process's list; detaching takes the state and the
 * attachment away again. Collecting entry points sets a mark on each segment it visits, so unmark
 * has to run before the next collection. Attach, collect and unmark all recurse through the
 * dependencies, and the test must keep those free of cycles and alive.
 */
#pragma once

// A code segment without an image: it keeps attach states, marks and
// attachments in its own simple way and records the calls it gets, so
// processes and libraries are tested apart from image loading.

#include <map>
#include <memory>
#include <vector>

#include "kernel/codeseg.h"
#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro::test {

class fake_codeseg : public kernel::codeseg {
public:
    fake_codeseg(kernel_system *kern, const std::string &name, uid_triple uids, std::uint32_t entry,
        std::vector<std::uint32_t> exports = {}, std::vector<fake_codeseg *> dependencies = {})
        : codeseg(kern, name, create_info(uids))
        , entry(entry)
        , exports(std::move(exports))
        , dependencies(std::move(dependencies)) {}

    bool attach(kernel::process *pr, bool) override {
        // Counted before the check for an earlier attach, so repeated and refused calls show up
        // too.
        attach_calls++;
        if (states.count(pr)) {
            return false;
        }
        for (fake_codeseg *dep : dependencies) {
            dep->attach(pr, false);
        }
        states[pr] = kernel::attach_state_initialised;
        auto &entry_of = attachments[pr];
        entry_of = std::make_unique<kernel::attached_info>();
        entry_of->seg = this;
        entry_of->pr = pr;
        pr->get_attached_codesegs().push_back(entry_of->process_link);
        return true;
    }
    int attach_state(kernel::process *pr) override {
        auto it = states.find(pr);
        return it == states.end() ? kernel::attach_state_none : it->second;
    }
    // Adds its own entry before those of its dependencies. The mark makes a segment shared by two
    // others contribute once, and an entry of 0 means there is none to add.
    void get_entry_points(kernel::process *pr, std::vector<std::uint32_t> &points, bool, bool) override {
        if (marked) {
            return;
        }
        marked = true;
        if (entry) {
            points.push_back(entry);
        }
        for (fake_codeseg *dep : dependencies) {
            // Dependencies attached before this attach have nothing to initialise.
            if (!dep->attached_before.count(pr)) {
                dep->get_entry_points(pr, points, true, true);
            }
        }
    }
    // The call is recorded even when nothing was attached; the result tells whether there was an
    // attachment to remove.
    bool detach(kernel::process *pr, bool immediate) override {
        detaches.push_back({pr, immediate});
        states.erase(pr);
        return attachments.erase(pr) != 0;
    }
    std::uint32_t get_code_run_addr(kernel::process *, std::uint8_t **) override { return 0x10000000; }
    std::uint32_t get_entry_point(kernel::process *) override { return entry; }
    kernel::process *get_primary_process() override { return nullptr; }
    bool mark_initialised(kernel::process *pr) override { return states.count(pr) != 0; }
    // Ordinals start at 1: with two exports, 1 and 2 give an address, while 0 and 3 give 0.
    std::uint32_t lookup(kernel::process *, std::uint32_t ordinal) override {
        return ordinal >= 1 && ordinal <= exports.size() ? exports[ordinal - 1] : 0;
    }
    void queue_detach_for_thread(kernel::thread *thr) override {
        auto it = attachments.find(thr->owning_process());
        if (it != attachments.end()) {
            thr->get_detach_queue().push_back(it->second->thread_link);
        }
    }
    void unmark() override {
        marked = false;
        for (fake_codeseg *dep : dependencies) {
            dep->unmark();
        }
    }

    // Marks the segment as attached to the process before the test's attach.
    void pre_attach(kernel::process *pr) {
        attach(pr, false);
        attached_before[pr] = true;
    }

    struct detach_call {
        kernel::process *pr;
        bool immediate;
    };

    // Static because the constructor calls it for the base class, before this class's own members
    // exist.
    static kernel::codeseg_create_info create_info(uid_triple uids) {
        kernel::codeseg_create_info info;
        info.full_path = common::guest_path(u"Z:\\sys\\bin\\fake.dll");
        std::tie(info.uids[0], info.uids[1], info.uids[2]) = uids;
        return info;
    }

    std::uint32_t entry;
    std::vector<std::uint32_t> exports;
    std::vector<fake_codeseg *> dependencies;
    std::map<kernel::process *, int> states;
    std::map<kernel::process *, std::unique_ptr<kernel::attached_info>> attachments;
    std::map<kernel::process *, bool> attached_before;
    std::vector<detach_call> detaches;
    bool marked = false;
    int attach_calls = 0;
};

}  // namespace ulmaro::test

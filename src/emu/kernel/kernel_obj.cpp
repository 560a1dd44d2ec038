/*
 * Keeps the name, owner and open count that kernel objects share. An owned object holds one open
 * on its owner until destroy gives it back, so releasing a child's last open can in turn destroy
 * its owner. Names pass through the kernel's index, and two separate paths, serialize and
 * do_state, save the fields.
 */
#include "kernel/kernel_obj.h"

#include "common/chunkyseri.h"
#include "kernel/kernel.h"

namespace ulmaro::kernel {

kernel_obj::kernel_obj(kernel_system *kern, const std::string &name, kernel_obj *owner, access_type access)
    : owner(owner)
    , kern(kern)
    , access(access)
    , uid(kern->next_uid())
    , obj_name(name) {
    // object_name_of returns a view into obj_name itself, so it is copied to a new string before
    // being assigned back.
    obj_name = std::string(object_name_of(obj_name));
    if (owner) {
        owner->add_ref();
    }
}

kernel_obj::~kernel_obj() = default;

int kernel_obj::destroy() {
    if (owner) {
        owner->release_ref();
    }
    return 0;
}

void kernel_obj::attach_to_process(process *) {}

std::string kernel_obj::name() const {
    return obj_name;
}

void kernel_obj::add_ref() {
    access_count++;
}

bool kernel_obj::release_ref() {
    if (kern->is_shutting_down()) {
        return false;
    }
    if (--access_count == 0) {
        return kern->destroy(this);
    }
    return false;
}

void kernel_obj::rename(const std::string &new_name) {
    // The old entry must go while obj_name still holds the old name.
    kern->unindex_name(this);
    obj_name = new_name;
    kern->index_name(this);
}

void kernel_obj::serialize(common::chunkyseri &seri) {
    const common::chunkyseri_section section = seri.section("KernelObject", 1, 1);
    if (section.version <= 0) {
        return;
    }
    std::string name = obj_name;
    seri.absorb_string(name);
    if (seri.mode == common::chunkyseri_mode::reading) {
        // Goes through rename so that the index follows the loaded name.
        rename(name);
    }
    seri.absorb(uid);
    seri.absorb(obj_type);
    seri.absorb(access);
    seri.absorb(access_count);
}

void kernel_obj::do_state(state_archive &archive) {
    archive.value(obj_name);
    archive.raw(owner);
    archive.raw(access);
    archive.raw(access_count);
}

void kernel_obj::collect_snapshot_values(std::vector<std::uint64_t> &) {}

void kernel_obj::qualified_name(std::string &out) const {
    if (owner && access != global_access) {
        owner->qualified_name(out);
        out += "::";
    }
    out += name();
}

}  // namespace ulmaro::kernel

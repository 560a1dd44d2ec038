#include "utils/ref_count_object.h"

namespace ulmaro::epoc {

void ref_count_object::release() {
    count--;
    if (count == 0 && owner) {
        owner->remove(this);
    }
}

void ref_count_object::snapshot_state(kernel::state_archive &) {}

void ref_count_object::free_resources() {}

void ref_count_object::forget_resources() {}

} // namespace ulmaro::epoc

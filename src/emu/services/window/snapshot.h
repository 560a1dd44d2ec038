#pragma once

// The check that a window server snapshot stream to be loaded holds what a save of the same
// objects would hold.

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

// Whether `archive`, from its read positions on, holds what `layout` (a save of the objects
// about to be loaded) holds: at least as many bytes, and values of the same types in the same
// order. A load that passes cannot stop half way; the archive itself is left untouched.
bool archive_holds_layout(const kernel::state_archive &archive, const kernel::state_archive &layout);

}  // namespace ulmaro::epoc

#pragma once

// Buffer contents, clears and draws of an OpenGL ES context. Buffer data, client index arrays
// and client vertex arrays are guest addresses read through the calling process: a range whose
// extent is known must be readable as a whole, an open one ends where readable memory ends.

#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

void glBufferData(system *sys, unsigned target, int size, ptr<const void> data, unsigned usage);
void glBufferSubData(system *sys, unsigned target, int offset, int size, ptr<const void> data);
void glClear(system *sys, unsigned mask);
void glDrawArrays(system *sys, unsigned mode, int first, int count);
// indices: a guest address, or an offset into the bound element array buffer.
void glDrawElements(system *sys, unsigned mode, int count, unsigned type, unsigned indices);

}  // namespace ulmaro::dispatch

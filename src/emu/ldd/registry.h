#pragma once

// The logical device drivers by name: the registry the kernel's LDD factory request callback
// looks driver names up in, built once when the program loads.

#include "kernel/kernel.h"

namespace ulmaro::ldd {

// The creator of the driver whose registry key is exactly the name (lower case, no extension);
// null when the name is not a key.
factory_instantiate_func get_factory_func(const char *name);

}  // namespace ulmaro::ldd

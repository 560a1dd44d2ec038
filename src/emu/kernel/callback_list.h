#pragma once

// The kernel's callback lists are the common ones, under their kernel names.

#include "common/callback_list.h"

namespace ulmaro::kernel {

using common::callback_list;
using common::function_callback_list;

}  // namespace ulmaro::kernel

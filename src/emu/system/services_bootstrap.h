#pragma once

// The server bootstrap as the system runs it when whoever made the system supplies no other.

#include "system/components.h"

namespace ulmaro {

// The bootstrap and its post-boot step over the factories of the servers that exist.
services_port default_services_port();

} // namespace ulmaro

#pragma once

// The host handlers of the executive calls by name. Every file of handlers
// has one registration function that adds its handlers here; the tables then
// take each call's handler by the name they list for the number.

#include <string_view>
#include <unordered_map>

#include "bridge/read_arg.h"

namespace ulmaro::hle {

class svc_registry {
public:
    void add(std::string_view name, bridged_call<kernel_system> handler);
    // The bridged handler of the name, or null while none is built.
    const bridged_call<kernel_system> *find(std::string_view name) const;
    const std::unordered_map<std::string_view, bridged_call<kernel_system>> &all() const { return handlers; }

private:
    std::unordered_map<std::string_view, bridged_call<kernel_system>> handlers;
};

// Every registered handler, filled on first use.
const svc_registry &svc_handlers();

}  // namespace ulmaro::hle

// Registers a handler under its own name, bridged.
#define ULMARO_REGISTER_SVC(registry, handler) (registry).add(#handler, ::ulmaro::hle::bridge(handler))

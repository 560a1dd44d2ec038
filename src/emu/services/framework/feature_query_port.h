#pragma once

// What host code asks of the feature manager server: whether the emulated phone has an optional
// feature. The server implements it; the guest call dispatcher asks it for the feature call of
// the replaced feature manager library.

#include <cstdint>

namespace ulmaro::service {

class feature_query_port {
public:
    virtual ~feature_query_port() = default;

    // Loads the server's feature registrations on first use, then looks the id up.
    virtual bool is_feature_supported(std::uint32_t feature_id) = 0;
};

} // namespace ulmaro::service

/*
 * Answers whether a feature UID is supported, from a sorted list of UIDs and a list of UID ranges.
 * Both are filled on the first question rather than at construction: ensure_loaded reads the
 * registration file, adds the built-in UIDs, sorts the list and sets a flag so this happens once.
 * Guest requests and host calls then share the same lookup in answer, which depends on that sort.
 * The guest path differs only in how the UID arrives and the result is written back.
 */
#include "services/featmgr/featmgr.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/log.h"
#include "kernel/kernel.h"
#include "services/framework/ipc_context.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr const char16_t *registration_file = u"Z:\\private\\102744CA\\featreg.cfg";

// Read straight from the file's bytes, so field order and size must match the file; the feature
// records follow it, then the ranges.
struct featreg_header {
    char magic[4];
    std::uint32_t unused;
    std::uint32_t feature_count;
    std::uint32_t range_count;
};
static_assert(sizeof(featreg_header) == 16);

// Serves both tables: in the first it is a UID and a word that is nonzero when the feature is
// present, in the second the two ends of a range.
struct featreg_record {
    std::uint32_t first;
    std::uint32_t second;
};
static_assert(sizeof(featreg_record) == 8);

// The package the client passes from epoc95 on: the UID, then words the server ignores.
struct feature_package {
    std::uint32_t uid;
    std::uint32_t rest[3];
};
static_assert(sizeof(feature_package) == 16);

constexpr std::array<std::uint32_t, 7> always_supported = {10, 1145, 207, 410, 411, 1658, 1012};

struct language_feature {
    std::int32_t language;
    std::uint32_t uid;
};
constexpr std::array<language_feature, 4> language_features = {{{31, 1096}, {32, 1080}, {33, 1081}, {65, 180}}};

} // namespace

featmgr_server::featmgr_server(kernel_system *kern, system *sys)
    : server(kern, sys, nullptr, featmgr_server_name, true, false, share_global) {
    register_ipc_func(0, {[this](ipc_context &ctx) { feature_supported(ctx); }, "FeatMgr::FeatureSupported"});
}

// Appends to the lists without clearing or sorting them, so ensure_loaded must do the sorting
// before a lookup. When it returns false, nothing has been added.
bool featmgr_server::load_config(io_system *io) {
    std::unique_ptr<file> cfg = io ? io->open_path(common::guest_path(registration_file), read_mode | bin_mode)
                                   : nullptr;
    if (!cfg) {
        LOG_WARN(service_featmgr, "Feature registration config file not present!");
        return false;
    }
    featreg_header header{};
    if (cfg->read(&header, sizeof(header), 1) != sizeof(header) || std::memcmp(header.magic, "feat", 4) != 0) {
        return false;
    }
    // A file shorter than its counts say ends the reading: the records present count.
    featreg_record record{};
    for (std::uint32_t i = 0; i < header.feature_count; i++) {
        if (cfg->read(&record, sizeof(record), 1) != sizeof(record)) {
            LOG_WARN(service_featmgr, "Feature registration file ends after {} of {} feature records", i,
                header.feature_count);
            return true;
        }
        // A record with a zero second word is skipped, not kept as a refusal: a range that covers
        // its UID still gives a yes.
        if (record.second != 0) {
            features.push_back(record.first);
        }
    }
    for (std::uint32_t i = 0; i < header.range_count; i++) {
        if (cfg->read(&record, sizeof(record), 1) != sizeof(record)) {
            LOG_WARN(service_featmgr, "Feature registration file ends after {} of {} default-supported ranges", i,
                header.range_count);
            return true;
        }
        ranges.emplace_back(record.first, record.second);
    }
    return true;
}

void featmgr_server::add_builtin_features() {
    features.insert(features.end(), always_supported.begin(), always_supported.end());
    io_system *io = kern->get_io_system();
    if (io && io->path_exists(common::guest_path(u"z:\\sys\\bin\\npflashlite.dll"))) {
        features.push_back(1146);
    }
    if (io && io->path_exists(common::guest_path(u"z:\\sys\\bin\\libopenvg.dll"))) {
        features.push_back(77);
    }
    // At most one row matches, as the languages in the table differ: language 31 adds UID 1096,
    // and a language outside the table adds nothing.
    const std::int32_t language = kern->get_system_language();
    for (const language_feature &row : language_features) {
        if (row.language == language) {
            features.push_back(row.uid);
        }
    }
}

void featmgr_server::ensure_loaded() {
    if (loaded) {
        return;
    }
    // A failed load isn't fatal: the built-in features still get added, and the flag set below
    // means the file isn't tried again.
    if (!load_config(kern->get_io_system())) {
        LOG_ERROR(service_featmgr, "Error loading feature manager server config!");
    }
    add_builtin_features();
    // The binary search in answer needs this order, so it has to follow both steps that append.
    std::sort(features.begin(), features.end());
    loaded = true;
}

bool featmgr_server::answer(std::uint32_t uid) const {
    if (std::binary_search(features.begin(), features.end(), uid)) {
        return true;
    }
    // Both ends count: a range of 100 to 200 covers 100 and 200 but not 201. One whose first value
    // exceeds its second matches nothing.
    return std::any_of(ranges.begin(), ranges.end(),
        [uid](const auto &range) { return range.first <= uid && uid <= range.second; });
}

bool featmgr_server::is_feature_supported(std::uint32_t uid) {
    ensure_loaded();
    return answer(uid);
}

void featmgr_server::feature_supported(ipc_context &ctx) {
    ensure_loaded();
    std::uint32_t uid = 0;
    // Up to epoc94 the UID is the argument itself, and a missing one is looked up as 0. Later
    // versions pass a descriptor, and one that yields no package completes with -6 before any
    // lookup.
    if (kern->get_epoc_version() <= epoc94) {
        uid = ctx.get_argument_value<std::uint32_t>(0).value_or(0);
    } else {
        const std::optional<feature_package> package = ctx.get_argument_data_from_descriptor<feature_package>(0);
        if (!package) {
            ctx.complete(-6);
            return;
        }
        uid = package->uid;
    }
    const std::uint32_t result = answer(uid) ? 1 : 0;
    // An answer the guest cannot receive is not a success.
    ctx.complete(ctx.write_data_to_descriptor_argument(1, result) ? 0 : -6);
}

} // namespace ulmaro::service

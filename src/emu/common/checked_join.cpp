#include "common/checked_join.h"

#include <stdexcept>
#include <string>

#include "common/cvt.h"
#include "common/log.h"

namespace ulmaro::common {

namespace {

template <typename C> bool contained(std::basic_string_view<C> name) {
    if (name.empty()) {
        return true;
    }
    const auto is_sep = [](C c) { return c == C('/') || c == C('\\'); };
    if (is_sep(name[0]) || (name.size() >= 2 && name[1] == C(':'))) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_sep(name[end])) {
            if (name[end] == C(0)) {
                return false;
            }
            end++;
        }
        if (end - start == 2 && name[start] == C('.') && name[start + 1] == C('.')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool is_contained_name(std::string_view name) {
    return contained(name);
}

bool is_contained_name(std::u16string_view name) {
    return contained(name);
}

std::optional<host_path> checked_join(const host_path &root, std::string_view name) {
    if (!contained(name)) {
        LOG_ERROR(common, "Refusing a name that leaves its root folder: {}", std::string(name).c_str());
        return std::nullopt;
    }
    return root / host_path(name);
}

std::optional<host_path> checked_join(const host_path &root, std::u16string_view name) {
    std::string utf8;
    try {
        utf8 = utf16_to_utf8(std::u16string(name));
    } catch (const std::range_error &) {
        LOG_ERROR(common, "Refusing a name that is not valid UTF-16 under {}", root.string());
        return std::nullopt;
    }
    // The converted text is checked: the conversion drops a final lone surrogate, which could
    // otherwise turn ".." followed by a high surrogate into "..".
    if (!contained(std::string_view(utf8))) {
        LOG_ERROR(common, "Refusing a name that leaves its root folder: {}", utf8.c_str());
        return std::nullopt;
    }
    return root / host_path(std::move(utf8));
}

} // namespace ulmaro::common

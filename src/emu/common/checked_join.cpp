#include "common/checked_join.h"

#include <stdexcept>
#include <string>

#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"

namespace ulmaro::common {

namespace {

template <typename C> bool is_sep(C c) {
    return c == C('/') || c == C('\\');
}

// No NUL and no ".." component.
template <typename C> bool components_contained(std::basic_string_view<C> name) {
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

template <typename C> bool contained(std::basic_string_view<C> name) {
    if (name.empty()) {
        return true;
    }
    if (is_sep(name[0]) || (name.size() >= 2 && name[1] == C(':'))) {
        return false;
    }
    return components_contained(name);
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
    // Every unit converts, or the name is refused: a dropped unpaired surrogate would name
    // another file ("a.txt" for "a.txt" and U+D800) or turn ".." and a surrogate into "..".
    const std::optional<std::string> utf8 = utf16_to_utf8_lossless(name);
    if (!utf8) {
        LOG_ERROR(common, "Refusing a name that is not valid UTF-16 under {}", root.string());
        return std::nullopt;
    }
    return checked_join(root, std::string_view(*utf8));
}

std::optional<host_path> checked_map_guest_path_to_host(const host_path &root, const guest_path &path) {
    const std::optional<std::string> utf8 = utf16_to_utf8_lossless(path.text());
    if (!utf8) {
        LOG_ERROR(common, "Refusing a guest path that is not valid UTF-16 under {}", root.string());
        return std::nullopt;
    }
    if (!path.root_name().empty() || !components_contained(std::string_view(*utf8))) {
        LOG_ERROR(common, "Refusing a guest path that leaves its drive folder: {}", utf8->c_str());
        return std::nullopt;
    }
    return map_guest_path_to_host(root, path);
}

} // namespace ulmaro::common

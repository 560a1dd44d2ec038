#include "config/host_address.h"

#include "common/ip_address.h"
#include "common/strings.h"

#include <algorithm>

namespace ulmaro::config {

namespace {

bool is_trimmed_char(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::uint16_t> parse_port(const std::string &text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::string normalize_host_name(std::string name) {
    const auto first = std::find_if_not(name.begin(), name.end(), is_trimmed_char);
    const auto last = std::find_if_not(name.rbegin(), name.rend(), is_trimmed_char).base();
    if (first >= last) {
        return {};
    }
    std::string trimmed(first, last);
    if (trimmed.back() == '.') {
        trimmed.pop_back();
    }
    return common::lowercase_string(std::move(trimmed));
}

bool is_valid_hostname(const std::string &text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::size_t label = 0;
    for (const char c : text) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        if (!is_label_char(c) || ++label > 63) {
            return false;
        }
    }
    return label != 0;
}

bool is_valid_host_pattern(const std::string &text) {
    if (is_valid_hostname(text)) {
        return true;
    }
    return text.size() >= 2 && text.compare(0, 2, "*.") == 0 && is_valid_hostname(text.substr(2));
}

std::optional<host_address> parse_host_address(const std::string &text) {
    const std::string t = normalize_host_name(text);
    if (t.empty() || t.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::string host;
    std::string port;
    if (t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close == std::string::npos || close <= 1 || close + 1 >= t.size() || t[close + 1] != ':') {
            return std::nullopt;
        }
        host = t.substr(1, close - 1);
        port = t.substr(close + 2);
    } else if (!common::is_ip_address(t)) {
        const std::size_t colon = t.rfind(':');
        if (colon != std::string::npos) {
            host = t.substr(0, colon);
            port = t.substr(colon + 1);
        } else {
            host = t;
        }
    } else {
        host = t;
    }

    host_address result;
    if (!port.empty()) {
        const auto number = parse_port(port);
        if (!number) {
            return std::nullopt;
        }
        result.port = *number;
        result.has_port = true;
    } else if (host != t) {
        return std::nullopt;
    }

    const bool named = is_valid_hostname(host) &&
                       std::any_of(host.begin(), host.end(), [](char c) { return c != '.' && (c < '0' || c > '9'); });
    if (!common::is_ip_address(host) && !named) {
        return std::nullopt;
    }
    result.host = std::move(host);
    return result;
}

bool is_host_address(const std::string &text) {
    return parse_host_address(text).has_value();
}

std::optional<host_address> find_host_in(const std::map<std::string, std::string> &hosts, const std::string &name) {
    const std::string wanted = normalize_host_name(name);
    const std::string *best_value = nullptr;
    std::size_t best_length = 0;
    for (const auto &[key, value] : hosts) {
        const std::string k = normalize_host_name(key);
        if (k == wanted) {
            return parse_host_address(value);
        }
        if (k.size() >= 2 && k.compare(0, 2, "*.") == 0) {
            const std::string_view suffix = std::string_view(k).substr(1);
            if (suffix.size() < wanted.size() && std::string_view(wanted).ends_with(suffix) &&
                (!best_value || k.size() > best_length)) {
                best_value = &value;
                best_length = k.size();
            }
        }
    }
    if (!best_value) {
        return std::nullopt;
    }
    return parse_host_address(*best_value);
}

} // namespace ulmaro::config

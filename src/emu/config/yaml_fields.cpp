/*
 * Reads typed settings out of a parsed YAML map and writes them through an emitter. Single values
 * come from scalar_of, are converted apart from the member and then stored, with the fallback
 * taking their place when a step fails or throws. Maps are read whole or not at all. On the
 * writing side, string values and the keys of string maps pass through emit_text, which decides on
 * quoting.
 */
#include "config/yaml_fields.h"

#include <algorithm>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

namespace ulmaro::config {

namespace {

// The scalar value of a top-level key, or an invalid node.
YAML::Node scalar_of(const YAML::Node &doc, const char *key) {
    if (!doc.IsMap()) {
        return YAML::Node(YAML::NodeType::Undefined);
    }
    // A missing key gives an invalid node whose IsScalar throws YAML::InvalidNode, so callers keep
    // this call inside their try block. A key with nothing after it holds null, which is not a
    // scalar.
    const YAML::Node value = doc[key];
    return value.IsScalar() ? value : YAML::Node(YAML::NodeType::Undefined);
}

template <typename T> void get_converted(const YAML::Node &doc, const char *key, T &member, const T &fallback) {
    try {
        const YAML::Node value = scalar_of(doc, key);
        // Decoding into a local leaves member intact on failure, so member and fallback may be the
        // same string. As int32, 3000000000 does not fit and gives the fallback; as uint32 it is
        // accepted.
        T converted{};
        if (value.IsDefined() && YAML::convert<T>::decode(value, converted)) {
            member = std::move(converted);
            return;
        }
    } catch (const YAML::Exception &) {
    }
    member = fallback;
}

} // namespace

void get_yaml_bool(const YAML::Node &doc, const char *key, bool &member, bool fallback) {
    get_converted(doc, key, member, fallback);
}

void get_yaml_int(const YAML::Node &doc, const char *key, std::int32_t &member, std::int32_t fallback) {
    get_converted(doc, key, member, fallback);
}

void get_yaml_uint(const YAML::Node &doc, const char *key, std::uint32_t &member, std::uint32_t fallback) {
    get_converted(doc, key, member, fallback);
}

void get_yaml_string(const YAML::Node &doc, const char *key, std::string &member, const std::string &fallback) {
    get_converted(doc, key, member, fallback);
}

void get_yaml_path(const YAML::Node &doc, const char *key, common::host_path &member,
                   const common::host_path &fallback) {
    try {
        const YAML::Node value = scalar_of(doc, key);
        if (value.IsDefined()) {
            member = common::host_path(value.Scalar());
            return;
        }
    } catch (const YAML::Exception &) {
    } catch (const std::invalid_argument &) {
        // A path holding NUL is refused.
    }
    member = fallback;
}

void get_yaml_map(const YAML::Node &doc, const char *key, string_map &member, const string_map &fallback) {
    try {
        if (doc.IsMap()) {
            const YAML::Node value = doc[key];
            if (value.IsMap()) {
                // Collected apart from member, so one bad entry discards all: {a: 1, b: [2]} gives
                // the fallback, not {a: 1}. An empty map is valid and empties the member.
                string_map read;
                bool all_scalars = true;
                for (const auto &entry : value) {
                    if (!entry.first.IsScalar() || !entry.second.IsScalar()) {
                        all_scalars = false;
                        break;
                    }
                    read[entry.first.Scalar()] = entry.second.Scalar();
                }
                if (all_scalars) {
                    member = std::move(read);
                    return;
                }
            }
        }
    } catch (const YAML::Exception &) {
    }
    member = fallback;
}

void emit_text(YAML::Emitter &out, const std::string &value) {
    const bool has_control = std::any_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (has_control) {
        // Applies to the next scalar only, so it must come right before the value.
        out << YAML::DoubleQuoted;
    }
    out << value;
}

void emit_bool(YAML::Emitter &out, const char *key, bool value) {
    out << YAML::Key << key << YAML::Value << value;
}

void emit_int(YAML::Emitter &out, const char *key, std::int32_t value) {
    out << YAML::Key << key << YAML::Value << value;
}

void emit_int(YAML::Emitter &out, const char *key, std::uint32_t value) {
    out << YAML::Key << key << YAML::Value << value;
}

void emit_string(YAML::Emitter &out, const char *key, const std::string &value) {
    out << YAML::Key << key << YAML::Value;
    emit_text(out, value);
}

// An empty map is written as {}, which get_yaml_map reads back as an empty map, not as the
// fallback.
void emit_string_map(YAML::Emitter &out, const char *key, const string_map &value) {
    out << YAML::Key << key << YAML::Value << YAML::BeginMap;
    for (const auto &[k, v] : value) {
        out << YAML::Key;
        emit_text(out, k);
        out << YAML::Value;
        emit_text(out, v);
    }
    out << YAML::EndMap;
}

} // namespace ulmaro::config

#pragma once

// Reading one top-level key of a parsed document into a member, and writing one key.
// A reader gives the member the fallback when the key is absent, its value is not a scalar
// (or, for maps, not a map of scalars), the value does not convert, or the document is not a
// map; no error escapes.

#include "common/path.h"

#include <cstdint>
#include <map>
#include <string>

namespace YAML {
class Emitter;
class Node;
} // namespace YAML

namespace ulmaro::config {

using string_map = std::map<std::string, std::string>;

void get_yaml_bool(const YAML::Node &doc, const char *key, bool &member, bool fallback);
void get_yaml_int(const YAML::Node &doc, const char *key, std::int32_t &member, std::int32_t fallback);
void get_yaml_uint(const YAML::Node &doc, const char *key, std::uint32_t &member, std::uint32_t fallback);
void get_yaml_string(const YAML::Node &doc, const char *key, std::string &member, const std::string &fallback);
void get_yaml_path(const YAML::Node &doc, const char *key, common::host_path &member,
                   const common::host_path &fallback);
void get_yaml_map(const YAML::Node &doc, const char *key, string_map &member, const string_map &fallback);

// Writes a text as a scalar that reads back as the same text. yaml-cpp writes a text with control
// characters unquoted, and a carriage return before a line break then reads back as part of that
// break: such a text is written in double quotes, where they are escaped.
void emit_text(YAML::Emitter &out, const std::string &value);

void emit_bool(YAML::Emitter &out, const char *key, bool value);
void emit_int(YAML::Emitter &out, const char *key, std::int32_t value);
void emit_int(YAML::Emitter &out, const char *key, std::uint32_t value);
void emit_string(YAML::Emitter &out, const char *key, const std::string &value);
void emit_string_map(YAML::Emitter &out, const char *key, const string_map &value);

} // namespace ulmaro::config

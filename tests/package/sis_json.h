#pragma once

// Pieces of the package generator's JSON descriptions (see tests/loader/make_sis.py), so that a
// test reads as the package it installs.

#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::test::sis_json {

// A JSON string of the text (UTF-8 passes as it is).
inline std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\0') {
            out += "\\u0000";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

inline std::string list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); i++) {
        out += (i ? ", " : "") + items[i];
    }
    return out + "]";
}

inline std::string text(const std::string &content) {
    return R"({"text": )" + quoted(content) + "}";
}

// A file description; more adds members ("operation", "compress", ...).
inline std::string install_file(const std::string &target, const std::string &data, const std::string &more = "") {
    return R"({"target": )" + quoted(target) + R"(, "data": )" + data + (more.empty() ? "" : ", " + more) + "}";
}

inline std::string block(const std::vector<std::string> &files, const std::vector<std::string> &ifs = {},
    const std::vector<std::string> &controllers = {}) {
    return R"({"files": )" + list(files) + R"(, "ifs": )" + list(ifs) + R"(, "controllers": )" + list(controllers) + "}";
}

// An if block: its condition, its block and its else-if pairs of condition and block.
inline std::string if_block(const std::string &condition, const std::string &then,
    const std::vector<std::pair<std::string, std::string>> &else_ifs = {}) {
    std::vector<std::string> others;
    for (const auto &[expr, body] : else_ifs) {
        others.push_back(R"({"expr": )" + expr + R"(, "block": )" + body + "}");
    }
    return R"({"expr": )" + condition + R"(, "block": )" + then + R"(, "else_ifs": )" + list(others) + "}";
}

// Condition nodes.
inline std::string number(std::int32_t value) {
    return R"({"op": 16, "int": )" + std::to_string(value) + "}";
}
inline std::string variable(std::int32_t attribute) {
    return R"({"op": 15, "int": )" + std::to_string(attribute) + "}";
}
inline std::string equal(const std::string &left, const std::string &right) {
    return R"({"op": 1, "left": )" + left + R"(, "right": )" + right + "}";
}

// A controller; more adds members ("languages", "install_type", ...).
inline std::string controller(std::uint32_t uid, const std::string &name, const std::string &install,
    const std::string &more = "") {
    return R"({"uid": )" + std::to_string(uid) + R"(, "names": [)" + quoted(name) + R"(], "vendor": "Vendor", )"
        + (more.empty() ? "" : more + ", ") + R"("install": )" + install + "}";
}

inline std::string sisx(const std::string &main_controller) {
    return R"({"controller": )" + main_controller + "}";
}

// An older-format package; more adds members ("languages", "names", "options", ...).
inline std::string old_package(std::uint32_t uid, const std::string &records, const std::string &more = "") {
    return R"({"format": "old", "uid": )" + std::to_string(uid) + ", " + (more.empty() ? "" : more + ", ")
        + R"("records": )" + records + "}";
}

inline std::string old_file(const std::string &destination, const std::string &data, const std::string &more = "") {
    return R"({"file": {"destination": )" + quoted(destination) + R"(, "data": )" + data + (more.empty() ? "" : ", " + more)
        + "}}";
}

// A conditional record of the older format.
inline std::string old_if(const std::string &condition, const std::vector<std::string> &then,
    const std::vector<std::string> &otherwise = {}) {
    return R"({"if": )" + condition + R"(, "then": )" + list(then) + R"(, "else": )" + list(otherwise) + "}";
}

} // namespace ulmaro::test::sis_json

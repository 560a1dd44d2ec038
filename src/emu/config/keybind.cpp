#include "config/keybind.h"

#include "common/host_fs.h"
#include "config/yaml_fields.h"
#include "config/yaml_file.h"

#include <yaml-cpp/yaml.h>

namespace ulmaro::config {

namespace {

bool has_keycode(const std::string &type) {
    return type == "key" || type == "mouse";
}

std::string scalar_text(const YAML::Node &node) {
    if (!node.IsScalar()) {
        throw YAML::RepresentationException(node.Mark(), "not a scalar");
    }
    return node.Scalar();
}

keybind read_keybind(const YAML::Node &element) {
    keybind bind;
    bind.target = element["target"].as<std::uint32_t>();
    const YAML::Node source = element["source"];
    bind.source.type = scalar_text(source["type"]);
    if (has_keycode(bind.source.type)) {
        bind.source.data.keycode = source["data"]["keycode"].as<std::uint32_t>();
    } else if (bind.source.type == "controller") {
        bind.source.data.button.controller_id = source["data"]["controller_id"].as<std::int32_t>();
        bind.source.data.button.button_id = source["data"]["button_id"].as<std::int32_t>();
    }
    return bind;
}

} // namespace

void load_keybind_profile(std::vector<keybind> &list, const common::host_path &path) {
    const auto text = common::read_whole_file(path, common::max_text_file_bytes);
    if (!text) {
        return;
    }
    YAML::Node document;
    try {
        document = YAML::Load(*text);
    } catch (const YAML::Exception &) {
        return;
    }
    list.clear();
    if (!document.IsSequence()) {
        return;
    }
    for (const YAML::Node &element : document) {
        try {
            list.push_back(read_keybind(element));
        } catch (const YAML::Exception &) {
            // A binding with a missing or unconvertible field is skipped; the others still load.
        }
    }
}

void emit_keybind(YAML::Emitter &out, const keybind &bind) {
    out << YAML::BeginMap;
    out << YAML::Key << "source" << YAML::Value << YAML::BeginMap;
    emit_string(out, "type", bind.source.type);
    out << YAML::Key << "data" << YAML::Value;
    if (has_keycode(bind.source.type)) {
        out << YAML::BeginMap << YAML::Key << "keycode" << YAML::Value << bind.source.data.keycode << YAML::EndMap;
    } else if (bind.source.type == "controller") {
        out << YAML::BeginMap;
        out << YAML::Key << "controller_id" << YAML::Value << bind.source.data.button.controller_id;
        out << YAML::Key << "button_id" << YAML::Value << bind.source.data.button.button_id;
        out << YAML::EndMap;
    } else {
        out << "error";
    }
    out << YAML::EndMap;
    out << YAML::Key << "target" << YAML::Value << bind.target;
    out << YAML::EndMap;
}

void save_keybind_profile(const std::vector<keybind> &list, const common::host_path &path) {
    YAML::Emitter out;
    out << YAML::BeginSeq;
    for (const keybind &bind : list) {
        emit_keybind(out, bind);
    }
    out << YAML::EndSeq;
    write_whole_file(path, out.c_str());
}

} // namespace ulmaro::config

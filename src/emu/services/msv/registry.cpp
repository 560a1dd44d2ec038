#include "services/msv/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/log.h"
#include "loader/rsc.h"
#include "utils/externalize.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc::msv {

mtm_registry::mtm_registry(io_system &io)
    : io_(io)
    , file_path_(u"C:\\private\\1000484b\\Mtm Registry v2") {}

std::vector<std::string> read_registry_records(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::string> records;
    std::uint64_t at = 0;
    while (bytes.size() - at >= 8) {
        std::uint64_t length = 0;
        std::memcpy(&length, bytes.data() + at, 8);
        at += 8;
        // A record longer than the rest of the file ends the list; the records before it stay.
        if (length > bytes.size() - at) {
            LOG_ERROR(service_msv, "MTM registry file record of {} bytes passes its end", length);
            break;
        }
        records.emplace_back(reinterpret_cast<const char *>(bytes.data() + at), static_cast<std::size_t>(length));
        at += length;
    }
    return records;
}

void mtm_registry::load() {
    std::unique_ptr<file> source = io_.open_path(file_path_, read_mode | bin_mode);
    if (!source) {
        LOG_TRACE(service_msv, "MTM registry file not yet present");
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source->size()));
    const std::uint64_t read =
        bytes.empty() ? 0 : source->read(bytes.data(), 1, static_cast<std::int32_t>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(read, bytes.size())));
    source->close();
    source.reset();
    // Every record is read before any is installed: each installation saves the file again.
    std::vector<common::guest_path> listed;
    for (const std::string &text : read_registry_records(bytes)) {
        try {
            listed.emplace_back(text);
        } catch (const std::exception &) {
            LOG_ERROR(service_msv, "MTM registry file lists a path that is not valid");
        }
    }
    for (const common::guest_path &path : listed) {
        install_group(path);
    }
}

void mtm_registry::save() {
    const common::guest_path folder = file_path_.file_directory();
    if (!io_.path_exists(folder)) {
        io_.make_dirs(folder);
    }
    // Written beside the file and renamed over it: a save that fails keeps the groups installed
    // before it.
    const bool saved = replace_guest_file(io_, file_path_, [&](file &out) {
        for (const common::guest_path &path : installed_paths_) {
            const std::string text = common::utf16_to_utf8_replacing(path.text());
            const std::uint64_t length = text.size();
            if (out.write(&length, 8, 1) != 8 ||
                (length && out.write(text.data(), 1, static_cast<std::int32_t>(length)) != length)) {
                return false;
            }
        }
        return true;
    });
    if (!saved) {
        LOG_ERROR(service_msv, "The MTM registry can't be saved to {}", file_path_.string());
    }
}

bool mtm_registry::install_group(const common::guest_path &path) {
    if (std::find(installed_paths_.begin(), installed_paths_.end(), path) != installed_paths_.end()) {
        return false;
    }
    const std::u16string extension = path.extension().text();
    if (extension.size() < 2 || (extension[1] != u'r' && extension[1] != u'R')) {
        LOG_ERROR(service_msv, "Unable to install MTM group due to unrecognised file {}", path.string());
        return false;
    }
    if (!parse_group(path)) {
        LOG_ERROR(service_msv, "Unable to install MTM group due to file being corrupted {}", path.string());
        return false;
    }
    add_installed_path(path);
    return true;
}

mtm_group read_mtm_group(std::vector<std::uint8_t> first, std::vector<std::uint8_t> second,
    std::uint32_t group_index, const std::string &source) {
    mtm_group group;
    common::chunkyseri seri(first.data(), first.size(), common::chunkyseri_mode::reading);
    seri.absorb(group.mtm_uid);
    seri.absorb(group.technology_type_uid);
    std::uint16_t count = 0;
    seri.absorb(count);
    // Fields past the end read as zero; components are not made up once the resource ends.
    for (std::uint16_t i = 0; i < count && !seri.failed; i++) {
        mtm_component component;
        component.group_index = group_index;
        absorb_des_string(seri, component.name);
        seri.absorb(component.component_uid);
        seri.absorb(component.specific_uid);
        for (std::uint16_t &word : component.words) {
            seri.absorb(word);
        }
        if (component.specific_uid == mtm_file_component_uid) {
            std::u16string file_name;
            absorb_des_string(seri, file_name);
            if (!file_name.empty()) {
                try {
                    component.file_path = common::guest_path(file_name);
                } catch (const std::exception &) {
                    LOG_ERROR(service_msv, "MTM group {} names a file that is not valid", source);
                }
            }
        }
        group.components.push_back(std::move(component));
    }
    if (!second.empty()) {
        group.capabilities_present = 1;
        common::chunkyseri caps(second.data(), second.size(), common::chunkyseri_mode::reading);
        caps.absorb(group.capability1);
        caps.absorb(group.capability2);
    }
    return group;
}

bool mtm_registry::parse_group(const common::guest_path &path) {
    std::unique_ptr<file> source = io_.open_path(path, read_mode | bin_mode);
    if (!source) {
        return false;
    }
    ro_file_stream stream(*source);
    loader::rsc_file resources(stream);
    const std::uint32_t group_index = static_cast<std::uint32_t>(groups_.size());
    mtm_group group = read_mtm_group(resources.read(1), resources.read(2), group_index, path.string());
    for (std::size_t i = 0; i < group.components.size(); i++) {
        components_[group.components[i].component_uid].emplace_back(group_index, static_cast<std::uint32_t>(i));
    }
    groups_.push_back(std::move(group));
    return true;
}

void mtm_registry::add_installed_path(const common::guest_path &path) {
    installed_paths_.push_back(path);
    save();
}

mtm_component *mtm_registry::query_mtm_component(std::uint32_t uid1, std::uint32_t uid2, std::uint32_t uid3) {
    if (uid1 != mtm_dll_uid) {
        LOG_ERROR(service_msv, "UID1 is not DLL magic (real value: 0x{:X})", uid1);
        return nullptr;
    }
    const auto list = components_.find(uid2);
    if (list == components_.end()) {
        return nullptr;
    }
    for (const auto &at : list->second) {
        mtm_component &component = component_at(at);
        if (component.specific_uid == uid3) {
            return &component;
        }
    }
    return nullptr;
}

std::optional<std::pair<mtm_group *, std::uint32_t>> mtm_registry::find_group(std::uint32_t mtm_uid) {
    for (std::size_t i = 0; i < groups_.size(); i++) {
        if (groups_[i].mtm_uid == mtm_uid) {
            return std::make_pair(&groups_[i], static_cast<std::uint32_t>(i));
        }
    }
    return std::nullopt;
}

const std::vector<std::pair<std::uint32_t, std::uint32_t>> &mtm_registry::get_components(std::uint32_t component_uid) {
    return components_[component_uid];
}

void write_mtm_components(common::chunkyseri &seri, mtm_registry &registry, std::uint32_t component_uid,
    epocver version) {
    const auto &list = registry.get_components(component_uid);
    const bool eka2 = version >= 7;
    std::uint32_t count = static_cast<std::uint32_t>(list.size());
    seri.absorb(count);
    for (const auto &at : list) {
        mtm_component &component = registry.component_at(at);
        mtm_group &group = registry.groups()[at.first];
        seri.absorb(group.mtm_uid);
        seri.absorb(group.technology_type_uid);
        if (!eka2) {
            // A 16-bit buffer descriptor with room for 50 units; names are cut to fit.
            constexpr std::uint32_t room = 50;
            std::u16string name = component.name.substr(0, room);
            std::uint32_t header = 0x30000000 + static_cast<std::uint32_t>(name.size());
            std::uint32_t capacity = room;
            seri.absorb(header);
            seri.absorb(capacity);
            seri.absorb_impl(name.data(), name.size() * 2);
            seri.absorb_impl(nullptr, (room - name.size()) * 2);
        } else {
            absorb_des_string16(component.name, seri);
            seri.absorb(group.capability1);
            seri.absorb(group.capability2);
            seri.absorb(group.capabilities_present);
        }
        std::uint32_t dll_uid = mtm_dll_uid;
        seri.absorb(dll_uid);
        seri.absorb(component.component_uid);
        seri.absorb(component.specific_uid);
        std::uint32_t w1 = component.words[0];
        seri.absorb(w1);
        std::uint32_t packed = ((std::uint32_t{component.words[1]} << 16) & 0xFF0000) |
            ((std::uint32_t{component.words[2]} << 8) & 0xFFFF) | component.words[3];
        seri.absorb(packed);
        if (eka2 && component.specific_uid == mtm_file_component_uid) {
            std::u16string path = component.file_path.text();
            absorb_des_string16(path, seri);
        }
        if (version == epoc80 || version == epoc81a) {
            std::uint32_t caps[3] = {group.capability1, group.capability2, group.capabilities_present};
            for (std::uint32_t &value : caps) {
                seri.absorb(value);
            }
        }
    }
}

} // namespace ulmaro::epoc::msv

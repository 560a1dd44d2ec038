#include "services/bootstrap/server_bootstrap.h"
#include "services/window/fbs_bitmap_port.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "config/state.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/server.h"
#include "services/bootstrap/locale_records.h"
#include "services/accessory/accessory.h"
#include "services/alarm/alarm.h"
#include "services/applist/applist_server.h"
#include "services/audio/keysound/keysound_server.h"
#include "services/backup/backup.h"
#include "services/bluetooth/bt_server.h"
#include "services/camera/camera_server.h"
#include "services/audio/mmf/alf_streamer_server.h"
#include "services/audio/mmf/mmf_audio_server.h"
#include "services/audio/mmf/mmf_dev_server.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/comm/comm_server.h"
#include "services/comm/commsdat.h"
#include "services/domain/domain.h"
#include "services/etel/etel_server.h"
#include "services/fbs/fbs_server.h"
#include "services/featmgr/featmgr.h"
#include "services/fs/fs_server.h"
#include "services/goommonitor/goommonitor.h"
#include "services/host_launch/host_launch.h"
#include "services/hwrm/haptics/haptics_server.h"
#include "services/hwrm/hwrm.h"
#include "services/internet/browser_for_app_server.h"
#include "services/internet/connmonitor_server.h"
#include "services/internet/nifman_server.h"
#include "services/lbs/lbs.h"
#include "services/linnea/linnea.h"
#include "services/loader/loader_server.h"
#include "services/memorymanager/memorymanager.h"
#include "services/msv/msv_server.h"
#include "services/notifier/notifier_server.h"
#include "services/posix/posix_server.h"
#include "services/redir/redir.h"
#include "services/remcon/remcon.h"
#include "services/sa/sa_server.h"
#include "services/sensor/sensor.h"
#include "services/shutdown/shutdown.h"
#include "services/sisregistry/sisregistry_server.h"
#include "services/sms/mtm/sms_settings.h"
#include "services/socket/socket_server.h"
#include "services/sysagt/sysagt.h"
#include "services/timezone/timezone_server.h"
#include "services/ui/cap/coestorage.h"
#include "services/ui/cap/oom_app.h"
#include "services/ui/eikappui/eikappui_server.h"
#include "services/ui/skin/server.h"
#include "services/ui/icon/icon.h"
#include "services/ui/view/view_server.h"
#include "services/window/window_server.h"

namespace ulmaro::service {

namespace {

constexpr std::int32_t any_low = 0;
constexpr std::int32_t any_high = INT32_MAX;

constexpr server_row always(server_kind kind) {
    return {kind, any_low, any_high, false, false};
}
constexpr server_row only(server_kind kind, std::int32_t version) {
    return {kind, version, version, false, false};
}
constexpr server_row from(server_kind kind, std::int32_t lowest) {
    return {kind, lowest, any_high, false, false};
}
constexpr server_row up_to(server_kind kind, std::int32_t highest) {
    return {kind, any_low, highest, false, false};
}

} // namespace

const std::array<server_row, 44> server_order = {{
    always(server_kind::fs),
    always(server_kind::loader),
    always(server_kind::shutdown),
    only(server_kind::memory_manager, epoc70),
    only(server_kind::linnea, epoc70),
    up_to(server_kind::camera, epoc81a),
    always(server_kind::fbs),
    always(server_kind::window),
    always(server_kind::central_repo),
    always(server_kind::featmgr),
    {server_kind::sa, any_low, any_high, true, false},
    always(server_kind::applist),
    always(server_kind::oom_ui_app),
    always(server_kind::hwrm),
    from(server_kind::haptics, 7),
    always(server_kind::view),
    always(server_kind::remcon),
    always(server_kind::etel),
    always(server_kind::notifier),
    always(server_kind::msv),
    always(server_kind::sensor),
    from(server_kind::lbs, 7),
    always(server_kind::connmonitor),
    always(server_kind::nifman),
    always(server_kind::sisregistry),
    always(server_kind::alarm),
    always(server_kind::socket),
    always(server_kind::comm),
    always(server_kind::bt),
    always(server_kind::btman),
    always(server_kind::accessory),
    always(server_kind::keysound),
    always(server_kind::eikappui),
    only(server_kind::akn_icon, epoc93fp1),
    always(server_kind::akn_skin),
    always(server_kind::system_agent),
    from(server_kind::timezone, epoc95),
    from(server_kind::goom_monitor, 8),
    from(server_kind::alf_streamer, 8),
    from(server_kind::dm_domain, 8),
    {server_kind::mmf_dev, 8, any_high, false, true},
    from(server_kind::mmf_audio, 8),
    up_to(server_kind::redir, 7),
    up_to(server_kind::backup_old, 7),
}};

const std::array<post_boot_start, 4> post_boot_starts = {{
    {u"z:\\sys\\bin\\thmsrv.exe", true},
    {u"z:\\sys\\bin\\memorymanagerserver.exe", true},
    {u"z:\\sys\\bin\\linshell.exe", false},
    {u"z:\\sys\\bin\\tisrvs.exe", true},
}};

bool row_applies(const server_row &row, std::int32_t version, bool srv_sa) {
    return version >= row.lowest_version && version <= row.highest_version && (!row.needs_srv_sa || srv_sa);
}

namespace {

template <typename T>
server_factory factory_of() {
    return [](const server_args &args) -> std::unique_ptr<server> { return std::make_unique<T>(args.kern, args.sys); };
}

// The small servers that answer guests without real work, the redirect server and the EKA1
// POSIX servers.
void add_small_server_factories(server_factories &factories) {
    factories[server_kind::shutdown] = factory_of<shutdown_server>();
    factories[server_kind::memory_manager] = factory_of<memory_manager_server>();
    factories[server_kind::linnea] = factory_of<linnea_server>();
    factories[server_kind::remcon] = factory_of<remcon_server>();
    factories[server_kind::alarm] = factory_of<alarm_server>();
    factories[server_kind::accessory] = factory_of<accessory_server>();
    factories[server_kind::goom_monitor] = factory_of<goom_monitor_server>();
    factories[server_kind::dm_domain] = factory_of<dm_domain_server>();
    factories[server_kind::redir] = factory_of<redir_server>();
    factories[server_kind::backup_old] = factory_of<backup_old_server>();
    factories.posix.create = [](ulmaro::system *sys, kernel::process *pr,
                                 const common::guest_path &path) -> std::unique_ptr<server> {
        return std::make_unique<posix_server>(sys, pr, path);
    };
    factories.posix.set_working_directory = [](server &posix, const common::guest_path &path) {
        if (auto *found = dynamic_cast<posix_server *>(&posix)) {
            found->set_working_directory(path);
        }
    };
}

} // namespace

server_factories default_server_factories() {
    server_factories factories;
    factories[server_kind::fs] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<fs_server>(args.kern, args.sys);
    };
    factories[server_kind::loader] = [](const server_args &args) -> std::unique_ptr<server> {
        kernel_system *kern = args.kern;
        return std::make_unique<loader_server>(kern, args.sys,
            [kern](const common::guest_path &path, const std::u16string &cmd_line, std::uint32_t uid3,
                std::uint32_t min_stack, std::int32_t &error) {
                return kern->spawn_new_process(path, cmd_line, uid3, min_stack, &error);
            });
    };
    factories[server_kind::fbs] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<fbs_server>(args.kern, args.sys);
    };
    factories.post_boot.load_guest_palettes = [](server &fbs) {
        if (auto *found = dynamic_cast<fbs_server *>(&fbs)) {
            found->load_guest_palettes();
        }
    };
    factories[server_kind::window] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<window_server>(args.kern, args.sys, args.window_device);
    };
    factories[server_kind::central_repo] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<central_repo_server>(args.kern, args.sys, args.kern->get_io_system(), args.devices,
            args.repository_hook ? *args.repository_hook : repository_load_hook{});
    };
    factories[server_kind::applist] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<applist_server>(args.kern, args.sys);
    };
    factories.repository.apply_system_language = [](central_repo &repo, std::int32_t language) {
        apply_system_language(repo, language);
    };
    factories[server_kind::oom_ui_app] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<oom_ui_app_server>(args.kern, args.sys);
    };
    factories[server_kind::eikappui] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<eikappui_server>(args.kern, args.sys);
    };
    factories[server_kind::akn_skin] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<akn_skin_server>(args.kern, args.sys);
    };
    factories[server_kind::akn_icon] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<akn_icon_server>(args.kern, args.sys);
    };
    factories[server_kind::view] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<view_server>(args.kern, args.sys);
    };
    factories[server_kind::notifier] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<notifier_server>(args.kern, args.sys);
    };
    factories[server_kind::sisregistry] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<sisregistry_server>(args.kern, args.sys, args.packages);
    };
    factories[server_kind::socket] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<socket_server>(args.kern, args.sys);
    };
    factories[server_kind::comm] = factory_of<comm_server>();
    factories[server_kind::nifman] = factory_of<nifman_server>();
    factories[server_kind::connmonitor] = factory_of<connmonitor_server>();
    factories.repository.write_commsdat_defaults = [](central_repo &repo, epocver version) {
        commsdat::write_default_records(repo, version);
    };
    factories.browser_server = [](ulmaro::system *sys, kernel_system *kern,
                                   std::uint32_t differentiator) -> std::unique_ptr<server> {
        return std::make_unique<browser_for_app_server>(kern, sys, differentiator);
    };
    factories[server_kind::bt] = factory_of<bt_server>();
    factories[server_kind::btman] = factory_of<btman_server>();
    factories[server_kind::featmgr] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<featmgr_server>(args.kern, args.sys);
    };
    factories[server_kind::hwrm] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<hwrm_server>(args.kern, args.sys);
    };
    factories[server_kind::sa] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<sa_server>(args.kern, args.sys);
    };
    factories[server_kind::etel] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<etel_server>(args.kern, args.sys, args.devices);
    };
    factories.post_boot.etel_init_environment = [](bootstrap_system &sys) { etel_init_environment(sys.kernel()); };
    factories[server_kind::msv] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<msv_server>(args.kern, args.sys, args.devices);
    };
    factories.post_boot.create_default_sms_settings = [](bootstrap_system &sys) {
        if (io_system *io = sys.kernel().get_io_system()) {
            epoc::sms::create_default_sms_settings(*io, nullptr);
        }
    };
    factories[server_kind::haptics] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<haptics_server>(args.kern, args.sys);
    };
    factories[server_kind::sensor] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<sensor_server>(args.kern, args.sys);
    };
    factories[server_kind::lbs] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<lbs_server>(args.kern, args.sys);
    };
    factories[server_kind::system_agent] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<system_agent_server>(args.kern, args.sys);
    };
    factories[server_kind::timezone] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<timezone_server>(args.kern, args.sys);
    };
    factories[server_kind::keysound] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<keysound_server>(args.kern, args.sys);
    };
    factories[server_kind::camera] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<camera_server>(args.kern, args.sys);
    };
    factories[server_kind::alf_streamer] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<alf_streamer_server>(args.kern, args.sys);
    };
    factories[server_kind::mmf_dev] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<mmf_dev_server>(args.kern, args.sys);
    };
    factories[server_kind::mmf_audio] = [](const server_args &args) -> std::unique_ptr<server> {
        return std::make_unique<mmf_audio_server>(args.kern, args.sys, args.mmf_dev);
    };
    add_small_server_factories(factories);
    return factories;
}

server *find_server_by_name(kernel_system &kern, const std::string &name) {
    for (const auto &object : kern.objects_of(kernel::object_type::server)) {
        if (object && object->full_name() == name) {
            return static_cast<server *>(object.get());
        }
    }
    return nullptr;
}

repository_load_hook make_repository_load_hook(kernel_system &kern, repository_steps steps) {
    return [&kern, steps = std::move(steps)](central_repo &repo) {
        if (steps.write_commsdat_defaults) {
            steps.write_commsdat_defaults(repo, kern.get_epoc_version());
        }
        if (steps.apply_system_language) {
            steps.apply_system_language(repo, kern.get_system_language());
        }
    };
}

posix_server_map::posix_server_map(bootstrap_system &sys, posix_server_factory factory)
    : owner(sys.owner())
    , kern(sys.kernel())
    , factory(std::move(factory)) {
    servers.max_load_factor(1.0f);
}

void posix_server_map::on_codeseg_loaded(kernel::process *pr, kernel::codeseg *seg) {
    if (!pr || !seg) {
        return;
    }
    const auto found = servers.find(pr->unique_id());
    if (found != servers.end()) {
        static const common::guest_path app_extension(u".app");
        if (seg->get_full_path().extension_equals(app_extension) && factory.set_working_directory) {
            factory.set_working_directory(*found->second, seg->get_full_path());
        }
        return;
    }
    if (seg != pr->get_codeseg() || !factory.create) {
        return;
    }
    std::unique_ptr<server> posix = factory.create(owner, pr, seg->get_full_path());
    if (!posix) {
        return;
    }
    servers.emplace(pr->unique_id(), posix.get());
    kern.add_object(std::move(posix));
}

void posix_server_map::on_process_killed(kernel::process *pr) {
    if (pr) {
        servers.erase(pr->unique_id());
    }
}

server *posix_server_map::find(std::uint64_t process_id) const {
    const auto found = servers.find(process_id);
    return found == servers.end() ? nullptr : found->second;
}

void init_services(bootstrap_system &sys, const server_factories &factories) {
    kernel_system &kern = sys.kernel();
    config::state &conf = sys.config();
    const std::int32_t version = kern.get_epoc_version();

    if (version <= epoc81a) {
        auto posix = std::make_shared<posix_server_map>(sys, factories.posix);
        kern.register_codeseg_loaded_callback(
            [posix](const std::string &, kernel::process *pr, kernel::codeseg *seg) { posix->on_codeseg_loaded(pr, seg); });
        kern.register_process_kill_callback([posix](kernel::process *pr) { posix->on_process_killed(pr); });
    }

    const repository_load_hook repository_hook = make_repository_load_hook(kern, factories.repository);
    server_args args{sys.owner(), &kern, &repository_hook, nullptr, sys.window_device(), sys.package_manager()};
    args.devices = sys.devices();
    std::unique_ptr<server> held;
    for (const server_row &row : server_order) {
        const server_factory &factory = factories[row.kind];
        std::unique_ptr<server> made;
        if (factory && row_applies(row, version, conf.enable_srv_sa)) {
            made = factory(args);
        }
        if (row.appended_with_next) {
            held = std::move(made);
            args.mmf_dev = held.get();
            continue;
        }
        if (held) {
            kern.add_object(std::move(held));
        }
        args.mmf_dev = nullptr;
        if (made) {
            kern.add_object(std::move(made));
        }
    }

    fill_locale_names(sys, conf);
    init_symbian_app_launch_to_host_launch(sys, factories.browser_server);
}

void fill_locale_names(bootstrap_system &sys, config::state &conf) {
    kernel_system &kern = sys.kernel();
    std::int32_t language = 1;
    if (const std::optional<std::int32_t> device_language = sys.device_default_language(conf.device)) {
        language = conf.language == -1 ? *device_language : conf.language;
    }

    // Each list's texts, then the array of their addresses, in the order of the lists.
    std::array<std::uint32_t, locale_text_list_count> tables{};
    for (std::size_t list = 0; list < locale_text_list_count; list++) {
        std::vector<std::uint32_t> addresses;
        for (const std::u16string_view text : locale_text_lists[list]) {
            std::vector<char16_t> units(text.begin(), text.end());
            units.push_back(u'\0');
            addresses.push_back(kern.put_global_kernel_data(units.data(), units.size() * sizeof(char16_t)));
        }
        tables[list] = kern.put_global_kernel_words(addresses.data(), addresses.size());
    }

    const locale_language_record language_record = make_locale_language_record(language, tables);
    const locale_settings_record settings = make_locale_settings_record();
    const currency_record currency = make_currency_record();

    struct property_row {
        std::uint32_t category;
        std::uint32_t key;
        std::int32_t value;
        const void *bytes;
        std::uint32_t size;
    };
    const property_row rows[] = {
        {0x101F75B6, 0x1020E34E, 0xFFFF, nullptr, 0},
        {0x101F75B6, 0x100052C5, 1, nullptr, 0},
        {0x101F75B6, 0x102047B7, 0, nullptr, 0},
        {0x101F75B6, 0x10272C8E, 0, nullptr, 0},
        {0x101F75B6, 0x10202792, 1, nullptr, 0},
        {0x1020E406, 0x250, 0, nullptr, 0},
        {0x10205065, 1, 0x10000, nullptr, 0},
        {0x10205065, 2, 0x40000, nullptr, 0},
        {0x101F75B6, 0x10208903, 0, &language_record, sizeof(language_record)},
        {0x101F75B6, 0x10208904, 0, &settings, sizeof(settings)},
        {0x101F75B6, 0x10208905, 0, &currency, sizeof(currency)},
    };
    for (const property_row &row : rows) {
        property *prop =
            kern.properties().create(static_cast<std::int32_t>(row.category), static_cast<std::int32_t>(row.key));
        if (row.bytes) {
            prop->define(property_bin, row.size);
            prop->set(static_cast<const std::uint8_t *>(row.bytes), row.size);
        } else {
            prop->define(property_int, 0);
            prop->set_int(row.value);
        }
    }
}

void init_services_post_boot(bootstrap_system &sys, const server_factories &factories) {
    kernel_system &kern = sys.kernel();
    const std::string fbs_name = epoc::get_fbs_server_name_by_epocver(kern.get_epoc_version());
    if (server *fbs = find_server_by_name(kern, fbs_name); fbs && factories.post_boot.load_guest_palettes) {
        factories.post_boot.load_guest_palettes(*fbs);
    }
    if (factories.post_boot.create_default_sms_settings) {
        factories.post_boot.create_default_sms_settings(sys);
    }
    if (factories.post_boot.etel_init_environment) {
        factories.post_boot.etel_init_environment(sys);
    }
    if (!sys.is_uiq3_device()) {
        return;
    }
    for (const post_boot_start &start : post_boot_starts) {
        const common::guest_path path(start.path);
        if (sys.path_exists(path)) {
            sys.queue_spawn_request(path, start.wait);
        }
    }
}

} // namespace ulmaro::service

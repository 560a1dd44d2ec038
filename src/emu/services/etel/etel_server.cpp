#include "services/etel/etel_server.h"

#include "common/cvt.h"
#include "common/log.h"
#include "common/path.h"
#include "common/strings.h"
#include "config/state.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "system/device_manager.h"
#include "vfs/io_system.h"
#include "vfs/vfs.h"

namespace ulmaro::service {

namespace {

constexpr const char *default_module_name = "phonetsy";

enum class session_op : std::uint8_t {
    open_phone,
    open_line,
    close_subsession,
    load_phone_module,
    unload_phone_module,
    enumerate_phones,
    get_phone_info,
    is_supported_by_module,
    get_tsy_name,
    no_operation,
    count_entries,
    query_tsy_functionality,
};

struct session_row {
    // -1 where the numbering has no such request.
    std::int32_t eka1;
    std::int32_t eka2;
    session_op op;
};

constexpr session_row session_rows[] = {
    {0, 0, session_op::open_phone},
    {1, 1, session_op::open_line},
    {4, 4, session_op::close_subsession},
    {7, 57, session_op::load_phone_module},
    {8, 53, session_op::unload_phone_module},
    {9, 54, session_op::enumerate_phones},
    {10, 59, session_op::get_phone_info},
    {12, -1, session_op::is_supported_by_module},
    {13, 55, session_op::get_tsy_name},
    {14, 61, session_op::no_operation},
    {40, 34, session_op::count_entries},
    {-1, 60, session_op::query_tsy_functionality},
};

std::optional<std::string> utf8_argument(ipc_context *ctx, int idx) {
    const std::optional<std::u16string> text = ctx->get_argument_value<std::u16string>(idx);
    if (!text) {
        return std::nullopt;
    }
    return common::utf16_to_utf8_replacing(*text);
}

} // namespace

std::string get_etel_server_name_by_epocver(epocver version) {
    return version >= epoc81b ? "!EtelServer" : "EtelServer";
}

etel_opcode_layout get_etel_opcode_layout(epocver version) {
    if (version <= epoc6) {
        return etel_opcode_layout::eka1_old;
    }
    return version <= epoc81a ? etel_opcode_layout::eka1 : etel_opcode_layout::eka2;
}

etel_session::etel_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

etel_session::~etel_session() {
    owner().mngr.remove_client(session_id);
    subsessions.clear();
}

etel_server &etel_session::owner() const {
    return *static_cast<etel_server *>(server);
}

void etel_session::fetch(ipc_context *ctx) {
    const std::int32_t function = ctx->msg->function;
    const bool eka2 = owner().layout() == etel_opcode_layout::eka2;
    const session_row *row = nullptr;
    for (const session_row &candidate : session_rows) {
        if ((eka2 ? candidate.eka2 : candidate.eka1) == function) {
            row = &candidate;
            break;
        }
    }
    if (!row) {
        subsession_request(ctx);
        return;
    }
    switch (row->op) {
    case session_op::open_phone:
        open_phone(ctx);
        break;
    case session_op::open_line:
        open_line(ctx);
        break;
    case session_op::close_subsession:
        close_subsession(ctx);
        break;
    case session_op::load_phone_module:
        load_phone_module(ctx);
        break;
    case session_op::unload_phone_module:
        unload_phone_module(ctx);
        break;
    case session_op::enumerate_phones:
        enumerate_phones(ctx);
        break;
    case session_op::get_phone_info:
        get_phone_info(ctx);
        break;
    case session_op::is_supported_by_module:
        is_supported_by_module(ctx);
        break;
    case session_op::get_tsy_name:
        get_tsy_name(ctx);
        break;
    case session_op::no_operation:
        ctx->complete(0);
        break;
    case session_op::count_entries:
        count_entries(ctx);
        break;
    case session_op::query_tsy_functionality:
        LOG_TRACE(service_etel, "Query TSY functionality stubbed");
        ctx->complete(0);
        break;
    }
}

void etel_session::add_subsession(ipc_context *ctx, std::unique_ptr<etel_subsession> subsession) {
    // A subsession whose handle cannot be handed back is not kept.
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    std::size_t slot = 0;
    while (slot < subsessions.size() && subsessions[slot]) {
        slot++;
    }
    if (slot == subsessions.size()) {
        subsessions.push_back(std::move(subsession));
    } else {
        subsessions[slot] = std::move(subsession);
    }
    ctx->answer<std::uint32_t>(3, static_cast<std::uint32_t>(slot + 1));
}

void etel_session::open_phone(ipc_context *ctx) {
    const std::optional<std::string> name = utf8_argument(ctx, 0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    LOG_TRACE(service_etel, "Opening {} from session", *name);
    std::shared_ptr<etel_phone> phone = owner().mngr.find_phone_by_name(*name);
    if (!phone) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    add_subsession(ctx, std::make_unique<etel_phone_subsession>(this, std::move(phone), owner().layout()));
    ctx->complete(0);
}

void etel_session::open_line(ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    LOG_TRACE(service_etel, "Opening {} from session", common::utf16_to_utf8_replacing(*name));
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(2).value_or(0);
    if (handle == 0 || handle > subsessions.size()) {
        LOG_ERROR(service_etel, "Subsession handle not available");
        ctx->complete(epoc::error_argument);
        return;
    }
    etel_subsession *parent = subsessions[handle - 1].get();
    if (!parent) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    if (parent->type() != etel_subsession_type::phone) {
        LOG_ERROR(service_etel, "Unhandled subsession type to open from {}", static_cast<int>(parent->type()));
        ctx->complete(epoc::error_not_found);
        return;
    }
    const etel_phone &phone = *static_cast<etel_phone_subsession *>(parent)->phone;
    for (const std::shared_ptr<etel_line> &line : phone.lines) {
        if (common::compare_ignore_case_u16(common::utf8_to_utf16_replacing(line->name), *name) == 0) {
            add_subsession(ctx, std::make_unique<etel_line_subsession>(this, line, owner().layout()));
            ctx->complete(0);
            return;
        }
    }
    LOG_ERROR(service_etel, "Unable to open subsession with object name {}", common::utf16_to_utf8_replacing(*name));
    ctx->complete(epoc::error_not_found);
}

void etel_session::close_subsession(ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    if (handle >= 1 && handle <= subsessions.size()) {
        subsessions[handle - 1].reset();
    }
    ctx->complete(0);
}

void etel_session::load_phone_module(ipc_context *ctx) {
    const std::optional<std::string> name = utf8_argument(ctx, 0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->complete(owner().mngr.load_tsy(owner().version(), session_id, *name) ? 0 : epoc::error_no_memory);
}

void etel_session::unload_phone_module(ipc_context *ctx) {
    const std::optional<std::string> name = utf8_argument(ctx, 0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->complete(owner().mngr.unload_tsy(session_id, *name) ? 0 : epoc::error_not_found);
}

void etel_session::enumerate_phones(ipc_context *ctx) {
    const auto count = static_cast<std::uint32_t>(owner().mngr.count_entries_of_type(etel_entity_type::phone));
    ctx->answer<std::uint32_t>(0, count);
    ctx->complete(0);
}

void etel_session::get_phone_info(ipc_context *ctx) {
    const std::int32_t index = ctx->get_argument_value<std::int32_t>(1).value_or(-1);
    const etel_module_manager &mngr = owner().mngr;
    const std::optional<std::size_t> position = mngr.get_entry_real_index(index, etel_entity_type::phone);
    if (!position) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const auto &phone = static_cast<const etel_phone &>(*mngr.get_entry(*position)->entity);
    ctx->answer(0, phone.info);
    ctx->complete(0);
}

void etel_session::is_supported_by_module(ipc_context *ctx) {
    const std::optional<std::string> name = utf8_argument(ctx, 0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    LOG_TRACE(service_etel, "Check supportabilities name: {}", *name);
    const std::optional<std::uint32_t> number = ctx->get_argument_data_from_descriptor<std::uint32_t>(1);
    if (!number) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->answer<std::uint32_t>(2, *number);
    ctx->complete(0);
}

void etel_session::get_tsy_name(ipc_context *ctx) {
    const std::int32_t index = ctx->get_argument_value<std::int32_t>(0).value_or(-1);
    const etel_module_manager &mngr = owner().mngr;
    const std::optional<std::size_t> position = mngr.get_entry_real_index(index, etel_entity_type::phone);
    if (!position) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->answer_text(1, common::utf8_to_utf16_replacing(mngr.get_entry(*position)->name));
    ctx->complete(0);
}

void etel_session::count_entries(ipc_context *ctx) {
    // No entity has kind 0.
    ctx->answer<std::uint32_t>(0, 0);
    ctx->complete(0);
}

void etel_session::subsession_request(ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    if (handle >= 1 && handle <= subsessions.size() && subsessions[handle - 1]) {
        subsessions[handle - 1]->dispatch(ctx);
        return;
    }
    LOG_ERROR(service_etel, "Unimplemented ETel server opcode {}", ctx->msg->function);
    ctx->complete(epoc::error_not_supported);
}

etel_server::etel_server(kernel_system *kern, system *sys, device_manager *devices)
    : typical_server(kern, sys, get_etel_server_name_by_epocver(kern->get_epoc_version()))
    , devices(devices)
    , opcode_layout(get_etel_opcode_layout(kern->get_epoc_version())) {
    init_properties();
}

etel_server::~etel_server() {
    // The sessions reach the module manager as they go.
    clear_sessions();
}

void etel_server::init_properties() {
    for (const etel_property_row &row : etel_properties) {
        property *prop =
            get_kernel()->create_property(static_cast<std::int32_t>(row.category), static_cast<std::int32_t>(row.key));
        prop->define(property_int, 4);
        prop->set_int(row.value);
    }
}

epocver etel_server::version() const {
    return get_kernel()->get_epoc_version();
}

void etel_server::init() {
    if (initialised) {
        return;
    }
    mngr.load_tsy(version(), 0, default_module_name);
    initialised = true;
}

void etel_server::connect(ipc_context &ctx) {
    init();
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> client = get_client_version(ctx); client && !find_session(key)) {
        add_session(key, std::make_unique<etel_session>(this, key, *client));
    }
    server::connect(ctx);
}

etel_phone_identity_source etel_server::identity_source() const {
    etel_phone_identity_source source;
    if (devices) {
        if (const device *current = devices->get_by_index(static_cast<std::uint8_t>(devices->current))) {
            source.manufacturer = current->manufacturer;
            source.model = current->model;
        }
    }
    if (const config::state *conf = get_kernel()->get_config()) {
        source.imei = conf->imei;
    }
    return source;
}

void etel_init_environment(io_system *io, const std::string &imei) {
    if (!io || !io->path_exists(common::guest_path(u"Z:\\System\\Libs\\ConSvr.exe"))) {
        return;
    }
    // A freshly made drive C: has no System folder yet.
    io->make_dirs(common::guest_path(u"C:\\System\\"));
    std::unique_ptr<file> out = io->open_path(common::guest_path(u"C:\\System\\plpvar.ini"), write_mode | bin_mode);
    if (!out) {
        LOG_ERROR(service_etel, "Unable to write the PlpVariant machine ID file");
        return;
    }
    if (!imei.empty()) {
        out->write(imei.data(), 1, static_cast<std::int32_t>(imei.size()));
    }
    out->close();
}

void etel_init_environment(kernel_system &kern) {
    const config::state *conf = kern.get_config();
    etel_init_environment(kern.get_io_system(), conf ? conf->imei : std::string());
}

} // namespace ulmaro::service

#pragma once

// The telephony server ("EtelServer", "!EtelServer" from epoc81b on). No modem stands behind
// it: loading a phone module makes one fixed phone with four lines, and sessions open phone
// and line subsessions on them that answer with fixed values. At construction it publishes
// nine system-state properties; the first connect loads the default module "phonetsy".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "services/etel/etel_module_manager.h"
#include "services/etel/etel_phone_subsession.h"
#include "services/etel/etel_subsession.h"
#include "services/framework/typical_server.h"

namespace ulmaro {
class device_manager;
class io_system;
} // namespace ulmaro

namespace ulmaro::service {

std::string get_etel_server_name_by_epocver(epocver version);
etel_opcode_layout get_etel_opcode_layout(epocver version);

struct etel_property_row {
    std::uint32_t category;
    std::uint32_t key;
    std::int32_t value;
};
inline constexpr etel_property_row etel_properties[] = {
    {0x101F75B6, 0x100052CB, 0},
    {0x101F75B6, 0x100052E9, 7},
    {0x101F75B6, 0x100052D4, 98},
    {0x101F75B6, 0x100052D3, 98},
    {0x101F75B6, 0x100052C9, 0},
    {0x102029AC, 2, 0},
    {0x102029AC, 1, 1},
    {0x101F75B6, 0x100052DB, 2},
    {0x101F75B6, 0x100052FF, 1},
};

class etel_server;

class etel_session final : public typical_session {
public:
    etel_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    // Unloads what this session loaded, then destroys its subsessions; requests they hold are
    // let go uncompleted.
    ~etel_session() override;

    void fetch(ipc_context *ctx) override;

    // Fills the first empty slot or appends one, and writes the handle (slot + 1) into
    // argument 3.
    void add_subsession(ipc_context *ctx, std::unique_ptr<etel_subsession> subsession);
    etel_server &owner() const;

    // Handles are the slot indices plus one.
    std::vector<std::unique_ptr<etel_subsession>> subsessions;

private:
    void open_phone(ipc_context *ctx);
    void open_line(ipc_context *ctx);
    void close_subsession(ipc_context *ctx);
    void load_phone_module(ipc_context *ctx);
    void unload_phone_module(ipc_context *ctx);
    void enumerate_phones(ipc_context *ctx);
    void get_phone_info(ipc_context *ctx);
    void is_supported_by_module(ipc_context *ctx);
    void get_tsy_name(ipc_context *ctx);
    void count_entries(ipc_context *ctx);
    void subsession_request(ipc_context *ctx);
};

class etel_server final : public typical_server {
public:
    // The devices name the phone's manufacturer and model; may be null.
    etel_server(kernel_system *kern, system *sys, device_manager *devices = nullptr);
    ~etel_server() override;

    void connect(ipc_context &ctx) override;
    // Loads the default module for client 0, once.
    void init();

    // The current device's manufacturer and model (empty without one) and the configured IMEI.
    etel_phone_identity_source identity_source() const;

    epocver version() const;
    etel_opcode_layout layout() const { return opcode_layout; }

    etel_module_manager mngr;
    bool initialised = false;

private:
    void init_properties();

    device_manager *devices;
    etel_opcode_layout opcode_layout;
};

// Writes "C:\System\plpvar.ini" with the IMEI's bytes when the firmware carries
// "Z:\System\Libs\ConSvr.exe"; nothing otherwise.
void etel_init_environment(io_system *io, const std::string &imei);
// The same with the kernel's file system and configured IMEI.
void etel_init_environment(kernel_system &kern);

} // namespace ulmaro::service

#pragma once

// The icon server ("!AknIconServer", epoc93fp1 only). Clients ask for an icon by file name,
// index and size; the server renders it into a colour and a mask bitmap of the font and bitmap
// server and keeps both in a cache keyed by the request, counting its users, until the last
// one frees it. Its configuration comes from akniconsrv.rsc, read on the first connect.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/framework/typical_server.h"

namespace ulmaro {
class fbs_server;
class io_system;
} // namespace ulmaro

namespace ulmaro::service {

class guest_trampoline_process;

inline constexpr const char *akn_icon_server_name = "!AknIconServer";

// Seven values from akniconsrv.rsc, returned verbatim by request 5. Only the display modes of
// the colour and the mask bitmaps are used here.
struct akn_icon_config {
    std::int32_t first_byte = 0;
    std::int32_t colour_mode = 8;
    std::int32_t mask_mode = 4;
    std::int32_t depth_4 = 8;
    std::int32_t depth_5 = 8;
    std::int32_t depth_6 = 8;
    std::int32_t mask_depth_7 = 4;
};
static_assert(sizeof(akn_icon_config) == 28);
static_assert(offsetof(akn_icon_config, colour_mode) == 4);
static_assert(offsetof(akn_icon_config, mask_mode) == 8);
static_assert(offsetof(akn_icon_config, mask_depth_7) == 24);

inline constexpr std::uint32_t icon_name_max = 256;

// The request of retrieve and free. The file name is a 16-bit buffer descriptor held inline;
// the values at 524 and 536 to 544 and the byte at 556 only tell requests apart, and the bytes
// at 548 and the value at 560 are kept but do not.
struct akn_icon_params {
    // Length in the low 24 bits, descriptor type in the top four.
    std::uint32_t name_header = 3u << 28;
    std::uint32_t name_max_length = icon_name_max;
    char16_t name[icon_name_max] = {};
    std::int32_t index = 0;
    std::int32_t key_524 = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t key_536 = 0;
    std::int32_t key_540 = 0;
    std::int32_t key_544 = 0;
    std::uint8_t unkeyed_548[8] = {};
    std::uint8_t key_556 = 0;
    std::uint8_t padding[3] = {};
    std::int32_t unkeyed_560 = 0;

    // The name's length when the header is a buffer descriptor (type 3) that fits the room the
    // structure has; none otherwise.
    std::optional<std::uint32_t> name_length() const;
    std::u16string name_text() const;
};
static_assert(sizeof(akn_icon_params) == 564);
static_assert(offsetof(akn_icon_params, name) == 8);
static_assert(offsetof(akn_icon_params, index) == 520);
static_assert(offsetof(akn_icon_params, width) == 528);
static_assert(offsetof(akn_icon_params, height) == 532);
static_assert(offsetof(akn_icon_params, key_544) == 544);
static_assert(offsetof(akn_icon_params, unkeyed_548) == 548);
static_assert(offsetof(akn_icon_params, key_556) == 556);
static_assert(offsetof(akn_icon_params, unkeyed_560) == 560);

// The answer of retrieve: the two bitmaps' ids in the font and bitmap server and their size.
struct akn_icon_result {
    std::int32_t colour_handle = 0;
    std::int32_t mask_handle = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
static_assert(sizeof(akn_icon_result) == 16);

// One cache entry; it holds one reference on each of its bitmaps.
struct icon_data_item {
    akn_icon_params params;
    akn_icon_result result;
    std::int32_t ref_count = 0;
};

// Whether two requests name the same icon (the name compared ignoring case).
bool same_icon_key(const akn_icon_params &a, const akn_icon_params &b);

class akn_icon_server_session : public typical_session {
public:
    akn_icon_server_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);

    void fetch(ipc_context *ctx) override;
};

class akn_icon_server : public typical_server {
public:
    static constexpr std::uint32_t initialised_flag = 1;
    static constexpr std::uint32_t trampoline_uid = 0x1020735B;

    akn_icon_server(kernel_system *kern, system *sys);
    ~akn_icon_server() override;

    void connect(ipc_context &ctx) override;
    void do_state(kernel::state_archive &archive) override;

    // Finds the font and bitmap server, reads the configuration and starts the trampoline
    // process; without the resource file nothing is marked and the next connect tries again.
    void init();

    void retrieve_icon(ipc_context *ctx);
    void free_icon(ipc_context *ctx);
    void get_config(ipc_context *ctx);

    // The first entry whose key equals the request's; its position.
    std::optional<std::size_t> find_cached_icon(const akn_icon_params &params) const;
    void add_cached_icon(const akn_icon_result &result, const akn_icon_params &params);
    // Releases the entry's bitmaps and erases it; false for a position past the cache.
    bool remove_cached_icon(std::size_t position);

    const akn_icon_config &config() const { return configuration; }
    std::uint32_t get_flags() const { return flags; }
    const std::vector<icon_data_item> &cache() const { return icon_cache; }
    fbs_server *get_fbs() const { return fbs; }
    guest_trampoline_process *get_trampoline() const { return trampoline.get(); }

private:
    void find_fbs();
    void start_trampoline();
    // Renders the request's icon into two new bitmaps; false when either cannot be made.
    bool create_icon(const akn_icon_params &params, akn_icon_result &result);

    akn_icon_config configuration;
    std::uint32_t flags = 0;
    fbs_server *fbs = nullptr;
    std::vector<icon_data_item> icon_cache;
    std::unique_ptr<guest_trampoline_process> trampoline;
};

} // namespace ulmaro::service

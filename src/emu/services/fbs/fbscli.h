#pragma once

// One client of the font and bitmap server. Requests of EKA1 clients are first renumbered into
// the EKA2 numbering (fbs_request_for_eka1), which every handler uses.

#include <cstdint>
#include <memory>
#include <optional>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro {

class fbs_server;
class file;
struct fbsbitmap;
struct fbsfont;
struct font_spec;
struct font_store_entry;
struct session_glyph_cache;
namespace epoc::adapter {
struct font_metrics;
}

// The request numbers the session answers (EKA2 numbering).
enum fbs_request : std::int32_t {
    fbs_handshake = 0,
    fbs_close = 2,
    fbs_num_typefaces = 4,
    fbs_typeface_support = 5,
    fbs_add_font_store_file = 8,
    fbs_remove_font_store_file = 10,
    fbs_set_pixel_height = 11,
    fbs_font_by_uid = 12,
    fbs_font_duplicate = 13,
    fbs_bitmap_create = 14,
    fbs_bitmap_resize = 15,
    fbs_bitmap_duplicate = 16,
    fbs_bitmap_load = 17,
    fbs_nearest_font_first = 33,
    fbs_nearest_font_second = 35,
    fbs_compress_bitmap = 31,
    fbs_compress_bitmap_in_background = 43,
    fbs_get_clean_bitmap = 54,
    fbs_bitmap_load_by_name = 55,
    fbs_request_compress_notification = 56,
    fbs_cancel_compress_notification = 57,
    fbs_unsupported_59 = 59,
    fbs_set_bitmap_size_in_twips = 74,
};

// What an EKA1 request number becomes: 12 and 13 the nearest-font requests 33 and 35, 14-34 two
// lower (19, which would be 17, the load by name, 55), every other number itself.
std::int32_t fbs_request_for_eka1(std::int32_t number);

class fbscli : public service::typical_session {
public:
    fbscli(service::typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~fbscli() override;

    void fetch(service::ipc_context *ctx) override;
    void do_state(kernel::state_archive &archive) override;

    fbs_server *server() const;
    // Absolute mode: records link by guest address (client build up to 94 before epoc95).
    bool use_absolute_addresses() const;
    static fbsbitmap *final_clean(epoc::ref_count_object *object);

    std::uint32_t connection_id = 0;
    epoc::notify_info compress_notify;
    bool support_dirty_bitmaps = true;
    bool support_current_display_mode = true;
    std::uint8_t *glyph_record = nullptr;
    std::uint32_t glyph_record_address = 0;
    // The session's glyph cache, made by its first rasterised glyph.
    std::unique_ptr<session_glyph_cache> glyph_cache;

    // The font argument 0 names: a handle in offset mode, a record's guest address in absolute
    // mode; null when none.
    fbsfont *get_font_argument(service::ipc_context *ctx);

private:
    void handshake(service::ipc_context *ctx);
    void close_handle(service::ipc_context *ctx);
    void set_pixel_size_in_twips(service::ipc_context *ctx);
    void create_bitmap(service::ipc_context *ctx);
    void duplicate_bitmap(service::ipc_context *ctx);
    void load_bitmap(service::ipc_context *ctx);
    void load_bitmap_by_name(service::ipc_context *ctx);
    // Loads from the open file, answers and completes.
    void load_bitmap_file(service::ipc_context *ctx, file &source);
    // The newest bitmap of the clean chain of the handle in argument 0; null when none.
    fbsbitmap *bitmap_of_handle(service::ipc_context *ctx);
    void resize_bitmap(service::ipc_context *ctx);
    void compress_bitmap(service::ipc_context *ctx);
    void get_clean_bitmap(service::ipc_context *ctx);
    void request_compress_notification(service::ipc_context *ctx);
    void cancel_compress_notification(service::ipc_context *ctx);
    void set_bitmap_size_in_twips(service::ipc_context *ctx);
    // Adds the bitmap to the table and writes its handle info into the argument.
    // Adds the bitmap to the client's handles and answers its handle record into the argument;
    // 0, with no handle kept, when the answer is not written.
    std::uint32_t hand_out(fbsbitmap *bmp, service::ipc_context *ctx, int argument);

    // The font requests (font_start.cpp until the font store comes).
    void add_font_store_file(service::ipc_context *ctx);
    void remove_font_store_file(service::ipc_context *ctx);

    // Fonts and glyph caches (requests/font_requests.cpp, requests/glyph_cache.cpp); false for a
    // request that is not one of them.
    bool fetch_font_request(service::ipc_context *ctx);
    // Adds a handle, writes the font_info into the argument and completes.
    void write_font_info(service::ipc_context *ctx, fbsfont *font, int argument);
    // A new font of the entry at the metrics (none: -1) with its records (no room: -4).
    void make_font(service::ipc_context *ctx, const font_store_entry &entry,
        const std::optional<epoc::adapter::font_metrics> &metrics, std::uint32_t token, const font_spec &spec,
        int argument);
    void get_nearest_font(service::ipc_context *ctx);
    void get_font_by_uid(service::ipc_context *ctx);
    void num_typefaces(service::ipc_context *ctx);
    void typeface_support(service::ipc_context *ctx);
    void duplicate_font(service::ipc_context *ctx);
    void face_attrib(service::ipc_context *ctx);
    void has_character(service::ipc_context *ctx);
    void set_default_glyph_bitmap_type(service::ipc_context *ctx);
    void get_default_glyph_bitmap_type(service::ipc_context *ctx);
    void get_twips_height(service::ipc_context *ctx);
    void store_shaping(service::ipc_context *ctx);
    void delete_shaping(service::ipc_context *ctx);
    void get_font_table(service::ipc_context *ctx);
    void free_font_table(service::ipc_context *ctx);
    void rasterize(service::ipc_context *ctx);
};

} // namespace ulmaro

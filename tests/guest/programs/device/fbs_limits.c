/* Bounds of the font and bitmap server that a guest reaches. The link file in C:\Resource\Fonts\
 * chains linked typefaces 60 deep (two lines per level naming the level below, L0 being DejaVu
 * Sans) and holds a loop (LoopA and LoopB naming each other): the deepest is found and
 * rasterises at once, the loop was never registered. A font asked for at a maximum height of
 * 30000 pixels (request 36) gives a glyph no entry may hold: request 25 answers -4 without
 * rendering it, and a font of an ordinary size still rasterises. */
#include "fbs_font_records.h"
#include "session_client.h"

#define FBS_HANDSHAKE 0
#define FBS_RASTERIZE 25
#define FBS_NEAREST_FONT_PIXELS 35
#define FBS_NEAREST_FONT_MAX_PIXELS 36

/* Request 35, or 36 with the maximum height; the answer, the font into `info`. */
static int32_t nearest(uint32_t fbs, const char *family, int32_t height, int32_t max_height, font_info *info) {
    font_spec spec = fbs_font_spec(family, height, 1);
    const ptrc8 spec_in = {(1u << 28) | sizeof(spec), &spec};
    ptr8 info_out = ptr8_over(info, 0, sizeof(*info));
    const int32_t sizes[3] = {max_height, 0, 0};
    const ptrc8 sizes_in = {(1u << 28) | sizeof(sizes), sizes};
    const epoc_ipc_args args = {{(uint32_t)&spec_in, (uint32_t)&info_out, (uint32_t)&sizes_in, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_desc8, epoc_arg_int)};
    return epoc_session_request(fbs, max_height ? FBS_NEAREST_FONT_MAX_PIXELS : FBS_NEAREST_FONT_PIXELS, &args);
}

static int32_t rasterize(uint32_t fbs, const font_info *info, uint32_t code) {
    const epoc_ipc_args args = {{info->handle, code, 0, 0}, 0};
    return epoc_session_request(fbs, FBS_RASTERIZE, &args);
}

static void print_name(const uint8_t *shared, const font_info *info) {
    const uint8_t *record = shared + info->offset;
    epoc_print_wide("  font name", (const uint16_t *)(record + 8), (uint32_t)fbs_read32(record + 4) & 0xFFFFFF);
}

int main(void) {
    const epoc_ptrc8 fbs_name = epoc_ptrc8_of("!Fontbitmapserver");
    const uint32_t fbs = (uint32_t)epoc_session_create(&fbs_name, 2, 0);
    /* Client build 100: records linked by offset. */
    const epoc_ipc_args connect = {{0x00640004u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(fbs, EPOC_CONNECT, &connect));
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_session_request(fbs, FBS_HANDSHAKE, &none);
    const uint8_t *shared = (const uint8_t *)fbs_open_chunk("FbsSharedChunk");

    font_info deep = {0, 0, 0};
    epoc_print_int("nearest L60", nearest(fbs, "L60", 16, 0, &deep));
    print_name(shared, &deep);
    epoc_print_int("  rasterize", rasterize(fbs, &deep, 'A'));
    font_info loop = {0, 0, 0};
    epoc_print_int("nearest LoopA", nearest(fbs, "LoopA", 16, 0, &loop));
    const uint8_t *record = shared + loop.offset;
    epoc_print_int("  named LoopA", (fbs_read32(record + 4) & 0xFFFFFF) == 5 && record[8] == 'L' && record[10] == 'o');

    font_info huge = {0, 0, 0};
    epoc_print_int("nearest at 30000", nearest(fbs, "DejaVu Sans", 16, 30000, &huge));
    print_name(shared, &huge);
    for (uint32_t code = 'A'; code < 'A' + 4; code++) {
        epoc_print_int("  rasterize", rasterize(fbs, &huge, code));
    }
    font_info plain = {0, 0, 0};
    epoc_print_int("nearest at 16", nearest(fbs, "DejaVu Sans", 16, 0, &plain));
    epoc_print_int("  rasterize", rasterize(fbs, &plain, 'A'));
    return 0;
}

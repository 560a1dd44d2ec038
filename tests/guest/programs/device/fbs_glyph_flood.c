/* Glyphs enough to fill the font and bitmap server's shared heap: a session in each address
 * mode adds the large CJK face placed at C:\Data\cjk.ttf (request 8), asks for it at 64 pixels
 * (request 35) and has 3,000 distinct ideographs rasterised (request 25), some 4 KB of entry
 * each, several times what the heap holds; then the first 100 again. Every request must make
 * its glyph: the entry the answer names (absolute mode) holds the code asked for. */
#include "fbs_font_records.h"
#include "session_client.h"

#define FBS_HANDSHAKE 0
#define FBS_NEAREST_FONT_PIXELS 35
#define FBS_RASTERIZE 25

#define FIRST_CODE 0x4E00u
#define GLYPHS 3000u
#define AGAIN 100u

static const uint8_t *shared;

/* A session of the client build: 100 links the records by offset, 0 by address. */
static uint32_t connect(uint32_t build) {
    const epoc_ptrc8 fbs_name = epoc_ptrc8_of("!Fontbitmapserver");
    const uint32_t fbs = (uint32_t)epoc_session_create(&fbs_name, 2, 0);
    const epoc_ipc_args connect_args = {{(build << 16) | 4u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(fbs, EPOC_CONNECT, &connect_args));
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_session_request(fbs, FBS_HANDSHAKE, &none);
    if (!shared) {
        shared = (const uint8_t *)fbs_open_chunk("FbsSharedChunk");
        epoc_print_int("chunk open", shared != 0);
    }
    return fbs;
}

/* The font argument of the rasterise request. */
static uint32_t open_face(uint32_t fbs, int absolute) {
    epoc_print_int("add font file", fbs_add_font_file(fbs, "C:\\Data\\cjk.ttf"));

    font_spec spec = fbs_font_spec("Droid Sans Fallback", 64, 1);
    const ptrc8 spec_in = {(1u << 28) | sizeof(spec), &spec};
    font_info info = {0, 0, 0};
    ptr8 info_out = ptr8_over(&info, 0, sizeof(info));
    const epoc_ipc_args nearest = {{(uint32_t)&spec_in, (uint32_t)&info_out, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("nearest font", epoc_session_request(fbs, FBS_NEAREST_FONT_PIXELS, &nearest));
    const uint8_t *record = shared + info.offset;
    epoc_print_wide("font name", (const uint16_t *)(record + 8), (uint32_t)fbs_read32(record + 4) & 0xFFFFFF);
    return absolute ? (uint32_t)(uintptr_t)record : info.handle;
}

/* Whether the server made the glyph. */
static int draw(uint32_t fbs, uint32_t font, uint32_t code, int absolute) {
    const epoc_ipc_args rasterize = {{font, code, 0, 0}, 0};
    const int32_t answer = epoc_session_request(fbs, FBS_RASTERIZE, &rasterize);
    if (!absolute) {
        return answer == 1;
    }
    return answer > 0 && (uint32_t)fbs_read32((const uint8_t *)(uintptr_t)(uint32_t)answer) == code;
}

static void flood(uint32_t build, int absolute) {
    const uint32_t fbs = connect(build);
    const uint32_t font = open_face(fbs, absolute);
    uint32_t made = 0;
    for (uint32_t code = FIRST_CODE; code < FIRST_CODE + GLYPHS; code++) {
        made += (uint32_t)draw(fbs, font, code, absolute);
    }
    epoc_print_int("glyphs made", (int32_t)made);
    made = 0;
    for (uint32_t code = FIRST_CODE; code < FIRST_CODE + AGAIN; code++) {
        made += (uint32_t)draw(fbs, font, code, absolute);
    }
    epoc_print_int("first glyphs made again", (int32_t)made);
    epoc_handle_close(fbs);
}

int main(void) {
    epoc_print("offset mode");
    flood(100, 0);
    epoc_print("absolute mode");
    flood(0, 1);
    return 0;
}

// The rows whose host functions are not built yet, by range. Each is bound to a stand-in of
// the row's exact signature (stub.h). A range that gets its host functions moves its rows from
// here into its own registration file.

#include "dispatch/stub.h"
#include "dispatch/stub_records.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "common/vecx.h"
#include "utils/des.h"
#include "utils/window_client.h"

namespace ulmaro::dispatch {

namespace {

// The handle of a media object, the 1-based slot its create call returned.
using handle = ptr<void>;
using status = ptr<epoc::request_status>;
using u64 = std::uint64_t;

// In the ranges 0x1 to 0xe3 the first parameter is the dispatch number itself (r0 of the
// supervisor call), which the host functions do not use.

void tls_rows(row_list &r) {
    stub<0xc0, int(unsigned, epoc::desc<char> *, epoc::desc<char> *)>(r);
    stub<0xc1, int(unsigned, unsigned)>(r);
    stub<0xc2, int(unsigned, unsigned, unsigned, epoc::desc<char> *, epoc::des<char> *)>(r);
}

// OpenVG 1.1 and VGU 1.1: handles are unsigned words, VGboolean is a byte, the enumerations
// listed in stub_records.h take their own types.
void vg_rows(row_list &r) {
    stub<0x1400, void(unsigned, unsigned, float, float, VGTilingMode)>(r, "vgGaussianBlur");
    stub<0x141c, unsigned(VGImageFormat, int, int, unsigned)>(r, "vgCreateImage");
    stub<0x141d, void(unsigned)>(r, "vgDestroyImage");
    stub<0x141e, void(unsigned, int, int, int, int)>(r, "vgClearImage");
    stub<0x141f, void(unsigned, const void *, int, VGImageFormat, int, int, int, int)>(r, "vgImageSubData");
    stub<0x1420, void(unsigned, void *, int, VGImageFormat, int, int, int, int)>(r, "vgGetImageSubData");
    stub<0x1421, unsigned(unsigned, int, int, int, int)>(r, "vgChildImage");
    stub<0x1422, unsigned(unsigned)>(r, "vgGetParent");
    stub<0x1423, void(unsigned)>(r, "vgDrawImage");
    stub<0x1424, void(unsigned, int, int, unsigned, int, int, int, int, bool)>(r, "vgCopyImage");
    stub<0x1425, void(int, int, unsigned, int, int, int, int)>(r, "vgSetPixels");
    stub<0x1426, void(unsigned, int, int, int, int, int, int)>(r, "vgGetPixels");
    stub<0x1427, void(const void *, int, VGImageFormat, int, int, int, int)>(r, "vgWritePixels");
    stub<0x1428, void(void *, int, VGImageFormat, int, int, int, int)>(r, "vgReadPixels");
    stub<0x1429, void(int, int, int, int, int, int)>(r, "vgCopyPixels");
    stub<0x1430, unsigned(int, int)>(r, "vgCreateMaskLayer");
    stub<0x1431, void(unsigned)>(r, "vgDestroyMaskLayer");
    stub<0x1432, void(unsigned, int, int, int, int, float)>(r, "vgFillMaskLayer");
    stub<0x1433, void(unsigned, int, int, int, int, int, int)>(r, "vgCopyMask");
    stub<0x1434, void(unsigned, VGMaskOperation, int, int, int, int)>(r, "vgMask");
    stub<0x1435, void(unsigned, unsigned, VGMaskOperation)>(r, "vgRenderToMask");
    stub<0x1445, unsigned(int)>(r, "vgCreateFont");
    stub<0x1446, void(unsigned)>(r, "vgDestroyFont");
    stub<0x1447, void(unsigned, unsigned, unsigned, bool, const float *, const float *)>(r, "vgSetGlyphToPath");
    stub<0x1448, void(unsigned, unsigned, unsigned, const float *, const float *)>(r, "vgSetGlyphToImage");
    stub<0x1449, void(unsigned, unsigned)>(r, "vgClearGlyph");
    stub<0x144a, void(unsigned, unsigned, unsigned, bool)>(r, "vgDrawGlyph");
    stub<0x144b, void(unsigned, int, const unsigned *, const float *, const float *, unsigned, bool)>(r, "vgDrawGlyphs");
}

// The VGU rows answer their error codes as unsigned words.
void vgu_rows(row_list &r) {
    stub<0x1453, unsigned(float, float, float, float, float, float, float, float, float *)>(r,
        "vguComputeWarpQuadToSquare");
    stub<0x1454, unsigned(float, float, float, float, float, float, float, float, float *)>(r,
        "vguComputeWarpSquareToQuad");
    stub<0x1455, unsigned(float, float, float, float, float, float, float, float, float, float, float, float, float,
        float, float, float, float *)>(r, "vguComputeWarpQuadToQuad");
}

}  // namespace

void register_stub_rows(row_list &rows) {
    tls_rows(rows);
    vg_rows(rows);
    vgu_rows(rows);
}

}  // namespace ulmaro::dispatch

/*
 * Holds, for each replaced library, a compact table from export ordinals to dispatch numbers, and
 * applies the tables that suit the OS version. The version and the OpenGL ES setting choose the
 * libraries, each table is expanded into one entry per export, and the dispatcher then patches
 * library by library. Several libraries lead to the same number where they export the same call,
 * so a number changed here must agree with the row registered for it and with the other tables.
 */
#include "dispatch/patch_libraries.h"

#include <span>

#include "config/state.h"
#include "kernel/kernel.h"

namespace ulmaro::dispatch {

namespace {

// Consecutive ordinals from `first` to `last` lead to consecutive numbers from `number`.
struct ordinal_run {
    // Both ends are included, so a single export has first equal to last. {4, 6, 0x1100} leads
    // ordinal 4 to 0x1100, 5 to 0x1101 and 6 to 0x1102.
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t number;
};

constexpr ordinal_run sysutil[] = {{7, 7, 0x1000}};

constexpr ordinal_run featmgr[] = {{1, 3, 0x1010}};

// The combined EGL and OpenGL ES 1.1 library: ordinal n is 0x10FF + n.
constexpr ordinal_run libgles_cm[] = {{1, 175, 0x1100}};

// Mostly the same numbers as the combined library under other ordinals: eglSwapBuffers (0x1115) is
// ordinal 30 here and 22 there. The combined table ends at 0x11AE, so 0x11AF to 0x11B3 are reached
// from this library and not from that one.
constexpr ordinal_run libegl[] = {
    {2, 2, 0x11AF}, {3, 3, 0x11AC}, {4, 6, 0x1100}, {7, 7, 0x11B0}, {8, 22, 0x1103}, {23, 23, 0x11B1},
    {24, 26, 0x1112}, {27, 27, 0x11AD}, {28, 28, 0x11B2}, {29, 29, 0x11AE}, {30, 30, 0x1115}, {31, 31, 0x1184},
    {32, 32, 0x1116}, {33, 33, 0x11B3}, {34, 35, 0x1117},
};

// Covers ordinals 2 to 158 without a gap. A new run starts wherever the next ordinal does not lead
// to the next number, so an entry can't be widened without checking its neighbour.
constexpr ordinal_run libglesv1_cm[] = {
    {2, 4, 0x1119}, {5, 5, 0x1185}, {6, 7, 0x111C}, {8, 9, 0x1186}, {10, 16, 0x111E}, {17, 18, 0x1188},
    {19, 19, 0x1125}, {20, 20, 0x118A}, {21, 28, 0x1126}, {29, 29, 0x11B4}, {30, 30, 0x118B},
    {31, 39, 0x112E}, {40, 47, 0x11B5}, {48, 58, 0x1137}, {59, 59, 0x118C}, {60, 60, 0x1142},
    {61, 64, 0x118D}, {65, 65, 0x1143}, {66, 67, 0x1191}, {68, 68, 0x1144}, {69, 73, 0x1193},
    {74, 74, 0x1145}, {75, 80, 0x1198}, {81, 81, 0x1146}, {82, 84, 0x119E}, {85, 86, 0x114B},
    {87, 90, 0x1147}, {91, 97, 0x114D}, {98, 98, 0x11BD}, {99, 103, 0x1154}, {104, 104, 0x11BE},
    {105, 105, 0x1159}, {106, 107, 0x115C}, {108, 109, 0x115A}, {110, 115, 0x115E}, {116, 119, 0x11A1},
    {120, 120, 0x1164}, {121, 121, 0x11A5}, {122, 126, 0x1165}, {127, 141, 0x116B}, {142, 143, 0x11A6},
    {144, 147, 0x117A}, {148, 150, 0x11A8}, {151, 151, 0x117E}, {152, 152, 0x11AB}, {153, 157, 0x117F},
    {158, 158, 0x11BF},
};

// Covers ordinals 2 to 143 without a gap. Calls shared with version 1 keep its numbers:
// glBindTexture is ordinal 8 here and 6 there, both 0x111C. The run from 113 ends at 0x1210, and
// ordinals 76 to 78 take the numbers right after it.
constexpr ordinal_run libglesv2[] = {
    {2, 2, 0x1119}, {3, 4, 0x11C0}, {5, 5, 0x1185}, {6, 7, 0x11C2}, {8, 8, 0x111C}, {9, 11, 0x11C4},
    {12, 12, 0x111D}, {13, 13, 0x11C7}, {14, 15, 0x1186}, {16, 16, 0x11C8}, {17, 18, 0x111E},
    {19, 19, 0x1121}, {20, 20, 0x1123}, {21, 21, 0x1127}, {22, 22, 0x11C9}, {23, 26, 0x1129},
    {27, 28, 0x11CA}, {29, 29, 0x112D}, {30, 30, 0x118B}, {31, 34, 0x11CC}, {35, 38, 0x112E},
    {39, 39, 0x11D0}, {40, 40, 0x1133}, {41, 41, 0x11D1}, {42, 44, 0x1135}, {45, 45, 0x11D2},
    {46, 47, 0x1139}, {48, 49, 0x11D3}, {50, 50, 0x113F}, {51, 51, 0x118C}, {52, 53, 0x11D5},
    {54, 54, 0x1142}, {55, 59, 0x11D7}, {60, 61, 0x118D}, {62, 62, 0x1143}, {63, 63, 0x1192},
    {64, 64, 0x11DC}, {65, 65, 0x1144}, {66, 72, 0x11DD}, {73, 73, 0x1145}, {74, 75, 0x119B},
    {76, 78, 0x1211}, {79, 81, 0x11E4}, {82, 82, 0x1146}, {83, 84, 0x119E}, {85, 88, 0x11E7},
    {89, 89, 0x11A0}, {90, 90, 0x114F}, {91, 91, 0x11EB}, {92, 92, 0x1163}, {93, 93, 0x1166},
    {94, 94, 0x116B}, {95, 96, 0x11EC}, {97, 97, 0x116E}, {98, 98, 0x1172}, {99, 100, 0x11EE},
    {101, 101, 0x1174}, {102, 102, 0x11F0}, {103, 103, 0x1175}, {104, 104, 0x11F1}, {105, 105, 0x1176},
    {106, 106, 0x11F2}, {107, 108, 0x117C}, {109, 111, 0x11A8}, {112, 112, 0x117F}, {113, 142, 0x11F3},
    {143, 143, 0x1183},
};

// Ordinals 8, 9, 47, 48 and 61 keep the library's own code.
constexpr ordinal_run libopenvg[] = {
    {2, 3, 0x143B}, {4, 4, 0x1421}, {5, 5, 0x141B}, {6, 6, 0x141E}, {7, 7, 0x1438}, {10, 10, 0x1424},
    {11, 11, 0x1429}, {12, 12, 0x141C}, {13, 13, 0x1456}, {14, 14, 0x1436}, {15, 15, 0x141D},
    {16, 16, 0x142A}, {17, 17, 0x1437}, {18, 18, 0x1423}, {19, 19, 0x1458}, {20, 20, 0x145B},
    {21, 21, 0x145A}, {22, 22, 0x1400}, {23, 23, 0x142E}, {24, 24, 0x145C}, {25, 25, 0x1420},
    {26, 26, 0x1415}, {27, 27, 0x142C}, {28, 28, 0x1411}, {29, 29, 0x140F}, {30, 30, 0x1412},
    {31, 31, 0x1410}, {32, 32, 0x1413}, {33, 33, 0x1422}, {34, 34, 0x143A}, {35, 35, 0x1426},
    {36, 36, 0x144C}, {37, 37, 0x1407}, {38, 38, 0x1405}, {39, 39, 0x1408}, {40, 40, 0x1406},
    {41, 41, 0x1409}, {42, 42, 0x145D}, {43, 43, 0x141F}, {44, 44, 0x1440}, {45, 45, 0x1457},
    {46, 46, 0x1414}, {49, 49, 0x1434}, {50, 50, 0x143D}, {51, 51, 0x1416}, {52, 52, 0x142F},
    {53, 53, 0x1443}, {54, 54, 0x1441}, {55, 55, 0x1444}, {56, 56, 0x1442}, {57, 57, 0x1428},
    {58, 58, 0x1439}, {59, 59, 0x141A}, {60, 60, 0x1418}, {62, 62, 0x142D}, {63, 63, 0x142B},
    {64, 64, 0x140A}, {65, 65, 0x140C}, {66, 66, 0x140B}, {67, 67, 0x140E}, {68, 68, 0x1425},
    {69, 69, 0x1401}, {70, 70, 0x1403}, {71, 71, 0x1402}, {72, 72, 0x1404}, {73, 73, 0x1419},
    {74, 74, 0x143F}, {75, 75, 0x1417}, {76, 76, 0x1427}, {77, 77, 0x1449}, {78, 78, 0x1433},
    {79, 79, 0x1445}, {80, 80, 0x1430}, {81, 81, 0x1446}, {82, 82, 0x1431}, {83, 84, 0x144A},
    {85, 85, 0x1432}, {86, 86, 0x1435}, {87, 87, 0x1448}, {88, 88, 0x1447},
};

// The nine ordinals fill 0x144D to 0x1455, each number once, but not in ordinal order.
constexpr ordinal_run libopenvgu[] = {
    {1, 1, 0x1452}, {2, 2, 0x1455}, {3, 4, 0x1453}, {5, 5, 0x1451}, {6, 9, 0x144D},
};

patched_library library(const char16_t *path, std::span<const ordinal_run> runs) {
    patched_library lib{path, {}};
    for (const ordinal_run &run : runs) {
        for (std::uint32_t ordinal = run.first; ordinal <= run.last; ordinal++) {
            // The dispatch number goes first and the ordinal second. In {8, 22, 0x1103}, ordinal
            // 10 gives 0x1103 + (10 - 8) = 0x1105.
            lib.exports.push_back({run.number + (ordinal - run.first), ordinal});
        }
    }
    return lib;
}

}  // namespace

std::vector<patched_library> patch_list(epocver version, bool hw_gles1) {
    std::vector<patched_library> list;
    // The version tests compare enumerators, so they rely on these being declared in order of
    // release.
    if (version <= epoc81a) {
        list.push_back(library(u"Z:\\System\\Libs\\SysUtil.dll", sysutil));
        if (hw_gles1) {
            list.push_back(library(u"Z:\\System\\Libs\\libgles_cm.dll", libgles_cm));
        }
        return list;
    }
    // Versions after epoc81a and before epoc91 get an empty list, whatever the OpenGL ES setting.
    if (version < epoc91) {
        return list;
    }
    if (version == epoc91) {
        list.push_back(library(u"Z:\\Sys\\Bin\\FEATMGR.DLL", featmgr));
    }
    if (hw_gles1) {
        list.push_back(library(u"Z:\\Sys\\Bin\\libgles_cm.dll", libgles_cm));
        list.push_back(library(u"Z:\\Sys\\Bin\\libegl.dll", libegl));
        list.push_back(library(u"Z:\\Sys\\Bin\\libglesv1_cm.dll", libglesv1_cm));
        list.push_back(library(u"Z:\\Sys\\Bin\\libglesv2.dll", libglesv2));
    }
    // The OpenVG libraries depend on the version alone; turning off hw_gles1 does not keep them
    // out.
    if (version >= epoc95) {
        list.push_back(library(u"Z:\\Sys\\Bin\\libopenvg.dll", libopenvg));
        list.push_back(library(u"Z:\\Sys\\Bin\\libopenvgu.dll", libopenvgu));
    }
    return list;
}

void patch_guest_libraries(kernel_system *kern, dispatcher_port *port) {
    // The cast also gives null for a null port, so one test covers both cases.
    auto *target = dynamic_cast<dispatcher *>(port);
    if (!kern || !target) {
        return;
    }
    const config::state *conf = kern->get_config();
    // Without a configuration the OpenGL ES libraries are patched, as if the key were on.
    const bool hw_gles1 = conf ? conf->enable_hw_gles1 : true;
    for (const patched_library &lib : patch_list(kern->get_epoc_version(), hw_gles1)) {
        // The export array belongs to the list built for this loop and is destroyed with it when
        // the loop ends.
        target->patch_library_exports(lib.path, lib.exports.data(), lib.exports.size());
    }
}

}  // namespace ulmaro::dispatch

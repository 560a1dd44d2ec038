// The built-in native game patches: the rows, their actions over the native API, and their
// registration as the "<builtin>" module.

#include "scripting/builtin_patches.h"

#include <array>
#include <memory>

#include "common/epocver.h"
#include "common/log.h"
#include "common/path.h"
#include "kernel/lib_manager.h"
#include "scripting/manager.h"
#include "scripting/native_api.h"
#include "system/system.h"

namespace ulmaro::manager {

namespace patch_actions {

namespace {

constexpr int reg_sp = 13;
constexpr int reg_pc = 15;

std::uint32_t reg(int index) { return scripting::cpu_get_reg(index); }
void set(int index, std::uint32_t value) { scripting::cpu_set_reg(index, value); }
bool negative(int index) { return static_cast<std::int32_t>(reg(index)) < 0; }
void jump(std::int32_t by) { set(reg_pc, reg(reg_pc) + static_cast<std::uint32_t>(by)); }

}  // namespace

void a() { set(2, 0); }
void b() { set(7, reg(8)); }
void c() { set(0, 0x600000); }
void d() { set(0, 20); }
void e() { jump(0x18); }
void f() { set(0, 3500); }
void g() { jump(0x74); }
void h() {
    if (reg(2) == 0) {
        set(3, 0);
        jump(4);
    }
}
void i() {
    if (negative(1)) {
        jump(0x16);
    }
}
void j() {
    if (reg(1) == 0) {
        jump(-0x28);
    }
}
void k() { scripting::write_u8(reg(0) + 0xB4, 0); }
void l() {
    std::unique_ptr<scripting::process> pr(scripting::current_process());
    if (pr) {
        pr->set_tick_mask(0xFFFFFFFE);
    }
}
void m1() {
    if (negative(1)) {
        set(7, 0);
        jump(0xF4);
    }
}
void m2() {
    if (negative(1)) {
        set(7, 0);
        jump(0x12C);
    }
}
void m3() {
    scripting::write_u32(reg(reg_sp) + 0xC, reg(6));
    jump(0x14);
}
void m4() {
    if (negative(1)) {
        set(7, 0);
        jump(0xD2);
    }
}
void m5() {
    if (reg(0) != 0) {
        scripting::write_u32(reg(reg_sp), 1);
        set(0, 3);
        set(1, 1);
        set(2, reg(4) + 0x58);
        set(3, scripting::read_u32(reg(reg_sp) + 0xC));
        jump(-0x118);
    }
}
void m6() {
    scripting::write_u32(reg(4) + 0x64, reg(0));
    jump(0x134);
}

}  // namespace patch_actions

namespace {

using namespace patch_actions;

constexpr std::array<patch_row, 4> rows_before_twins{{
    {"AQ.app", 0x100040C9, 0, 0x004750E8, 0, a},
    {"eternallegacy.exe", 0x00270488, 0, 0, 0x7C16F812, b},
    {"heroofsparta.exe", 0x000886B3, 0, 0, 0x612393CE, c},
    {"heroofsparta.exe", 0x00089063, 0, 0, 0x6094E8CC, c},
}};

// Image names are filled in per image of twin_images.
constexpr std::array<patch_row, 6> twin_rows{{
    {"", 0x100CC880, 0, 0x101FD427, 0x5F894B9D, d},
    {"", 0x1006D3E8, 0, 0x101FD427, 0x5F894B9D, e},
    {"", 0x1006D3D0, 0, 0x101FD427, 0x5F894B9D, f},
    {"", 0x100DB3F8, 0, 0x101FD427, 0x08EFD9C7, d},
    {"", 0x1007290C, 0, 0x101FD427, 0x08EFD9C7, e},
    {"", 0x100728DC, 0, 0x101FD427, 0x08EFD9C7, f},
}};

constexpr std::array<std::string_view, 2> twin_images{"6r92.app", "main.dll"};

constexpr std::array<rom_export_row, 6> rom_export_rows{{
    {0x39A36149, 0x182, m1},
    {0x1595EE13, 0x17E, m2},
    {0x5903C871, 0x116, m3},
    {0x5903C871, 0x16C, m4},
    {0x5903C871, 0x23C, m5},
    {0x5903C871, 0x128, m6},
}};

constexpr std::string_view rom_export_image = "eikcoctl.dll";
constexpr std::uint32_t rom_export_ordinal = 70;
constexpr std::uint32_t rom_export_image_uid = 0x1000489E;

constexpr std::array<patch_row, 9> rows_after_rom{{
    {"qtgui.dll", 0x001570B5, 0, 0x2001B2DD, 0x8E4B3F71, g},
    {"qtgui.dll", 0x0015DC71, 0, 0x2001B2DD, 0xAA4C4DCA, g},
    {"6r65.app", 0x10024F88, 0, 0x101FD402, 0xBA80BDA5, h},
    {"6r65.app", 0x10024FDC, 0, 0x101FD402, 0xBA80BDA5, h},
    {"6r65.app", 0x10025030, 0, 0x101FD402, 0xBA80BDA5, h},
    {"cboxapp_0x20041fae.exe", 0x0000956B, 0, 0x20041FAE, 0xCB7985E9, i},
    {"cboxapp_0x20041fae.exe", 0x0001D44F, 0, 0x20041FAE, 0xCB7985E9, j},
    {"pottery.exe", 0x00187410, 0, 0x20042DDE, 0x58A29E91, k},
    {"mophun.dll", 0x10011B74, 0x101FD3F3, 0, 0x086E4D44, l},
}};

void register_row(scripts &manager, std::string_view image, const patch_row &row) {
    manager.register_breakpoint(std::string(image), row.address, row.process_filter, row.image_filter,
        row.checksum_filter, row.action);
}

}  // namespace

std::span<const patch_row> builtin_rows_before_twins() { return rows_before_twins; }
std::span<const patch_row> builtin_twin_rows() { return twin_rows; }
std::span<const std::string_view> builtin_twin_images() { return twin_images; }
std::span<const patch_row> builtin_rows_after_rom() { return rows_after_rom; }
std::span<const rom_export_row> builtin_rom_export_rows() { return rom_export_rows; }

void register_builtin_patches(scripts &manager) {
    manager.register_kernel_hooks();

    auto module = std::make_shared<script_module>();
    module->is_free = [](function_slot &slot) { return slot == nullptr; };
    module->release = [](function_slot &slot) { slot.reset(); };
    manager.modules().try_emplace("<builtin>", module);
    manager.track_module(module);
    manager.set_current_module(module);

    for (const patch_row &row : rows_before_twins) {
        register_row(manager, row.image, row);
    }
    for (const std::string_view image : twin_images) {
        for (const patch_row &row : twin_rows) {
            register_row(manager, image, row);
        }
    }
    for (const rom_export_row &row : rom_export_rows) {
        manager.register_rom_export_breakpoint(std::string(rom_export_image), rom_export_ordinal, row.export_checksum,
            row.offset, 0, rom_export_image_uid, row.action);
    }
    for (const patch_row &row : rows_after_rom) {
        register_row(manager, row.image, row);
    }

    manager.set_current_module(nullptr);

    system *sys = manager.get_system();
    if (sys && static_cast<int>(sys->get_symbian_version_use()) > 12) {
        LOG_INFO(scripting, "Applying S^3 and higher patch (native)");
        if (hle::lib_manager *libs = sys->get_lib_manager()) {
            libs->load(common::guest_path(u"z:\\sys\\bin\\domaincli.dll"));
        }
    }
    LOG_INFO(scripting, "Built-in native game patches registered");
}

}  // namespace ulmaro::manager

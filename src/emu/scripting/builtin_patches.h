#pragma once

// The "<builtin>" module: native patches of particular game builds, each bound to its image by
// name, UID3 and code checksum, and each a breakpoint function that moves a few registers or
// memory words so that the game takes another path through its code.

#include <cstdint>
#include <span>
#include <string_view>

namespace ulmaro::manager {

class scripts;

using patch_action = void (*)();

// One breakpoint row: link-time address of a RAM-loaded image (bit 0: Thumb), filters by UID3
// and code checksum (0 = any).
struct patch_row {
    std::string_view image;
    std::uint32_t address;
    std::uint32_t process_filter;
    std::uint32_t image_filter;
    std::uint32_t checksum_filter;
    patch_action action;
};

// One breakpoint inside export 70 of the ROM library "eikcoctl.dll", guarded by that export's
// checksum.
struct rom_export_row {
    std::uint32_t export_checksum;
    std::uint32_t offset;
    patch_action action;
};

// The actions, for the tests that run them on a CPU.
namespace patch_actions {
void a();
void b();
void c();
void d();
void e();
void f();
void g();
void h();
void i();
void j();
void k();
void l();
void m1();
void m2();
void m3();
void m4();
void m5();
void m6();
}  // namespace patch_actions

// Rows 1-4, rows 5-10 (registered once per image of `twin_images`), rows 11-19.
std::span<const patch_row> builtin_rows_before_twins();
std::span<const patch_row> builtin_twin_rows();
std::span<const std::string_view> builtin_twin_images();
std::span<const patch_row> builtin_rows_after_rom();
std::span<const rom_export_row> builtin_rom_export_rows();

void register_builtin_patches(scripts &manager);

}  // namespace ulmaro::manager

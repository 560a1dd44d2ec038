#pragma once

// The dispatch table: the one place where each dispatch number of the replaced guest libraries
// is bound to its host function. Every entry holds the bridged call that reads the guest's
// arguments in the soft-float procedure-call form, calls the host function with the system
// first and writes its result into r0; the graphics entries also hold the function name that
// guest code asks for.
//
// The table is built once, during static initialisation, from one registration function per
// number range (rows_*.cpp) and the list of rows whose host functions are not built yet
// (stub_rows.cpp); it never changes afterwards, so lookups take no lock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "bridge/read_arg.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// One entry. `layouts` and `shape` describe the bound signature: where each argument is read,
// and the result and parameter kinds as letters (W a 32-bit word, P a guest pointer, a typed
// address or a span, that the call resolves with the length it uses, F a float, B a byte, L the
// 64-bit integer), say "int(WWP)".
struct import_func {
    hle::bridged_call<system> func;
    const char *name = nullptr;
    std::span<const hle::arg_layout> layouts;
    std::type_index signature = typeid(void);
    std::string_view shape;
    // The host function is a stand-in that logs the call and answers the row's default.
    bool stub = false;
};

namespace detail {

template <typename T>
constexpr char parameter_letter() {
    if constexpr (hle::detail::is_guest_span<T>::value || hle::detail::is_guest_ptr<T>::value) {
        return 'P';
    } else if constexpr (std::is_same_v<T, float>) {
        return 'F';
    } else if constexpr (sizeof(T) == 8) {
        return 'L';
    } else if constexpr (sizeof(T) == 1) {
        return 'B';
    } else {
        static_assert(sizeof(T) == 4, "dispatch rows pass words, pointers, floats, bytes and one 64-bit value");
        return 'W';
    }
}

template <typename R>
constexpr std::string_view result_name() {
    if constexpr (std::is_void_v<R>) {
        return "void";
    } else if constexpr (hle::detail::is_guest_ptr<R>::value) {
        return "ptr";
    } else if constexpr (std::is_same_v<R, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<R, float>) {
        return "float";
    } else if constexpr (std::is_same_v<R, int>) {
        return "int";
    } else {
        static_assert(std::is_same_v<R, unsigned int>, "dispatch rows return void, int, unsigned, bool, float or ptr<void>");
        return "unsigned";
    }
}

// The shape text of a signature, kept in static storage.
template <typename R, typename... Args>
struct shape_text {
    static constexpr std::size_t result_length = result_name<R>().size();
    static constexpr std::size_t length = result_length + sizeof...(Args) + 2;
    static constexpr std::array<char, length> make() {
        std::array<char, length> out{};
        constexpr std::string_view result = result_name<R>();
        std::size_t at = 0;
        for (const char c : result) {
            out[at++] = c;
        }
        out[at++] = '(';
        ((out[at++] = parameter_letter<Args>()), ...);
        out[at] = ')';
        return out;
    }
    static constexpr std::array<char, length> text = make();
    static constexpr std::string_view view() { return {text.data(), text.size()}; }
};

}  // namespace detail

// What the registration functions fill: rows in registration order.
class row_list {
public:
    // Binds a host function to a number; `name` is the guest-visible function name of the
    // graphics rows, null for the others.
    template <typename R, typename... Args>
    void add(std::uint32_t number, R (*host)(system *, Args...), const char *name = nullptr, bool stub = false) {
        using bridged = hle::bridged_function<system, R, Args...>;
        import_func entry;
        entry.func = bridged(host);
        entry.name = name;
        entry.layouts = std::span<const hle::arg_layout>(bridged::layouts);
        entry.signature = typeid(R(Args...));
        entry.shape = detail::shape_text<R, Args...>::view();
        entry.stub = stub;
        rows.push_back({number, std::move(entry)});
    }

    struct row {
        std::uint32_t number;
        import_func entry;
    };
    std::vector<row> rows;
};

class dispatch_table {
public:
    // The table of the process, built at static initialisation.
    static const dispatch_table &get();

    // The entry of the number, or null.
    const import_func *find(std::uint32_t number) const;
    // The entry's name; null for a number without an entry or without a name.
    const char *name_of(std::uint32_t number) const;
    // The number of the entry with exactly this name (byte for byte); nothing for any other.
    std::optional<std::uint32_t> find_by_name(std::string_view name) const;

    const std::unordered_map<std::uint32_t, import_func> &entries() const { return map; }
    // Numbers that more than one row named; the first row of each stays. Empty in a sound table.
    const std::vector<std::uint32_t> &duplicates() const { return duplicate_numbers; }

    explicit dispatch_table(row_list &&rows);

private:
    std::unordered_map<std::uint32_t, import_func> map;
    std::vector<std::uint32_t> duplicate_numbers;
};

// The registration functions of the number ranges, called in this order when the table is built.
void register_screen_rows(row_list &rows);
void register_misc_rows(row_list &rows);
void register_egl_rows(row_list &rows);
void register_gles_rows(row_list &rows);
void register_gles1_rows(row_list &rows);
void register_gles2_rows(row_list &rows);
void register_audio_player_rows(row_list &rows);
void register_audio_stream_rows(row_list &rows);
void register_audio_tone_rows(row_list &rows);
// The camera (0x60-0x74), text input (0xa0-0xa5) and image decoding (0xb0, 0xb1) calls.
void register_device_rows(row_list &rows);
void register_video_rows(row_list &rows);
void register_tls_rows(row_list &rows);
void register_stub_rows(row_list &rows);

}  // namespace ulmaro::dispatch

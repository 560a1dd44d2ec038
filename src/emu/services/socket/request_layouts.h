/*
 * Turns the raw request number of a guest message into an operation that session and subsession
 * code can switch on. layout_for picks a column from the guest OS version, and the make functions
 * turn each table into three ready indexes, one per layout. A caller then asks, say,
 * connection_indexes[layout].find(number) and gets an operation, or none when that layout lacks
 * the number. Each kind of object has its own enum and table, so a number must be looked up in the
 * table of the object it was sent to. Everything here is constant data, with no state to guard and
 * nothing to set up at run time.
 */
#pragma once

// The request numbers of the socket server. They changed twice between guest OS versions:
// layout 1 serves versions up to 4, layout 2 versions 5 to 12, layout 3 versions 13 and on.
// Each table lists an operation's number in the three layouts (0: the layout has none); a
// session picks its column once and looks numbers up in a small index built from it at
// compile time.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/epocver.h"

namespace ulmaro::epoc::socket {

// The values double as positions in layout_row::numbers and in layout_indexes::by_layout, so
// renumbering them would make one layout read the numbers of another.
enum class request_layout : std::uint8_t { first = 0, second = 1, third = 2 };

// Versions 4, 5, 12 and 13 give first, second, second and third. There is no lower bound: a value
// below 5, even a negative one, falls into the first layout.
constexpr request_layout layout_for(std::int32_t version) {
    if (version <= 4) {
        return request_layout::first;
    }
    return version <= 12 ? request_layout::second : request_layout::third;
}

// One operation with its number in each layout, in the order of request_layout: {0, 50, 63} means
// absent from the first, 50 in the second and 63 in the third.
template <typename Op>
struct layout_row {
    Op op;
    std::array<std::int32_t, 3> numbers;
};

enum class session_op : std::uint8_t {
    // Must keep the value 0: the direct table of layout_index starts out zeroed, so a number that
    // no row claims reads back as this entry. The same holds for none in the other operation
    // enums.
    none,
    protocol_info_by_name,
    start_protocol,
    open_socket,
    open_blank_socket,
    open_host_resolver,
    open_net_database,
    service_name,
    open_socket_packed,
    open_socket_packed_alias,
    open_host_resolver_on_connection,
    open_connection,
    open_connection_by_name,
    long_des_setting,
    not_found,
};

// The row count is written by hand and must follow the table. One row too many does not compile; a
// count that is too high adds zeroed rows, which the index builder skips because their numbers are
// 0.
inline constexpr std::array<layout_row<session_op>, 14> session_layout = {{
    {session_op::protocol_info_by_name, {2, 2, 130}},
    {session_op::start_protocol, {3, 3, 131}},
    {session_op::open_socket, {6, 6, 32}},
    {session_op::open_blank_socket, {7, 7, 133}},
    {session_op::open_host_resolver, {36, 40, 55}},
    {session_op::open_net_database, {51, 55, 66}},
    {session_op::service_name, {0, 50, 63}},
    {session_op::open_socket_packed, {0, 61, 70}},
    {session_op::open_socket_packed_alias, {0, 113, 188}},
    {session_op::open_host_resolver_on_connection, {0, 62, 71}},
    {session_op::open_connection, {0, 63, 72}},
    {session_op::open_connection_by_name, {0, 64, 73}},
    {session_op::long_des_setting, {0, 80, 81}},
    {session_op::not_found, {0, 1006, 190}},
}};

enum class socket_op : std::uint8_t {
    none,
    send,
    send_with_length,
    send_to,
    send_to_with_length,
    receive,
    receive_with_length,
    receive_one_or_more,
    receive_from,
    receive_from_with_length,
    receive_one_or_more_from_with_length,
    read,
    write,
    connect,
    bind,
    accept,
    listen,
    set_option,
    get_option,
    ioctl,
    local_name,
    remote_name,
    close,
    shutdown,
    cancel_ioctl,
    cancel_receive,
    cancel_send,
    cancel_connect,
    cancel_accept,
    cancel_all,
    protocol_info,
};

// A zero takes an operation out of one layout without touching the others: send_to_with_length is
// reachable only as 15 in the second layout, receive_one_or_more_from_with_length only as 43 in
// the third.
inline constexpr std::array<layout_row<socket_op>, 30> socket_layout = {{
    {socket_op::send, {8, 9, 34}},
    {socket_op::send_with_length, {0, 8, 33}},
    {socket_op::send_to, {13, 16, 42}},
    {socket_op::send_to_with_length, {0, 15, 0}},
    {socket_op::receive, {9, 11, 36}},
    {socket_op::receive_with_length, {0, 10, 35}},
    {socket_op::receive_one_or_more, {10, 12, 37}},
    {socket_op::receive_from, {14, 18, 0}},
    {socket_op::receive_from_with_length, {0, 17, 0}},
    {socket_op::receive_one_or_more_from_with_length, {0, 0, 43}},
    {socket_op::read, {11, 13, 39}},
    {socket_op::write, {12, 14, 40}},
    {socket_op::connect, {15, 19, 45}},
    {socket_op::bind, {16, 20, 46}},
    {socket_op::accept, {17, 21, 47}},
    {socket_op::listen, {18, 22, 48}},
    {socket_op::set_option, {19, 23, 49}},
    {socket_op::get_option, {20, 24, 50}},
    {socket_op::ioctl, {21, 25, 51}},
    {socket_op::local_name, {23, 27, 134}},
    {socket_op::remote_name, {24, 28, 135}},
    {socket_op::close, {25, 29, 136}},
    {socket_op::shutdown, {26, 30, 53}},
    {socket_op::cancel_ioctl, {27, 31, 137}},
    {socket_op::cancel_receive, {28, 32, 138}},
    {socket_op::cancel_send, {29, 33, 139}},
    {socket_op::cancel_connect, {30, 34, 140}},
    {socket_op::cancel_accept, {31, 35, 141}},
    {socket_op::cancel_all, {32, 36, 142}},
    {socket_op::protocol_info, {0, 0, 143}},
}};

enum class resolver_op : std::uint8_t { none, get_by_name, next, get_by_address, get_host_name, set_host_name, cancel, close };

inline constexpr std::array<layout_row<resolver_op>, 7> resolver_layout = {{
    {resolver_op::get_by_name, {37, 41, 56}},
    {resolver_op::next, {38, 42, 57}},
    {resolver_op::get_by_address, {39, 43, 58}},
    {resolver_op::get_host_name, {40, 44, 59}},
    {resolver_op::set_host_name, {41, 45, 60}},
    {resolver_op::cancel, {42, 46, 145}},
    {resolver_op::close, {43, 47, 146}},
}};

enum class net_database_op : std::uint8_t { none, query, cancel, close };

inline constexpr std::array<layout_row<net_database_op>, 3> net_database_layout = {{
    {net_database_op::query, {52, 56, 67}},
    {net_database_op::cancel, {55, 59, 149}},
    {net_database_op::close, {56, 60, 150}},
}};

// Connections exist from layout 2 on.
enum class connection_op : std::uint8_t {
    none,
    close,
    get_connection_name,
    start,
    start_with_prefs,
    stop,
    get_progress,
    progress_notification,
    cancel_progress_notification,
    get_last_progress_error,
    set_start_prefs,
    get_int_setting,
    get_des_setting,
    enumerate_connections,
    get_connection_info,
    control,
    attach,
    request_interface_notification,
    cancel_interface_notification,
    // Taken and left pending.
    ignored,
};

// The first column is zero throughout, so a lookup in the first layout gives none for whatever
// number the guest sends.
inline constexpr std::array<layout_row<connection_op>, 19> connection_layout = {{
    {connection_op::close, {0, 65, 151}},
    {connection_op::get_connection_name, {0, 66, 152}},
    {connection_op::start, {0, 67, 74}},
    {connection_op::start_with_prefs, {0, 68, 0}},
    {connection_op::stop, {0, 69, 0}},
    {connection_op::get_progress, {0, 70, 0}},
    {connection_op::progress_notification, {0, 71, 0}},
    {connection_op::cancel_progress_notification, {0, 72, 0}},
    {connection_op::get_last_progress_error, {0, 73, 0}},
    {connection_op::set_start_prefs, {0, 0, 75}},
    {connection_op::get_int_setting, {0, 76, 77}},
    {connection_op::get_des_setting, {0, 79, 80}},
    {connection_op::enumerate_connections, {0, 81, 0}},
    {connection_op::get_connection_info, {0, 82, 0}},
    {connection_op::control, {0, 83, 16}},
    {connection_op::attach, {0, 84, 0}},
    {connection_op::request_interface_notification, {0, 85, 0}},
    {connection_op::cancel_interface_notification, {0, 86, 0}},
    {connection_op::ignored, {0, 1008, 0}},
}};

// Numbers below this are looked up by index; the few above it by a scan of the table.
inline constexpr std::int32_t layout_index_size = 256;

// The lookup for one table in one layout. It points at the table instead of copying it, so the
// table must outlive the index; the namespace-scope tables above do.
template <typename Op, std::size_t N>
struct layout_index {
    std::array<Op, layout_index_size> direct{};
    const std::array<layout_row<Op>, N> *rows = nullptr;
    std::size_t column = 0;

    // In the second layout of the session table, 50 is read straight from the direct table as
    // service_name, while 1006 lies past its end and is found by the scan as not_found.
    Op find(std::int32_t number) const {
        if (number > 0 && number < layout_index_size) {
            return direct[static_cast<std::size_t>(number)];
        }
        // Zero must stop here: it marks an absent operation in the tables, so the scan below would
        // match the first row that has no number in this column.
        if (number <= 0) {
            return Op::none;
        }
        for (const layout_row<Op> &row : *rows) {
            if (row.numbers[column] == number) {
                return row.op;
            }
        }
        return Op::none;
    }
};

template <typename Op, std::size_t N>
constexpr layout_index<Op, N> make_layout_index(const std::array<layout_row<Op>, N> &rows, request_layout layout) {
    layout_index<Op, N> index;
    index.rows = &rows;
    index.column = static_cast<std::size_t>(layout);
    // A nonzero number may stand only once in a column. If two rows shared one, the direct table
    // would keep the later row, while the scan in find would return the earlier.
    for (const layout_row<Op> &row : rows) {
        const std::int32_t number = row.numbers[index.column];
        // Zeros and numbers past the direct table, such as 1006, are left out here; find deals
        // with both by itself.
        if (number > 0 && number < layout_index_size) {
            index.direct[static_cast<std::size_t>(number)] = row.op;
        }
    }
    return index;
}

// The three indexes of one table.
template <typename Op, std::size_t N>
struct layout_indexes {
    std::array<layout_index<Op, N>, 3> by_layout;
    const layout_index<Op, N> &operator[](request_layout layout) const {
        return by_layout[static_cast<std::size_t>(layout)];
    }
};

template <typename Op, std::size_t N>
constexpr layout_indexes<Op, N> make_layout_indexes(const std::array<layout_row<Op>, N> &rows) {
    // The order must match the values of request_layout, since operator[] uses that value as the
    // position.
    return {{make_layout_index(rows, request_layout::first), make_layout_index(rows, request_layout::second),
        make_layout_index(rows, request_layout::third)}};
}

// Built from the tables at compile time, so picking a column for a session is a plain array
// access.
inline constexpr auto session_indexes = make_layout_indexes(session_layout);
inline constexpr auto socket_indexes = make_layout_indexes(socket_layout);
inline constexpr auto resolver_indexes = make_layout_indexes(resolver_layout);
inline constexpr auto net_database_indexes = make_layout_indexes(net_database_layout);
inline constexpr auto connection_indexes = make_layout_indexes(connection_layout);

}  // namespace ulmaro::epoc::socket

// The stub's packets that describe the target: queries with the target description, the thread
// lists and the library list; host-file access to the emulated drives, read only; and the
// program-arguments packet.

#include <algorithm>
#include <stdexcept>

#include "common/cvt.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/xml_text.h"
#include "gdbstub/gdbstub.h"
#include "gdbstub/gdbstub_text.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

constexpr std::string_view target_description = R"(l<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
    <feature name="org.gnu.gdb.arm.core">
    <reg name="r0" bitsize="32"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <!-- The CPSR is register 25, rather than register 16, because
            the FPA registers historically were placed between the PC
            and the CPSR in the "g" packet.  -->
    <reg name="cpsr" bitsize="32" regnum="25"/>
    </feature>
    <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" type="float"/>
    <reg name="d1" bitsize="64" type="float"/>
    <reg name="d2" bitsize="64" type="float"/>
    <reg name="d3" bitsize="64" type="float"/>
    <reg name="d4" bitsize="64" type="float"/>
    <reg name="d5" bitsize="64" type="float"/>
    <reg name="d6" bitsize="64" type="float"/>
    <reg name="d7" bitsize="64" type="float"/>
    <reg name="d8" bitsize="64" type="float"/>
    <reg name="d9" bitsize="64" type="float"/>
    <reg name="d10" bitsize="64" type="float"/>
    <reg name="d11" bitsize="64" type="float"/>
    <reg name="d12" bitsize="64" type="float"/>
    <reg name="d13" bitsize="64" type="float"/>
    <reg name="d14" bitsize="64" type="float"/>
    <reg name="d15" bitsize="64" type="float"/>
    <reg name="fpscr" bitsize="32" type="int" group="float"/>
    </feature>
</target>
)";

constexpr std::string_view supported_reply =
    "PacketSize=2000;qXfer:features:read+;qXfer:threads:read+;qXfer:libraries:read+";

// Error numbers of the host-file protocol.
constexpr int error_no_entry = 2;
constexpr int error_io = 5;
constexpr int error_access = 13;
constexpr int error_invalid = 22;
constexpr int error_too_many_open = 24;

std::string file_error(int number) {
    return fmt::format("F-1,{:X}", number);
}

// "offset,length" after the annex's ':'; none for a missing offset, a missing or empty length,
// or a length of 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_xfer_range(std::string_view text) {
    if (text.empty() || text[0] != ':') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 == text.size()) {
        return std::nullopt;
    }
    const std::uint32_t offset = gdb_text::parse_hex(text.substr(0, comma));
    const std::uint32_t length = gdb_text::parse_hex(text.substr(comma + 1));
    if (length == 0) {
        return std::nullopt;
    }
    return std::make_pair(offset, length);
}

// One part of a document: 'l' when it is the last, 'm' when more follows, its characters
// escaped as binary data, no longer than one reply.
std::string xfer_slice(std::string_view document, std::uint32_t offset, std::uint32_t length, std::size_t max) {
    std::string reply = "l";
    const std::size_t start = std::min<std::size_t>(offset, document.size());
    const std::size_t end = start + std::min<std::size_t>(length, document.size() - start);
    std::size_t at = start;
    for (; at < end; at++) {
        const char c = document[at];
        const std::size_t need = gdb_text::needs_escape(c) ? 2 : 1;
        if (reply.size() + need > max) {
            break;
        }
        if (need == 2) {
            reply += '}';
            reply += static_cast<char>(c ^ 0x20);
        } else {
            reply += c;
        }
    }
    if (at < document.size()) {
        reply[0] = 'm';
    }
    return reply;
}

}  // namespace

void gdbstub::query() {
    const std::string_view text = payload().substr(1);
    LOG_DEBUG(gdbstub, "gdb: query '{}'", text);
    if (text == "TStatus") {
        send_reply("T0");
    } else if (text.starts_with("Supported")) {
        send_reply(supported_reply);
    } else if (text.starts_with("Xfer:features:read:target.xml:")) {
        send_reply(target_description);
    } else if (text.starts_with("fThreadInfo") || text.starts_with("sThreadInfo")) {
        kernel::process *pr = kern ? kern->current_process() : nullptr;
        if (!pr) {
            pr = current_process();
        }
        // The list is taken once, at the first request, and handed out in replies that fit a
        // packet: the debugger asks for the next one until it is told the list is done.
        if (text[0] == 'f') {
            thread_info_pending.clear();
            thread_info_sent = 0;
            if (pr) {
                pr->get_thread_list().for_each(
                    [this](kernel::thread *thr) { thread_info_pending.push_back(thr->unique_id()); });
            }
        }
        std::string ids;
        while (thread_info_sent < thread_info_pending.size()) {
            const std::string next = fmt::format("{}{:x}", ids.empty() ? "m" : ",", thread_info_pending[thread_info_sent]);
            if (ids.size() + next.size() > max_reply_length) {
                break;
            }
            ids += next;
            thread_info_sent++;
        }
        send_reply(ids.empty() ? "l" : ids);
    } else if (text.starts_with("Xfer:threads:read:")) {
        kernel::process *pr = kern ? kern->current_process() : nullptr;
        reply_slice(threads_document(pr ? pr : current_process()), text.substr(18));
    } else if (text.starts_with("Xfer:libraries:read:")) {
        kernel::process *pr = current_process();
        if (!pr && kern) {
            pr = kern->current_process();
        }
        reply_slice(libraries_document(pr), text.substr(20));
    } else {
        send_reply("");
    }
}

void gdbstub::reply_slice(const std::string &document, std::string_view range_text) {
    const auto range = parse_xfer_range(range_text);
    if (!range) {
        send_reply("E00");
        return;
    }
    send_reply(xfer_slice(document, range->first, range->second, max_reply_length));
}

std::string gdbstub::threads_document(kernel::process *pr) {
    std::string doc = R"(<?xml version="1.0"?><threads>)";
    if (pr) {
        pr->get_thread_list().for_each([&doc](kernel::thread *thr) {
            doc += fmt::format(
                R"(<thread id="{:x}" name="{}"></thread>)", thr->unique_id(), common::escape_xml(thr->name()));
        });
    }
    doc += "</threads>";
    return doc;
}

std::string gdbstub::libraries_document(kernel::process *pr) {
    std::string doc = R"(<?xml version="1.0"?><library-list version="1.0">)";
    if (pr && kern) {
        for (const auto &object : kern->objects_of(kernel::object_type::codeseg)) {
            auto *seg = static_cast<kernel::codeseg *>(object.get());
            if (!seg || seg == pr->get_codeseg() || seg->attach_state(pr) == kernel::attach_state_none) {
                continue;
            }
            const std::uint32_t code = seg->get_code_run_addr(pr);
            if (code == 0) {
                continue;
            }
            const std::uint32_t data = seg->get_data_run_addr(pr);
            std::string name = common::utf16_to_utf8_replacing(seg->get_full_path().text());
            if (name.empty()) {
                name = seg->name();
            }
            doc += fmt::format(R"(<library name="{}"><segment address="0x{:x}"/>)", common::escape_xml(name), code);
            if (data != 0) {
                doc += fmt::format(R"(<segment address="0x{:x}"/>)", data);
            }
            doc += "</library>";
        }
    }
    doc += "</library-list>";
    return doc;
}

void gdbstub::host_file() {
    const std::string_view text = payload().substr(std::min<std::size_t>(command_length, 6));
    const std::size_t colon = text.find(':');
    const std::string word = common::lowercase_string(gdb_text::trim(text.substr(0, colon)));
    const std::vector<std::string> args =
        gdb_text::split(colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1), ',');
    if (word == "open") {
        file_open(args);
    } else if (word == "pread") {
        file_pread(args);
    } else if (word == "close") {
        file_close(args);
    } else {
        LOG_ERROR(gdbstub, "Unknown vFile command {}", word);
        send_reply("");
    }
}

void gdbstub::file_open(const std::vector<std::string> &args) {
    if (args.size() < 3 || !io) {
        send_reply(file_error(error_invalid));
        return;
    }
    common::guest_path path;
    try {
        path = common::guest_path(std::string_view(gdb_text::decode_hex(gdb_text::trim(args[0]))));
    } catch (const std::exception &) {
        send_reply(file_error(error_invalid));
        return;
    }
    if (path.root_directory().empty()) {
        path = program_path.file_directory() / path;
    }
    const std::int32_t flags = common::parse_int(args[1], 0, 16);
    const std::int32_t access = flags & 3;
    if (access == 3) {
        send_reply(file_error(error_invalid));
        return;
    }
    // No write is served, so an open for writing could only create or empty a file.
    if (access != 0) {
        send_reply(file_error(error_access));
        return;
    }
    if (!io->path_exists(path)) {
        send_reply(file_error(error_no_entry));
        return;
    }
    const auto slot = std::find(open_files.begin(), open_files.end(), nullptr);
    const std::size_t index = static_cast<std::size_t>(slot - open_files.begin());
    if (slot == open_files.end() && open_files.size() >= max_open_files) {
        send_reply(file_error(error_too_many_open));
        return;
    }
    std::unique_ptr<file> opened = io->open_path(path, read_mode);
    if (!opened) {
        send_reply(file_error(error_io));
        return;
    }
    if (index == open_files.size()) {
        open_files.push_back(std::move(opened));
    } else {
        open_files[index] = std::move(opened);
    }
    send_reply(fmt::format("F{:x}", index + 1));
}

namespace {

// The open file a descriptor names, or null.
file *file_of(std::vector<std::unique_ptr<file>> &files, const std::string &text) {
    const std::int32_t fd = common::parse_int(gdb_text::trim(text), 0, 16);
    if (fd < 1 || static_cast<std::size_t>(fd) > files.size()) {
        return nullptr;
    }
    return files[static_cast<std::size_t>(fd) - 1].get();
}

}  // namespace

void gdbstub::file_pread(const std::vector<std::string> &args) {
    file *f = args.size() < 3 ? nullptr : file_of(open_files, args[0]);
    if (!f) {
        send_reply(file_error(error_invalid));
        return;
    }
    const std::int32_t count = common::parse_int(gdb_text::trim(args[1]), 0, 16);
    const std::int32_t offset = common::parse_int(gdb_text::trim(args[2]), 0, 16);
    if (count < 0 || offset < 0 || static_cast<std::uint64_t>(offset) > f->size()) {
        send_reply(file_error(error_invalid));
        return;
    }
    // The data goes as escaped binary, as much as one reply holds.
    constexpr std::size_t header_room = 10;
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(count), max_reply_length));
    const auto got = static_cast<std::size_t>(
        f->read_at(static_cast<std::uint64_t>(offset), bytes.data(), 1, static_cast<std::uint32_t>(bytes.size())));
    std::string data;
    std::size_t taken = 0;
    for (; taken < std::min(got, bytes.size()); taken++) {
        const char c = static_cast<char>(bytes[taken]);
        const bool escape = gdb_text::needs_escape(c);
        if (data.size() + (escape ? 2 : 1) > max_reply_length - header_room) {
            break;
        }
        if (escape) {
            data += '}';
            data += static_cast<char>(c ^ 0x20);
        } else {
            data += c;
        }
    }
    send_reply(fmt::format("F{:02x};", taken) + data);
}

void gdbstub::file_close(const std::vector<std::string> &args) {
    const std::int32_t fd = args.empty() ? 0 : common::parse_int(gdb_text::trim(args[0]), 0, 16);
    if (!file_of(open_files, args.empty() ? std::string() : args[0])) {
        send_reply(file_error(error_invalid));
        return;
    }
    std::unique_ptr<file> &slot = open_files[static_cast<std::size_t>(fd) - 1];
    slot->close();
    slot.reset();
    send_reply("F0");
}

void gdbstub::program_arguments() {
    const std::vector<std::string> fields = gdb_text::split(payload().substr(1), ',');
    const std::int32_t last = fields.size() > 1 ? common::parse_int(gdb_text::trim(fields[1]), 0, -1) : 0;
    for (std::int32_t i = 0; i <= last && static_cast<std::size_t>(i) + 2 < fields.size(); i++) {
        const std::string decoded = gdb_text::decode_hex(gdb_text::trim(fields[static_cast<std::size_t>(i) + 2]));
        LOG_INFO(gdbstub, "Argument {} {}", i, decoded);
        if (i != 0) {
            continue;
        }
        try {
            const common::guest_path path{std::string_view(decoded)};
            if (path.root_directory().empty()) {
                LOG_ERROR(gdbstub, "Please specify absolute path of this DLL/EXE in emulated device!");
            }
            program_path = path;
        } catch (const std::exception &) {
            LOG_ERROR(gdbstub, "The program path is not a guest path: {}", decoded);
        }
    }
    send_signal(current_thread(), 0);
    send_reply("OK");
}

}  // namespace ulmaro

/*
 * Answers guest questions about the machine and takes its debug, trace and input-event output. HAL
 * requests go to the kernel's system port, with guest buffers wrapped so that the answers can be
 * written back. Debug commands start with a record whose opcode picks a memory transfer or a text
 * print. A logical channel is opened by finding or making the device's factory, letting it create
 * the channel and giving the caller a handle. Several calls have a fixed answer and touch no
 * state.
 */
#include "kernel/svc/system_calls.h"

#include <memory>
#include <optional>
#include <string>

#include "common/cvt.h"
#include "common/log.h"
#include "config/state.h"
#include "cpu/arm_interface.h"
#include "kernel/btrace.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/ldd.h"
#include "kernel/process.h"
#include "kernel/error_codes.h"
#include "kernel/hal_buffer.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"
#include "ldd/system_port.h"
#include "loader/rom.h"
#include "mem/guest_memory.h"
#include "utils/guest_span.h"

namespace ulmaro::epoc {

namespace {

// The opcodes that debug_command_execute acts on, as they stand in the guest's debug_cmd_header.
constexpr std::int32_t debug_read_memory = 8;
constexpr std::int32_t debug_write_memory = 9;
constexpr std::int32_t debug_print_text = 14;

// Code the core translated from bytes the debugger just changed is dropped.
void forget_changed_code(kernel_system *kern, kernel::process *target, std::uint32_t address, std::uint32_t length) {
    for (const auto &object : kern->objects_of(kernel::object_type::codeseg)) {
        auto *seg = static_cast<kernel::codeseg *>(object.get());
        const std::uint32_t base = seg->get_code_run_addr(target);
        // A base of zero is taken as a segment that is not in the target process. Testing base <=
        // address first keeps the unsigned subtraction from wrapping, and comparing the offset
        // avoids forming base plus size, which could overflow. With base 0x8000, size 0x1000 and
        // address 0x8010 the offset is 0x10, so the range is dropped.
        if (base != 0 && base <= address && address - base <= seg->get_code_size()) {
            if (arm::core *cpu = kern->get_cpu()) {
                cpu->clear_icache_range(address, length);
            }
            // The search ends at the first segment that holds the address, even when there is no
            // core to clear. An address outside every segment clears nothing.
            return;
        }
    }
}

}  // namespace

// Gives the HAL host pointers for both buffers and returns its result unchanged. Without a system
// port the answer is error_not_found for every category.
std::int32_t hal_function(kernel_system *kern, std::uint32_t category, std::int32_t function, std::uint32_t a1,
    std::uint32_t a2) {
    ldd::system_port *port = kern->get_ldd_system_port();
    if (!port) {
        LOG_TRACE(kernel, "HAL cagetory not found or unimplemented: 0x{:x} (for function: 0x{:x})", category,
            function);
        return error_not_found;
    }
    kernel::process *pr = kern->current_process();
    kernel::hal_buffer first(pr, a1);
    kernel::hal_buffer second(pr, a2);
    const std::int32_t result = port->do_hal(category, function, reinterpret_cast<std::int32_t *>(first.get()),
        reinterpret_cast<std::int32_t *>(second.get()));
    // Write-back has to follow do_hal, which can fill the buffers through the pointers it was
    // given. It runs whatever the result was.
    first.write_back();
    second.write_back();
    return result;
}

std::int32_t user_svr_hal_get(kernel_system *kern, std::uint32_t key, std::uint32_t buffer) {
    ldd::system_port *port = kern->get_ldd_system_port();
    if (!port) {
        LOG_ERROR(kernel, "Unimplemented HAL function handler for key {}", key);
        return error_not_found;
    }
    kernel::hal_buffer answer(kern->current_process(), buffer);
    // Stricter than hal_function: a buffer that cannot be reached is refused before the HAL is
    // asked.
    if (!answer.get()) {
        return error_argument;
    }
    const std::int32_t result = port->get_hal_info(key, answer.get());
    // A failed write-back replaces the HAL's result, so the guest is not told of success for an
    // answer it never received.
    return answer.write_back() ? result : error_argument;
}

// A fixed-key form of user_svr_hal_get. The call returns nothing, so an error from it is dropped.
void user_svr_screen_info(kernel_system *kern, ptr<des8> info) {
    user_svr_hal_get(kern, hal_key_screen_info, info.address);
}

// Zero stands for no ROM being loaded, here and in the root directory call.
std::uint32_t user_svr_rom_header_address(kernel_system *kern) {
    const loader::rom *rom = kern->get_rom_info();
    return rom ? rom->header.rom_base : 0;
}

std::uint32_t user_svr_rom_root_dir_address(kernel_system *kern) {
    const loader::rom *rom = kern->get_rom_info();
    return rom ? rom->header.root_directory_list : 0;
}

std::int32_t user_language(kernel_system *kern) {
    return kern->get_system_language();
}

std::uint32_t get_locale_char_set(kernel_system *kern) {
    return kern->get_locale_charset_data();
}

std::int32_t btrace_out(kernel_system *kern, std::uint32_t header, std::uint32_t a1, std::uint32_t a2,
    std::uint32_t a3) {
    const config::state *conf = kern->get_config();
    kernel::btrace *sink = kern->get_btrace();
    // With tracing switched off, or no sink to take the record, the guest gets 1, the same answer
    // as for a record that was taken. Only a sink that refuses a record gives 0.
    if (!conf || !conf->enable_btrace || !sink) {
        return 1;
    }
    return sink->trace_out(header, a1, a2, a3) ? 1 : 0;
}

std::int32_t debug_mask(kernel_system *) {
    return 0;
}

std::int32_t debug_mask_index(kernel_system *, std::int32_t) {
    return 0;
}

// The mask is dropped, so debug_mask and debug_mask_index go on answering 0 after it.
void set_debug_mask(kernel_system *, std::uint32_t) {}

std::int32_t get_global_userdata(kernel_system *) {
    return 0;
}

std::int32_t superpage_config(kernel_system *) {
    return 0;
}

void debug_print(kernel_system *kern, ptr<desc8> text, std::int32_t) {
    // Asked first so that guest memory is not read for a line that would go nowhere. A text that
    // cannot be read is skipped without an error.
    if (!log::should_emit(log::log_class::emulated_stdout, log::level_trace)) {
        return;
    }
    if (const std::optional<std::string> line = read_desc<char>(kern->current_process(), text.address)) {
        LOG_TRACE(emulated_stdout, "{}", *line);
    }
}

// Two processes take part: the descriptor belongs to the caller, while address is in the memory of
// the process that owns the thread. The cheap argument checks all come before any byte is moved.
std::int32_t debug_rw_thread_memory(kernel_system *kern, std::uint32_t thread_id, std::uint32_t address,
    std::uint32_t descriptor, std::int32_t length, bool write) {
    // The length is signed, so a negative one is refused before it is cast to unsigned, where -1
    // would become 0xFFFFFFFF.
    if (length < 0) {
        LOG_ERROR(kernel, "Invalid length to write.");
        return error_argument;
    }
    kernel::process *caller = kern->current_process();
    des8 *buffer_des = resolve_des<char>(caller, descriptor);
    auto *thr = static_cast<kernel::thread *>(kern->find_by_uid(kernel::object_type::thread, thread_id));
    if (!thr || !buffer_des) {
        LOG_ERROR(kernel, "Invalid thread id or buffer argument!");
        return error_argument;
    }
    // The limit is the descriptor's maximum length, not its current one. A request for 16 bytes
    // against a maximum of 8 gives error_overflow when writing and error_underflow when reading.
    if (buffer_des->get_max_length(caller) < static_cast<std::uint32_t>(length)) {
        return write ? error_overflow : error_underflow;
    }
    kernel::process *target = thr->owning_process();
    char *buffer = buffer_des->get_pointer(caller);
    if (!target || !buffer) {
        LOG_ERROR(kernel, "Invalid thread id or buffer argument!");
        return error_argument;
    }
    const auto size = static_cast<std::uint32_t>(length);
    const mem::guest_memory memory = target->get_memory();
    const bool moved = write ? memory.write(address, buffer, size) : memory.read(address, buffer, size);
    // The size decides the code: a failed move of 4 bytes gives error_general, one of 8 bytes
    // gives error_argument and a warning.
    if (!moved) {
        // A word is moved through the page tables; a failure there is the general error.
        if (size == 4) {
            return error_general;
        }
        LOG_WARN(kernel, "Destination to operate is not mapped (0x{:X}, {} bytes)", address, size);
        return error_argument;
    }
    // Comes after the move, so code translated again later is made from the bytes now in memory.
    forget_changed_code(kern, target, address, size);
    return 0;
}

std::int32_t debug_command_print(kernel_system *kern, std::uint32_t address) {
    kernel::process *pr = kern->current_process();
    // Checked before the log level, so a bad descriptor gives the same error whether or not the
    // text would be printed.
    if (!pr || !pr->has_address_space() || !resolve_desc<char16_t>(pr, address)) {
        return error_argument;
    }
    // Read only when the line goes somewhere; a text whose data cannot be reached prints nothing.
    if (log::should_emit(log::log_class::emulated_stdout, log::level_trace)) {
        if (const std::optional<std::u16string> text = read_desc<char16_t>(pr, address)) {
            LOG_TRACE(emulated_stdout, "{}", common::utf16_to_utf8_replacing(*text));
        }
    }
    return 0;
}

std::int32_t debug_command_execute(kernel_system *kern, guest_span<debug_cmd_header> record, std::uint32_t a1,
    std::uint32_t a2, std::uint32_t a3) {
    const std::optional<debug_cmd_header> header = record.read();
    if (!header) {
        return error_argument;
    }
    // The meaning of a1 to a3 depends on the opcode. For the memory commands they are address,
    // descriptor and length; for the print command a1 is the text's descriptor and the rest are
    // unused. An opcode not listed is logged and answered with 0.
    switch (header->opcode) {
    case debug_read_memory:
    case debug_write_memory:
        // The length is turned back into a signed number, so a guest value of 0xFFFFFFFF arrives
        // as -1 and is refused there.
        return debug_rw_thread_memory(kern, header->thread_id, a1, a2, static_cast<std::int32_t>(a3),
            header->opcode == debug_write_memory);
    case debug_print_text:
        return debug_command_print(kern, a1);
    default:
        LOG_ERROR(kernel, "Unimplemented debug command opcode {}", header->opcode);
        return 0;
    }
}

// Finds or makes the factory for the device, then opens a new channel on it. Factories are kept in
// the kernel's list, so a later open of the same name reuses the first one and skips the callbacks
// and install.
std::int32_t logical_channel_create(kernel_system *kern, ptr<desc8> device_name, ptr<std::uint32_t> create_info,
    std::int32_t owner) {
    kernel::process *pr = kern->current_process();
    const std::optional<std::string> read_name = read_desc<char>(pr, device_name.address);
    const std::optional<std::uint32_t> info = guest_span<std::uint32_t>(pr, create_info.address).read();
    if (!read_name || !info) {
        return error_argument;
    }
    std::string name = *read_name;
    // Only A to Z are lowered, so "ECOMM" and "EComm" both look for "ecomm". A factory has to be
    // listed under its lower-case name to be found again.
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    auto *factory = static_cast<ldd::factory *>(kern->find_by_name(kernel::object_type::logical_device, name, true));
    if (!factory) {
        const ldd::factory_instantiate_func creator = kern->run_ldd_factory_request_callbacks(name.c_str());
        if (!creator) {
            LOG_TRACE(kernel, "Logical device {} is not emulated", name);
            return error_not_found;
        }
        // A creator that makes nothing leaves the kernel's list as it was.
        std::unique_ptr<ldd::factory> made = creator(kern->get_ldd_system_port());
        if (!made) {
            return error_no_memory;
        }
        // The raw pointer is taken before the move, which leaves made empty. The kernel then owns
        // the factory, and install runs once it is in the list.
        factory = made.get();
        kern->add_object(std::move(made));
        factory->install();
    }
    std::unique_ptr<ldd::channel> made_channel = factory->create(*info);
    // A factory that makes no channel gives error_not_supported; the factory itself stays listed.
    if (!made_channel) {
        return error_not_supported;
    }
    auto *channel = static_cast<ldd::channel *>(kern->add_object(std::move(made_channel)));
    // The owner is the calling process whatever the owner argument says; that argument only
    // decides whether the handle belongs to the thread or the process.
    channel->set_owner(pr);
    const std::uint32_t handle =
        kern->add_handle_current_thread(channel, owner != 0 ? kernel::owner_thread : kernel::owner_process);
    return handle == kernel::invalid_handle ? error_not_found : static_cast<std::int32_t>(handle);
}

std::int32_t bus_dev_open_socket(kernel_system *kern, std::int32_t, ptr<desc16> ldd_name, ptr<desc16> pdd_name) {
    kernel::process *pr = kern->current_process();
    // The names are read for the log alone. If the first cannot be read that line is left out,
    // while an unreadable second one is shown as empty; the answer is 0 either way.
    if (const std::optional<std::u16string> ldd = read_desc<char16_t>(pr, ldd_name.address)) {
        const std::u16string pdd = read_desc<char16_t>(pr, pdd_name.address).value_or(u"");
        LOG_TRACE(kernel, "Ldd name: {}, Pdd name: {}", common::utf16_to_utf8_replacing(*ldd),
            common::utf16_to_utf8_replacing(pdd));
    }
    LOG_TRACE(kernel, "Busdev socket opening stubbed with number 0");
    return 0;
}

void add_event(kernel_system *kern, ptr<std::uint8_t> event) {
    kernel::process *pr = kern->current_process();
    // Only the first byte is tested. The callbacks get the guest address and the process, not a
    // copy, so they read the event themselves.
    if (!guest_span<std::uint8_t>(pr, event.address).accessible(1)) {
        LOG_ERROR(kernel, "Event to add is null, ignored");
        return;
    }
    kern->run_raw_event_callbacks(pr, event.address);
}

// The names given here are the function identifiers, and the call tables must list the same
// spelling.
void register_system_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, hal_function);
    ULMARO_REGISTER_SVC(registry, user_svr_hal_get);
    ULMARO_REGISTER_SVC(registry, user_svr_screen_info);
    ULMARO_REGISTER_SVC(registry, user_svr_rom_header_address);
    ULMARO_REGISTER_SVC(registry, user_svr_rom_root_dir_address);
    ULMARO_REGISTER_SVC(registry, user_language);
    ULMARO_REGISTER_SVC(registry, get_locale_char_set);
    ULMARO_REGISTER_SVC(registry, btrace_out);
    ULMARO_REGISTER_SVC(registry, debug_mask);
    ULMARO_REGISTER_SVC(registry, debug_mask_index);
    ULMARO_REGISTER_SVC(registry, set_debug_mask);
    ULMARO_REGISTER_SVC(registry, get_global_userdata);
    ULMARO_REGISTER_SVC(registry, superpage_config);
    ULMARO_REGISTER_SVC(registry, debug_print);
    ULMARO_REGISTER_SVC(registry, debug_command_execute);
    ULMARO_REGISTER_SVC(registry, logical_channel_create);
    ULMARO_REGISTER_SVC(registry, bus_dev_open_socket);
    ULMARO_REGISTER_SVC(registry, add_event);
}

}  // namespace ulmaro::epoc

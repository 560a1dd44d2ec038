/*
 * Checks and carries out access to guest buffers, and supplies the fallback behaviour of
 * protocols, sockets and resolvers. The guest_range methods test bounds first and only then go to
 * the process's memory, so a refused access touches nothing. The socket methods are what a
 * protocol inherits for operations it does not override: those that take a request complete it at
 * once with an error, so the guest is not left waiting. Nothing stays pending in the base class,
 * which is why its cancel methods have no request to end.
 */
#include "services/socket/socket.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "cpu/arm_interface.h"
#include "kernel/error_codes.h"
#include "kernel/process.h"
#include "services/socket/protocol.h"
#include "utils/des.h"

namespace ulmaro::epoc::socket {

namespace {

constexpr std::uint32_t option_family_generic = 1;
constexpr std::uint32_t option_blocking_io = 5;

}  // namespace

// Copies guest bytes out, or returns false without reading when there is no process or the piece
// does not fit the range.
bool guest_range::read(std::uint32_t offset, void *dest, std::uint32_t count) const {
    // Testing offset against size first keeps size - offset from wrapping, and no sum offset +
    // count is formed that could overflow. With size 8 and offset 6, a count of 2 fits and 3 is
    // refused.
    if (!process || offset > size || count > size - offset) {
        return false;
    }
    // An empty read succeeds without touching memory, even at offset == size, so a zero-length
    // range needs no valid address.
    return count == 0 || process->get_memory().read(address + offset, dest, count);
}

// Probes the whole range at once, so a range with one inaccessible part fails even if the caller
// needs just the start.
bool guest_range::readable() const {
    return process && process->memory_accessible(address, size, false);
}

// Finds the host memory behind a guest piece so that it can be read in place. A refused range
// leaves `pieces` as it was, so the result must be checked before the list is used; a count of 0
// gives true and an empty list.
bool guest_range::host_pieces(std::uint32_t offset, std::uint32_t count, std::vector<mem::host_span> &pieces) const {
    if (!process || offset > size || count > size - offset) {
        return false;
    }
    pieces.clear();
    return count == 0 || process->get_memory().resolve(address + offset, count, arm::permission_read, pieces);
}

bool guest_range::write(std::uint32_t offset, const void *src, std::uint32_t count) const {
    if (!process || offset > size || count > size - offset) {
        return false;
    }
    return count == 0 || process->get_memory().write(address + offset, src, count);
}

// Writes a reply and tells two failures apart: a reply too big for the range gives an overflow
// error, and memory that cannot be written gives a bad descriptor. Eight bytes for a range of size
// 4 give the overflow error; a null process skips that test and ends as a bad descriptor.
std::int32_t guest_range::answer(std::uint32_t offset, const void *src, std::uint32_t count) const {
    if (process && (offset > size || count > size - offset)) {
        return error_overflow;
    }
    return write(offset, src, count) ? error_none : error_bad_descriptor;
}

// Resolves the descriptor afresh on each call, and returns false when there is no process or the
// address does not resolve.
bool guest_descriptor::set_length(std::uint32_t length) const {
    if (!process) {
        return false;
    }
    epoc::des8 *d = epoc::resolve_client_des<char>(process, address);
    if (!d) {
        return false;
    }
    d->set_length(process, length);
    return true;
}

// A text longer than the array changes neither name nor length. One that fills it exactly is
// accepted, because the length is stored and no terminator is added.
void protocol_description::set_name(const std::u16string &text) {
    if (text.size() > std::size(name)) {
        return;
    }
    std::copy(text.begin(), text.end(), name);
    // Only the low 24 bits hold the length; the top byte is kept. A word of 0x03000000 and a text
    // of 3 characters give 0x03000003.
    name_length_word = (name_length_word & 0xFF000000u) | static_cast<std::uint32_t>(text.size());
}

// An empty family or protocol list gives 0 in its field, and a name too long for the record leaves
// the default name there.
protocol_description protocol::describe() const {
    protocol_description info;
    info.set_name(name());
    const std::vector<std::uint32_t> families = family_ids();
    const std::vector<std::uint32_t> numbers = protocol_ids();
    info.address_family = families.empty() ? 0 : families.front();
    info.protocol = numbers.empty() ? 0 : numbers.front();
    info.sock_type = sock_type();
    info.version = version();
    info.byte_order = byte_order();
    info.message_size = message_size();
    return info;
}

std::int32_t protocol::refusal_code() const {
    return error_not_supported;
}

// Family and number are tested separately, so every combination of the two lists is served:
// families {1, 2} with numbers {3, 4} accept (2, 3). An empty list refuses everything.
bool protocol::serves(std::uint32_t family, std::uint32_t protocol_number) const {
    const std::vector<std::uint32_t> families = family_ids();
    const std::vector<std::uint32_t> numbers = protocol_ids();
    return std::find(families.begin(), families.end(), family) != families.end()
        && std::find(numbers.begin(), numbers.end(), protocol_number) != numbers.end();
}

bool socket::get_info(protocol_description &) {
    return false;
}

std::uint64_t socket::get_option(std::uint32_t option_id, std::uint32_t option_family, const guest_range &,
    std::uint32_t) {
    LOG_ERROR(service_esock, "Unhandled base option family {} (id {})", option_family, option_id);
    return 0;
}

// Accepts just the pair of family 1 and id 5, without reading the buffer or changing anything;
// other options are logged and refused.
bool socket::set_option(std::uint32_t option_id, std::uint32_t option_family, const guest_range &, std::uint32_t) {
    if (option_family == option_family_generic && option_id == option_blocking_io) {
        LOG_INFO(service_bluetooth, "Set Blocking IO stubbed");
        return true;
    }
    LOG_ERROR(service_esock, "Unhandled base option family {} (id {})", option_family, option_id);
    return false;
}

void socket::ioctl(std::uint32_t command, epoc::notify_info request, const guest_range &, std::uint32_t,
    std::uint32_t, std::uint32_t) {
    LOG_ERROR(service_esock, "Unhandled base IOCTL (command={})", command);
    request.complete(error_not_supported);
}

void socket::bind(const saddress &, epoc::notify_info request) {
    LOG_ERROR(service_esock, "Binding socket unimplemented");
    request.complete(error_not_supported);
}

// The result goes to the callback instead of a request. The test matters because calling an empty
// std::function throws.
void socket::bind_with_callback(const saddress &, std::function<void(std::int32_t)> callback) {
    LOG_ERROR(service_esock, "Binding socket with callback unimplemented!");
    if (callback) {
        callback(error_not_supported);
    }
}

void socket::connect(const saddress &, epoc::notify_info request) {
    LOG_ERROR(service_esock, "Connecting socket unimplemented");
    request.complete(error_not_supported);
}

std::int32_t socket::local_name(saddress &, std::uint32_t &) {
    LOG_ERROR(service_esock, "Get socket's local name unimplemented!");
    return error_not_supported;
}

std::int32_t socket::remote_name(saddress &, std::uint32_t &) {
    LOG_ERROR(service_esock, "Get socket's remote name unimplemented!");
    return error_not_supported;
}

void socket::send(const guest_range &, std::optional<guest_range>, std::optional<saddress>, std::uint32_t,
    epoc::notify_info request) {
    LOG_ERROR(service_esock, "Sending data to socket unimplemented!");
    request.complete(error_not_supported);
}

// Keeps the order promised to callers even when refusing: the callback hears the error first, then
// the request completes, each once.
void socket::receive(const guest_range &, std::optional<guest_range>, std::optional<guest_range>, std::uint32_t,
    epoc::notify_info request, std::function<void(std::int64_t)> done) {
    LOG_ERROR(service_esock, "Receiving data from socket unimplemented!");
    if (done) {
        done(error_not_supported);
    }
    request.complete(error_not_supported);
}

std::int32_t socket::listen(std::uint32_t) {
    LOG_ERROR(service_esock, "Socket listening unimplemented!");
    return error_not_supported;
}

// The slot is left as it came, so the blank subsession gains no socket from a refused accept.
void socket::accept(std::unique_ptr<socket> &, epoc::notify_info request) {
    LOG_ERROR(service_esock, "Socket accept unimplemented!");
    request.complete(error_not_supported);
}

void socket::shutdown(epoc::notify_info request, std::uint32_t) {
    LOG_ERROR(service_esock, "Shutdown not implemented!");
    request.complete(error_not_supported);
}

void socket::cancel_receive() {
    LOG_ERROR(service_esock, "Cancel receive unimplemented!");
}

void socket::cancel_send() {
    LOG_ERROR(service_esock, "Cancel send unimplemented!");
}

void socket::cancel_connect() {
    LOG_ERROR(service_esock, "Cancel connect unimplemented!");
}

void socket::cancel_accept() {
    LOG_ERROR(service_esock, "Cancel accept unimplemented!");
}

// Reports the end of the results without logging, since running out of them is an ordinary
// outcome.
void host_resolver::next(const guest_range &, epoc::notify_info request) {
    request.complete(error_eof);
}

}  // namespace ulmaro::epoc::socket

/*
 * Serves the requests a client makes on an open socket, host resolver or net database. Each
 * dispatch turns the message's function number into an operation that no longer depends on the
 * client's request layout, checks the guest's arguments and calls the backend object the
 * subsession owns. Guest buffers are handed on as guest addresses with sizes cut to the
 * descriptor's extent, not as host pointers. Transfers, lookups and connection steps are answered
 * by the backend through the request status, while option, name, listen and cancel requests are
 * completed here. Closing destroys the subsession, so nothing may use the object afterwards.
 */
#include "services/socket/socket_subsession.h"

#include <algorithm>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"
#include "services/socket/socket_server.h"
#include "utils/des.h"

namespace ulmaro::epoc::socket {

namespace {

// Width of the 32-bit cell that carries flags in and a byte count out; count_cell_of refuses a
// descriptor with less room than this.
constexpr std::uint32_t count_cell_size = 4;

// A guest descriptor a request names, with its data's guest address and sizes in bytes.
struct descriptor_view {
    // The process and the descriptor's own address are kept, not just the data's, because setting
    // the length later means writing to the descriptor itself.
    guest_descriptor descriptor;
    std::uint32_t data = 0;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;

    // The data over `size` bytes, never past the descriptor's own extent: a size the guest
    // gives elsewhere cannot reach memory beyond its buffer.
    guest_range range(std::uint32_t size) const {
        // With length 10 and capacity 64, a size of 100 gives 64 bytes and a size of 4 gives 4.
        // The larger of length and capacity is the limit, so the range stays usable whichever of
        // the two the descriptor reports as greater.
        return {descriptor.process, data, std::min(size, std::max(length, capacity))};
    }
};

// The 8-bit descriptor at the guest address. With `writable`, it must be a modifiable one and
// it and its data must be writable; its data must be reachable over its whole extent unless
// that extent is empty.
std::optional<descriptor_view> descriptor_at(kernel::process *pr, std::uint32_t address, bool writable) {
    if (!pr) {
        return std::nullopt;
    }
    // The two lookups differ in what they accept: the client-writable one turns down a constant
    // descriptor, and refusal_of relies on that difference to choose its error.
    epoc::desc8 *d = writable ? epoc::resolve_client_des<char>(pr, address) : epoc::resolve_desc<char>(pr, address);
    if (!d) {
        return std::nullopt;
    }
    // The descriptor's own address is needed here because some descriptor kinds hold their data
    // inline, right behind the header, while others point to it elsewhere.
    const std::optional<std::uint32_t> data = d->data_address(address);
    if (!data) {
        return std::nullopt;
    }
    descriptor_view view{{pr, address}, *data, d->get_length(), d->get_max_length(pr)};
    // An empty descriptor may have no data address worth resolving, so it passes without the
    // check. Callers that need bytes test length or capacity themselves, as send does with its
    // zero-length refusal.
    if (std::max(view.length, view.capacity) != 0) {
        // The host pointer only proves that the data can be reached now and is then dropped. The
        // view keeps guest addresses, so later use goes through the guest range and not through a
        // pointer that may have gone stale.
        const void *host = writable ? static_cast<const void *>(static_cast<epoc::des8 *>(d)->get_pointer(pr))
                                    : static_cast<const void *>(d->get_pointer(pr));
        if (!host) {
            return std::nullopt;
        }
    }
    return view;
}

// The descriptor of a request argument; on EKA2 the argument's type must mark a descriptor.
std::optional<descriptor_view> descriptor_argument(service::ipc_context *ctx, int idx, bool writable) {
    // A message carries four arguments, so an index outside 0 to 3 would read past the argument
    // array.
    if (idx < 0 || idx > 3) {
        return std::nullopt;
    }
    // EKA2 messages record a type for each argument, so a plain number that happens to look like a
    // descriptor address is turned away here. Older messages carry no such types, and there the
    // lookup in descriptor_at is the sole test.
    if (ctx->is_eka2() && (ctx->msg->args.get_arg_type(idx) & service::arg_type_descriptor) == 0) {
        return std::nullopt;
    }
    return descriptor_at(ctx->sender_process(), ctx->msg->args.args[idx], writable);
}

// The refusal of a request whose argument must be written: -38 when it is a constant descriptor,
// which a server only reads, -6 for anything else (no descriptor, or one too small).
std::int32_t refusal_of(service::ipc_context *ctx, int idx) {
    // The argument is looked up twice: failing as writable but succeeding as readable means a
    // constant descriptor. If both succeed, because the buffer was merely too small or a different
    // argument caused the refusal, the answer is the plain argument error. Callers can therefore
    // use this for a combined check of several arguments.
    const bool constant = !descriptor_argument(ctx, idx, true) && descriptor_argument(ctx, idx, false);
    return constant ? error_bad_descriptor : error_argument;
}

// Names the client's request status and the thread that waits on it, so a backend can finish the
// request without the context. A handler that passes this on returns without calling complete on
// the context itself; doing both would answer one request twice.
epoc::notify_info request_of(service::ipc_context *ctx) {
    return epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
}

// The count cell of a descriptor of at least 4 bytes; none otherwise.
std::optional<guest_range> count_cell_of(const std::optional<descriptor_view> &view) {
    // Capacity is tested, not length: a 4-byte buffer whose current length is 0 is still a valid
    // cell, and its four bytes are read or written regardless of that length.
    if (!view || view->capacity < count_cell_size) {
        return std::nullopt;
    }
    return view->range(count_cell_size);
}

// Sets the receive buffer's length to what arrived, clamped to its capacity; a failure empties it.
std::function<void(std::int64_t)> receive_done(const descriptor_view &buffer) {
    // The descriptor and capacity are copied into the callback because the view is a local of the
    // handler and may be gone by the time data arrives.
    const guest_descriptor descriptor = buffer.descriptor;
    const std::uint32_t capacity = buffer.capacity;
    return [descriptor, capacity](std::int64_t count) {
        // For a capacity of 64, a count of 100 sets the length to 64, a count of 20 sets 20 and a
        // count of -5 sets 0. The clamp is done in 64 bits, before the narrowing cast, so a
        // negative count cannot turn into a huge length.
        const std::int64_t length = count < 0 ? 0 : std::min<std::int64_t>(count, capacity);
        descriptor.set_length(static_cast<std::uint32_t>(length));
    };
}

}  // namespace

void socket_subsession::close(service::ipc_context *ctx) {
    // This destroys the object the method is running on. Only the context, which the subsession
    // does not own, may be touched after it.
    session->remove_subsession(id);
    ctx->complete(0);
}

// The layout belongs to the session, so the subsessions of one client read opcodes and arguments
// the same way, while another client of the same server may use a different layout.
request_layout socket_subsession::layout() const {
    return session->layout();
}

// The socket may be null: that is a blank socket, which dispatch answers specially until an accept
// on another socket fills it.
socket_socket::socket_socket(service::socket_client_session *session, std::unique_ptr<socket> sock)
    : socket_subsession(session)
    , sock(std::move(sock)) {}

// Order matters here: the opcode is translated first, close is handled next so that a blank socket
// can be closed too, and only then is the backend socket required. Past the null check the
// handlers use it without testing again.
void socket_socket::dispatch(service::ipc_context *ctx) {
    const socket_op op = socket_indexes[layout()].find(ctx->msg->function);
    if (op == socket_op::none) {
        LOG_ERROR(service_esock, "Unimplemented socket opcode: {}", ctx->msg->function);
        ctx->complete(error_not_supported);
        return;
    }
    if (op == socket_op::close) {
        // The subsession no longer exists when close returns, so dispatch must leave at once
        // without reading any member.
        close(ctx);
        return;
    }
    if (!sock) {
        // A blank socket has nothing to serve requests until an accept gives it a socket; its
        // cancels have nothing to cancel.
        switch (op) {
        case socket_op::cancel_ioctl:
        case socket_op::cancel_receive:
        case socket_op::cancel_send:
        case socket_op::cancel_connect:
        case socket_op::cancel_accept:
        case socket_op::cancel_all:
            ctx->complete(0);
            break;
        default:
            ctx->complete(error_not_ready);
            break;
        }
        return;
    }
    // The first layout packs flags and descriptor addresses into one structure in argument 0, so
    // its transfers need their own handlers. Operations without an old variant here go to the
    // newer handlers directly.
    const bool old = layout() == request_layout::first;
    switch (op) {
    case socket_op::send:
        old ? send_old(ctx, false) : send(ctx, false, false);
        break;
    case socket_op::send_with_length:
        send(ctx, true, false);
        break;
    case socket_op::send_to:
        old ? send_old(ctx, true) : send(ctx, false, true);
        break;
    case socket_op::send_to_with_length:
        send(ctx, true, true);
        break;
    case socket_op::receive:
        old ? recv_old(ctx, false, false) : recv(ctx, false, false, false);
        break;
    case socket_op::receive_with_length:
        recv(ctx, true, false, false);
        break;
    case socket_op::receive_one_or_more:
        // In the newer layouts this operation also reports a count, hence the length flag. The old
        // handler needs no such flag, since its packed arguments name a length descriptor for
        // every transfer.
        old ? recv_old(ctx, true, false) : recv(ctx, true, true, false);
        break;
    case socket_op::receive_from:
        old ? recv_old(ctx, false, true) : recv(ctx, false, false, true);
        break;
    case socket_op::receive_from_with_length:
        recv(ctx, true, false, true);
        break;
    case socket_op::receive_one_or_more_from_with_length:
        recv(ctx, true, true, true);
        break;
    case socket_op::read:
        read(ctx);
        break;
    case socket_op::write:
        write(ctx);
        break;
    case socket_op::connect:
        connect(ctx);
        break;
    case socket_op::bind:
        bind(ctx);
        break;
    case socket_op::accept:
        accept(ctx);
        break;
    case socket_op::listen:
        listen(ctx);
        break;
    case socket_op::set_option:
        set_option(ctx);
        break;
    case socket_op::get_option:
        get_option(ctx);
        break;
    case socket_op::ioctl:
        ioctl(ctx);
        break;
    case socket_op::local_name:
        local_name(ctx, false);
        break;
    case socket_op::remote_name:
        local_name(ctx, true);
        break;
    case socket_op::shutdown:
        shutdown(ctx);
        break;
    case socket_op::cancel_ioctl:
        sock->cancel_ioctl();
        ctx->complete(0);
        break;
    case socket_op::cancel_receive:
        sock->cancel_receive();
        ctx->complete(0);
        break;
    case socket_op::cancel_send:
        sock->cancel_send();
        ctx->complete(0);
        break;
    case socket_op::cancel_connect:
        sock->cancel_connect();
        ctx->complete(0);
        break;
    case socket_op::cancel_accept:
        sock->cancel_accept();
        ctx->complete(0);
        break;
    case socket_op::cancel_all:
        cancel_all(ctx);
        break;
    case socket_op::protocol_info:
        protocol_info(ctx);
        break;
    // Both were dealt with before the switch; they are listed so that the switch names them
    // explicitly.
    case socket_op::close:
    case socket_op::none:
        break;
    }
}

// Argument 2 is the data, argument 1 the destination when there is one. Argument 0 is either the
// flags as a number or, with a length, a 4-byte cell that holds the flags on entry and is passed
// on as the place for the sent count.
void socket_socket::send(service::ipc_context *ctx, bool with_length, bool with_address) {
    const std::optional<descriptor_view> data = descriptor_argument(ctx, 2, false);
    if (!data || data->length == 0) {
        ctx->complete(error_argument);
        return;
    }
    std::uint32_t flags = 0;
    std::optional<guest_range> sent_count;
    if (with_length) {
        sent_count = count_cell_of(descriptor_argument(ctx, 0, true));
        // The flags have to be taken out of the cell before the send starts, because the same four
        // bytes are handed to the socket for the count.
        const std::optional<std::uint32_t> entry = sent_count ? sent_count->read_value<std::uint32_t>() : std::nullopt;
        if (!entry) {
            ctx->complete(refusal_of(ctx, 0));
            return;
        }
        flags = *entry;
    } else {
        const std::optional<std::uint32_t> value = ctx->get_argument_value<std::uint32_t>(0);
        if (!value) {
            ctx->complete(error_argument);
            return;
        }
        flags = *value;
    }
    std::optional<saddress> destination;
    if (with_address) {
        destination = ctx->get_argument_data_from_descriptor<saddress>(1, true);
        if (!destination) {
            ctx->complete(error_argument);
            return;
        }
    }
    // Only the bytes up to the current length are sent, not the whole capacity: a 256-byte buffer
    // of length 12 sends 12 bytes.
    sock->send(data->range(data->length), sent_count, destination, flags, request_of(ctx));
}

// Argument 2 receives the data and argument 1 the sender's address, if asked for. Where the flags
// and the count live depends on both the layout and the address, as the branch below sorts out.
// Unlike a send, a buffer of zero capacity is not refused here.
void socket_socket::recv(service::ipc_context *ctx, bool with_length, bool one_or_more, bool with_address) {
    const std::optional<descriptor_view> buffer = descriptor_argument(ctx, 2, true);
    if (!buffer) {
        ctx->complete(refusal_of(ctx, 2));
        return;
    }
    std::uint32_t flags = 0;
    std::optional<guest_range> received_count;
    // In the second layout, or whenever argument 1 is taken by the address, flags and count share
    // the cell in argument 0. Otherwise argument 0 is the flags as a plain number and argument 1
    // is free to hold the count cell.
    if (with_length && (layout() == request_layout::second || with_address)) {
        received_count = count_cell_of(descriptor_argument(ctx, 0, true));
        const std::optional<std::uint32_t> entry =
            received_count ? received_count->read_value<std::uint32_t>() : std::nullopt;
        if (!entry) {
            ctx->complete(refusal_of(ctx, 0));
            return;
        }
        flags = *entry;
    } else {
        const std::optional<std::uint32_t> value = ctx->get_argument_value<std::uint32_t>(0);
        if (!value) {
            ctx->complete(error_argument);
            return;
        }
        flags = *value;
        if (with_length) {
            // An unusable cell is not an error in this form: the flags are already known from
            // argument 0, so the receive goes ahead and simply reports no count.
            received_count = count_cell_of(descriptor_argument(ctx, 1, true));
        }
    }
    std::optional<guest_range> source;
    if (with_address) {
        const std::optional<descriptor_view> address = descriptor_argument(ctx, 1, true);
        // The whole address record must fit, since the range passed on covers all of it; a shorter
        // buffer is refused before any data is taken from the socket.
        if (!address || address->capacity < sizeof(saddress)) {
            ctx->complete(refusal_of(ctx, 1));
            return;
        }
        source = address->range(sizeof(saddress));
    }
    if (one_or_more) {
        // The mode is added to the local flags only, so the guest's cell keeps what the client
        // wrote until a count replaces it.
        flags |= receive_one_or_more;
    }
    // The full capacity is offered whatever the buffer's current length, and the callback later
    // sets the length to what really arrived.
    sock->receive(buffer->range(buffer->capacity), received_count, source, flags, request_of(ctx),
        receive_done(*buffer));
}

// Argument 0 is a descriptor over a packed structure with the flags and the guest addresses of two
// more descriptors. Those addresses come from guest memory and not from message arguments, so they
// have no argument type to check and go straight to descriptor_at.
void socket_socket::send_old(service::ipc_context *ctx, bool with_address) {
    const std::optional<descriptor_view> data = descriptor_argument(ctx, 2, false);
    if (!data || data->length == 0) {
        ctx->complete(error_argument);
        return;
    }
    const std::optional<transfer_args> args = ctx->get_argument_data_from_descriptor<transfer_args>(0);
    if (!args) {
        ctx->complete(error_argument);
        return;
    }
    kernel::process *pr = ctx->sender_process();
    // The count is optional: if the address does not lead to a writable descriptor of at least 4
    // bytes, the send goes on without one.
    const std::optional<guest_range> sent_count = count_cell_of(descriptor_at(pr, args->length_descriptor, true));
    std::optional<saddress> destination;
    if (with_address) {
        const std::optional<descriptor_view> address = descriptor_at(pr, args->address_descriptor, false);
        saddress value;
        // The address is copied out now, so the socket gets a value that later changes to the
        // client's memory cannot alter.
        if (!address || address->capacity < sizeof(saddress) || !address->range(sizeof(saddress)).read(0, &value, sizeof(value))) {
            ctx->complete(error_argument);
            return;
        }
        destination = value;
    }
    sock->send(data->range(data->length), sent_count, destination, args->flags, request_of(ctx));
}

// The receiving counterpart of send_old, with the same packed structure. The count cell is
// optional here too, but a requested source address must have a writable descriptor with room for
// the whole record.
void socket_socket::recv_old(service::ipc_context *ctx, bool one_or_more, bool with_address) {
    const std::optional<descriptor_view> buffer = descriptor_argument(ctx, 2, true);
    if (!buffer) {
        ctx->complete(refusal_of(ctx, 2));
        return;
    }
    const std::optional<transfer_args> args = ctx->get_argument_data_from_descriptor<transfer_args>(0);
    if (!args) {
        ctx->complete(error_argument);
        return;
    }
    kernel::process *pr = ctx->sender_process();
    const std::optional<guest_range> received_count =
        count_cell_of(descriptor_at(pr, args->length_descriptor, true));
    std::optional<guest_range> source;
    if (with_address) {
        const std::optional<descriptor_view> address = descriptor_at(pr, args->address_descriptor, true);
        if (!address || address->capacity < sizeof(saddress)) {
            ctx->complete(error_argument);
            return;
        }
        source = address->range(sizeof(saddress));
    }
    const std::uint32_t flags = args->flags | (one_or_more ? receive_one_or_more : 0);
    sock->receive(buffer->range(buffer->capacity), received_count, source, flags, request_of(ctx),
        receive_done(*buffer));
}

// A receive with no flags, count or source address. The client learns the number of bytes from the
// buffer's length, which the callback sets.
void socket_socket::read(service::ipc_context *ctx) {
    const std::optional<descriptor_view> buffer = descriptor_argument(ctx, 2, true);
    if (!buffer) {
        ctx->complete(refusal_of(ctx, 2));
        return;
    }
    sock->receive(buffer->range(buffer->capacity), std::nullopt, std::nullopt, 0, request_of(ctx),
        receive_done(*buffer));
}

// A send with no flags, count or destination; an empty descriptor is refused just as in send.
void socket_socket::write(service::ipc_context *ctx) {
    const std::optional<descriptor_view> data = descriptor_argument(ctx, 2, false);
    if (!data || data->length == 0) {
        ctx->complete(error_argument);
        return;
    }
    sock->send(data->range(data->length), std::nullopt, std::nullopt, 0, request_of(ctx));
}

void socket_socket::connect(service::ipc_context *ctx) {
    const std::optional<saddress> address = ctx->get_argument_data_from_descriptor<saddress>(0);
    if (!address) {
        ctx->complete(error_argument);
        return;
    }
    sock->connect(*address, request_of(ctx));
}

void socket_socket::bind(service::ipc_context *ctx) {
    const std::optional<saddress> address = ctx->get_argument_data_from_descriptor<saddress>(0);
    if (!address) {
        ctx->complete(error_argument);
        return;
    }
    sock->bind(*address, request_of(ctx));
}

// Argument 1 is the handle of another socket subsession in the same session, normally a blank one,
// that is to take the incoming connection.
void socket_socket::accept(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(1);
    if (!handle || *handle == 0) {
        ctx->complete(error_argument);
        return;
    }
    socket_subsession *target = session->get_subsession(*handle);
    // The type must be checked before the cast below, because the handle comes from the guest and
    // may name a resolver or a database.
    if (target && target->type() != socket_subsession_type::socket) {
        LOG_ERROR(service_esock, "Accepting provide non-socket handle!");
        ctx->complete(error_bad_handle);
        return;
    }
    // The listening socket cannot hand its connection to itself: the new socket would destroy
    // the one that is accepting.
    if (!target || target == this) {
        ctx->complete(error_bad_handle);
        return;
    }
    // The target's own socket slot is passed by reference, so the new connection lands in that
    // subsession and its dispatch then stops treating it as blank.
    sock->accept(static_cast<socket_socket *>(target)->sock, request_of(ctx));
}

void socket_socket::listen(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> backlog = ctx->get_argument_value<std::uint32_t>(0);
    if (!backlog) {
        ctx->complete(error_argument);
        return;
    }
    // Listening has an immediate result, so the context is completed directly and no request
    // status is passed on.
    ctx->complete(sock->listen(*backlog));
}

void socket_socket::shutdown(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> type = ctx->get_argument_value<std::uint32_t>(0);
    if (!type) {
        ctx->complete(error_argument);
        return;
    }
    sock->shutdown(request_of(ctx), *type);
}

void socket_socket::get_option(service::ipc_context *ctx) {
    // This local is the option's number and hides the subsession's own id, the one close uses, for
    // the rest of the method.
    std::uint32_t id = 0;
    std::uint32_t family = 0;
    std::optional<descriptor_view> buffer;
    std::uint32_t size = 0;
    if (layout() == request_layout::first) {
        const std::optional<option_args> args = ctx->get_argument_data_from_descriptor<option_args>(0);
        const std::optional<std::uint32_t> family_arg = ctx->get_argument_value<std::uint32_t>(1);
        if (args) {
            buffer = descriptor_at(ctx->sender_process(), args->option_descriptor, true);
        }
        if (!args || !buffer || !family_arg) {
            ctx->complete(error_argument);
            return;
        }
        id = args->option_id;
        family = *family_arg;
        // The guest states a size apart from the descriptor, so the smaller one wins: a stated 4
        // with a capacity of 64 reads 4 bytes, and a stated 100 is cut to 64.
        size = std::min(args->option_size, buffer->capacity);
    } else {
        const std::optional<std::uint32_t> id_arg = ctx->get_argument_value<std::uint32_t>(0);
        const std::optional<std::uint32_t> family_arg = ctx->get_argument_value<std::uint32_t>(2);
        buffer = descriptor_argument(ctx, 1, true);
        if (!id_arg || !family_arg || !buffer) {
            ctx->complete(refusal_of(ctx, 1));
            return;
        }
        id = *id_arg;
        family = *family_arg;
        size = buffer->capacity;
    }
    // One 64-bit result carries either the size of the value or an encoded error. It must be
    // tested for an error before it is narrowed to the 32-bit length.
    const std::uint64_t result = sock->get_option(id, family, buffer->range(size), size);
    if (is_option_error(result)) {
        ctx->complete(decode_option_error(result));
        return;
    }
    ctx->complete(buffer->descriptor.set_length(static_cast<std::uint32_t>(result)) ? error_none : error_bad_descriptor);
}

void socket_socket::set_option(service::ipc_context *ctx) {
    std::uint32_t id = 0;
    std::uint32_t family = 0;
    guest_range buffer;
    std::uint32_t size = 0;
    if (layout() == request_layout::first) {
        const std::optional<option_args> args = ctx->get_argument_data_from_descriptor<option_args>(0);
        const std::optional<std::uint32_t> family_arg = ctx->get_argument_value<std::uint32_t>(1);
        if (!args || !family_arg) {
            ctx->complete(error_argument);
            return;
        }
        id = args->option_id;
        family = *family_arg;
        size = args->option_size;
        // A missing or unreadable descriptor does not refuse the request; the buffer stays at its
        // default and the socket decides whether the option can be set without a value.
        if (const auto view = descriptor_at(ctx->sender_process(), args->option_descriptor, false)) {
            buffer = view->range(size);
        }
    } else {
        const std::optional<std::uint32_t> id_arg = ctx->get_argument_value<std::uint32_t>(0);
        const std::optional<std::uint32_t> family_arg = ctx->get_argument_value<std::uint32_t>(2);
        if (!id_arg || !family_arg) {
            ctx->complete(error_argument);
            return;
        }
        id = *id_arg;
        family = *family_arg;
        if (const auto view = descriptor_argument(ctx, 1, false)) {
            // With no descriptor in argument 1 both size and buffer keep their initial values, so
            // the option reaches the socket with a size of 0.
            size = view->capacity;
            buffer = view->range(std::max(view->length, view->capacity));
        }
    }
    if (!sock->set_option(id, family, buffer, size)) {
        LOG_ERROR(service_esock, "Fail to set value of socket option!");
        ctx->complete(error_general);
        return;
    }
    ctx->complete(0);
}

void socket_socket::ioctl(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> command = ctx->get_argument_value<std::uint32_t>(0);
    const std::optional<std::uint32_t> level = ctx->get_argument_value<std::uint32_t>(2);
    if (!command || !level) {
        ctx->complete(error_argument);
        return;
    }
    guest_range buffer;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;
    // The buffer is optional, and a command without one is passed on with length and capacity 0.
    // Since a writable descriptor is asked for, a constant one counts as no buffer.
    if (const auto view = descriptor_argument(ctx, 1, true)) {
        length = view->length;
        capacity = view->capacity;
        buffer = view->range(std::max(length, capacity));
    }
    // Length and capacity travel separately because the range covers the larger of the two and so
    // does not tell how many bytes are the client's input.
    sock->ioctl(*command, request_of(ctx), buffer, length, capacity, *level);
}

// Serves both ends of the connection; the remote flag only picks which name is asked for. The
// socket also gives the length that is valid in the record, which may be less than the record's
// size.
void socket_socket::local_name(service::ipc_context *ctx, bool remote) {
    saddress address;
    std::uint32_t length = 0;
    const std::int32_t result = remote ? sock->remote_name(address, length) : sock->local_name(address, length);
    if (result != 0) {
        ctx->complete(result);
        return;
    }
    // A constant descriptor is refused as every server refuses one; any other failure, a buffer
    // too small for the address among them, is the argument's.
    std::int32_t refusal = error_argument;
    // The full record is written first and the descriptor's length then set to the valid part. If
    // the write fails, the length is left alone.
    if (!ctx->write_data_to_descriptor_argument(0, &address, sizeof(address), &refusal) ||
        !ctx->set_descriptor_argument_length(0, length)) {
        ctx->complete(refusal == error_bad_descriptor ? error_bad_descriptor : error_argument);
        return;
    }
    ctx->complete(0);
}

// The context is completed once, after all five kinds of operation have been cancelled.
void socket_socket::cancel_all(service::ipc_context *ctx) {
    sock->cancel_connect();
    sock->cancel_receive();
    sock->cancel_send();
    sock->cancel_accept();
    sock->cancel_ioctl();
    ctx->complete(0);
}

void socket_socket::protocol_info(service::ipc_context *ctx) {
    protocol_description info;
    if (!sock->get_info(info)) {
        ctx->complete(error_not_supported);
        return;
    }
    ctx->complete(ctx->write_data_to_descriptor_argument(0, info) ? 0 : error_argument);
}

// Unlike a socket, a resolver has no blank state: dispatch and its handlers use the backend
// without a null check, so the caller must supply one.
socket_host_resolver::socket_host_resolver(service::socket_client_session *session,
    std::unique_ptr<host_resolver> resolver)
    : socket_subsession(session)
    , resolver(std::move(resolver)) {}

void socket_host_resolver::dispatch(service::ipc_context *ctx) {
    switch (resolver_indexes[layout()].find(ctx->msg->function)) {
    case resolver_op::get_by_name:
        get_by_name(ctx);
        return;
    case resolver_op::next:
        next(ctx);
        return;
    case resolver_op::get_by_address:
        get_by_address(ctx);
        return;
    case resolver_op::get_host_name:
        get_host_name(ctx);
        return;
    case resolver_op::set_host_name:
        set_host_name(ctx);
        return;
    case resolver_op::cancel:
        resolver->cancel();
        ctx->complete(0);
        return;
    case resolver_op::close:
        close(ctx);
        return;
    case resolver_op::none:
        break;
    }
    LOG_ERROR(service_esock, "Unimplemented socket host resolver opcode: {}", ctx->msg->function);
    ctx->complete(error_not_supported);
}

// The entry in argument 1 serves both ways: the name to look up is placed in it first, then the
// resolver is given the same record to work on.
void socket_host_resolver::get_by_name(service::ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    const std::optional<descriptor_view> entry = descriptor_argument(ctx, 1, true);
    if (!name || !entry || entry->capacity < sizeof(name_entry)) {
        ctx->complete(refusal_of(ctx, 1));
        return;
    }
    const guest_range record = entry->range(sizeof(name_entry));
    // The name goes into the entry's host-name buffer only when it fits; the type bits of the
    // buffer's length word stay.
    if (name->size() <= name_entry_name_capacity) {
        const std::optional<std::uint32_t> word = record.read_value<std::uint32_t>(offsetof(name_entry, name_length_word));
        // The size is doubled because the name is counted in 16-bit units while the range counts
        // bytes. The text goes in before the length word, so a failed write does not leave a new
        // length over old text.
        std::int32_t written = word ? record.answer(offsetof(name_entry, name), name->data(),
                                          static_cast<std::uint32_t>(name->size() * 2))
                                    : error_none;
        if (written == error_none && word) {
            // Only the low 24 bits hold the length. A word of 0x30000000 with a 5-character name
            // becomes 0x30000005.
            written = record.answer_value<std::uint32_t>((*word & 0xFF000000u) |
                    static_cast<std::uint32_t>(name->size()), offsetof(name_entry, name_length_word));
        }
        if (written != error_none) {
            ctx->complete(written);
            return;
        }
    }
    const guest_descriptor descriptor = entry->descriptor;
    resolver->get_by_name(record, request_of(ctx));
    // The length is set to one whole record as soon as the resolver call returns, without regard
    // to the lookup's outcome, which the client gets through its request status.
    descriptor.set_length(sizeof(name_entry));
}

// Takes no query of its own; which entry comes next is left to the state the resolver keeps.
void socket_host_resolver::next(service::ipc_context *ctx) {
    const std::optional<descriptor_view> entry = descriptor_argument(ctx, 1, true);
    if (!entry || entry->capacity < sizeof(name_entry)) {
        ctx->complete(refusal_of(ctx, 1));
        return;
    }
    const guest_descriptor descriptor = entry->descriptor;
    resolver->next(entry->range(sizeof(name_entry)), request_of(ctx));
    descriptor.set_length(sizeof(name_entry));
}

void socket_host_resolver::get_by_address(service::ipc_context *ctx) {
    const std::optional<saddress> address = ctx->get_argument_data_from_descriptor<saddress>(0);
    const std::optional<descriptor_view> entry = descriptor_argument(ctx, 1, true);
    if (!address || !entry || entry->capacity < sizeof(name_entry)) {
        // A bad address in argument 0 also ends here: if the entry itself is a good writable
        // buffer, the result is the plain argument error.
        ctx->complete(refusal_of(ctx, 1));
        return;
    }
    const guest_descriptor descriptor = entry->descriptor;
    resolver->get_by_address(*address, entry->range(sizeof(name_entry)), request_of(ctx));
    descriptor.set_length(sizeof(name_entry));
}

void socket_host_resolver::get_host_name(service::ipc_context *ctx) {
    const std::u16string name = resolver->get_host_name();
    // A name that does not fit leaves the descriptor as it was, and fails the request.
    const bool typed = !ctx->is_eka2() || (ctx->msg->args.get_arg_type(0) & service::arg_type_descriptor) != 0;
    if (typed) {
        ctx->answer_text(0, name);
    }
    ctx->complete(0);
}

void socket_host_resolver::set_host_name(service::ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    if (!name) {
        ctx->complete(error_argument);
        return;
    }
    if (!resolver->set_host_name(*name)) {
        LOG_ERROR(service_esock, "Failed to set host name!");
        ctx->complete(error_general);
        return;
    }
    ctx->complete(0);
}

// The database must not be null, as query and cancel call it without a check.
socket_net_database::socket_net_database(service::socket_client_session *session,
    std::unique_ptr<net_database> database)
    : socket_subsession(session)
    , database(std::move(database)) {}

void socket_net_database::dispatch(service::ipc_context *ctx) {
    switch (net_database_indexes[layout()].find(ctx->msg->function)) {
    case net_database_op::query:
        query(ctx);
        return;
    case net_database_op::cancel:
        database->cancel();
        ctx->complete(0);
        return;
    case net_database_op::close:
        close(ctx);
        return;
    case net_database_op::none:
        break;
    }
    LOG_ERROR(service_esock, "Unimplemented net database opcode: {}", ctx->msg->function);
    ctx->complete(error_not_supported);
}

void socket_net_database::query(service::ipc_context *ctx) {
    const std::optional<descriptor_view> query = descriptor_argument(ctx, 0, false);
    // Argument 2 is read as a number holding the guest address of the result descriptor, which is
    // why it is resolved by address and not through descriptor_argument.
    const std::optional<std::uint32_t> result_address = ctx->get_argument_value<std::uint32_t>(2);
    const std::optional<descriptor_view> result =
        result_address ? descriptor_at(ctx->sender_process(), *result_address, false) : std::nullopt;
    if (!query || query->length == 0 || !result) {
        ctx->complete(error_argument);
        return;
    }
    // The query is passed as a range over its current length, but the result as the descriptor
    // itself, so the database can also set the result's length.
    database->query(query->range(query->length), query->length, result->descriptor, request_of(ctx));
}

}  // namespace ulmaro::epoc::socket

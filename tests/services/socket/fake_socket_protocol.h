/*
 * Implements a protocol whose objects share one fake_log: fake_protocol hands its log pointer to
 * the resolvers, sockets and net databases it makes, and an accepting socket hands it on to the
 * socket it creates. Their methods append a socket_call that keeps the arguments, the guest ranges
 * and the request itself, so a test can look at what arrived and then complete the request through
 * the recorded copy. A few operations are answered on the spot, among them names, options and
 * accept. The log is not owned by these objects and must outlive them, because a socket still
 * writes to it while being destroyed.
 */
#pragma once

// A protocol family for the socket server's tests: every operation of its sockets, resolvers
// and net databases is recorded with what the subsession handed over, and the asynchronous
// ones are kept pending for the test to complete. With `quiet` set, nothing is recorded and
// sends and receives complete at once (the benchmark's no-op socket).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/socket/protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::test {

namespace sock = epoc::socket;

// One recorded operation. Many calls are built by position, as in {"get_option", id, family, size,
// 0, false, false, std::nullopt, buffer}, so moving or inserting a field silently shifts what
// those lists fill in.
struct socket_call {
    std::string op;
    std::uint32_t a = 0;   // option id, command, backlog, shutdown type or flags
    std::uint32_t b = 0;   // option family or level
    // Bytes handed over; for make_socket this is the socket type, the fourth value in its list.
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    bool has_count = false;
    // Set for a send with a destination or a receive with a place for the source. bind and connect
    // leave it false although address is filled.
    bool has_address = false;
    std::optional<sock::saddress> address{};
    sock::guest_range range{};
    std::optional<sock::guest_range> count{};
    std::optional<sock::guest_range> source{};
    epoc::notify_info request{};
    std::function<void(std::int64_t)> done{};
};

struct fake_log {
    std::vector<socket_call> calls;
    bool quiet = false;
    // What get_option answers.
    std::uint64_t option_result = 0;
    // Counted whether or not quiet is set, up in the constructor and down in the destructor.
    int live_sockets = 0;

    void add(socket_call call) {
        if (!quiet) {
            calls.push_back(std::move(call));
        }
    }
    // Needs at least one recorded call. The reference is good until the next add or clear, as
    // either can move or destroy the element.
    const socket_call &last() const { return calls.back(); }
};

class fake_socket final : public sock::socket {
public:
    explicit fake_socket(fake_log *log)
        : log(log) {
        log->live_sockets++;
    }
    // The "destroyed" entry is how a test sees that closing a subsession really let go of its
    // socket.
    ~fake_socket() override {
        log->live_sockets--;
        log->add({"destroyed"});
    }

    bool get_info(sock::protocol_description &info) override {
        log->add({"get_info"});
        info.set_name(u"fake");
        return true;
    }
    // The result is the test's choice: a length, or an error in the encoded form that the server
    // decodes.
    std::uint64_t get_option(std::uint32_t id, std::uint32_t family, const sock::guest_range &buffer,
        std::uint32_t size) override {
        log->add({"get_option", id, family, size, 0, false, false, std::nullopt, buffer});
        return log->option_result;
    }
    bool set_option(std::uint32_t id, std::uint32_t family, const sock::guest_range &buffer,
        std::uint32_t size) override {
        log->add({"set_option", id, family, size, 0, false, false, std::nullopt, buffer});
        return true;
    }
    void ioctl(std::uint32_t command, epoc::notify_info request, const sock::guest_range &buffer,
        std::uint32_t length, std::uint32_t capacity, std::uint32_t level) override {
        socket_call call{"ioctl", command, level, length, capacity, false, false, std::nullopt, buffer};
        call.request = request;
        log->add(std::move(call));
    }
    void bind(const sock::saddress &address, epoc::notify_info request) override { keep("bind", address, request); }
    void connect(const sock::saddress &address, epoc::notify_info request) override {
        keep("connect", address, request);
    }
    std::int32_t local_name(sock::saddress &address, std::uint32_t &length) override {
        log->add({"local_name"});
        address.family = sock::family_inet;
        address.port = 80;
        length = sock::saddress_ipv4_length;
        return 0;
    }
    std::int32_t remote_name(sock::saddress &address, std::uint32_t &length) override {
        log->add({"remote_name"});
        address.family = sock::family_inet6;
        length = sock::saddress_ipv6_length;
        return 0;
    }
    void send(const sock::guest_range &data, std::optional<sock::guest_range> sent_count,
        std::optional<sock::saddress> destination, std::uint32_t flags, epoc::notify_info request) override {
        if (log->quiet) {
            // Nothing is recorded in this mode, so the request has to be completed here or it
            // would wait for ever.
            request.complete(0);
            return;
        }
        socket_call call{"send", flags, 0, data.size, 0, sent_count.has_value(), destination.has_value(), destination,
            data, sent_count};
        call.request = request;
        log->add(std::move(call));
    }
    void receive(const sock::guest_range &buffer, std::optional<sock::guest_range> received_count,
        std::optional<sock::guest_range> source, std::uint32_t flags, epoc::notify_info request,
        std::function<void(std::int64_t)> done) override {
        if (log->quiet) {
            // done goes before complete, so that the length of the guest's buffer is settled by
            // the time the guest is told.
            done(0);
            request.complete(0);
            return;
        }
        socket_call call{"receive", flags, 0, buffer.size, 0, received_count.has_value(), source.has_value(),
            std::nullopt, buffer, received_count, source};
        call.request = request;
        call.done = std::move(done);
        log->add(std::move(call));
    }
    std::int32_t listen(std::uint32_t backlog) override {
        log->add({"listen", backlog});
        return 0;
    }
    void accept(std::unique_ptr<sock::socket> &slot, epoc::notify_info request) override {
        log->add({"accept"});
        // The accepted socket is made directly and not through make_socket, so the log shows one
        // "accept" and no "make_socket". The slot is filled before the request completes, since
        // the guest may use it from then on.
        slot = std::make_unique<fake_socket>(log);
        request.complete(0);
    }
    void shutdown(epoc::notify_info request, std::uint32_t type) override {
        socket_call call{"shutdown", type};
        call.request = request;
        log->add(std::move(call));
    }
    // The cancels are only recorded; a request kept in the log stays pending until the test
    // completes it.
    void cancel_receive() override { log->add({"cancel_receive"}); }
    void cancel_send() override { log->add({"cancel_send"}); }
    void cancel_connect() override { log->add({"cancel_connect"}); }
    void cancel_accept() override { log->add({"cancel_accept"}); }
    void cancel_ioctl() override { log->add({"cancel_ioctl"}); }

private:
    void keep(const char *op, const sock::saddress &address, epoc::notify_info request) {
        socket_call call{op};
        call.address = address;
        call.request = request;
        log->add(std::move(call));
    }

    fake_log *log;
};

class fake_resolver final : public sock::host_resolver {
public:
    explicit fake_resolver(fake_log *log)
        : log(log) {}

    std::u16string get_host_name() override {
        log->add({"get_host_name"});
        return u"fakehost";
    }
    bool set_host_name(const std::u16string &name) override {
        log->add({"set_host_name", static_cast<std::uint32_t>(name.size())});
        return true;
    }
    void get_by_address(const sock::saddress &address, const sock::guest_range &entry,
        epoc::notify_info request) override {
        socket_call call{"get_by_address"};
        call.address = address;
        call.range = entry;
        call.request = request;
        log->add(std::move(call));
    }
    void get_by_name(const sock::guest_range &entry, epoc::notify_info request) override {
        socket_call call{"get_by_name"};
        call.range = entry;
        call.request = request;
        log->add(std::move(call));
    }
    void next(const sock::guest_range &entry, epoc::notify_info request) override {
        socket_call call{"next"};
        call.range = entry;
        call.request = request;
        log->add(std::move(call));
    }
    void cancel() override { log->add({"cancel"}); }

private:
    fake_log *log;
};

class fake_net_database final : public sock::net_database {
public:
    explicit fake_net_database(fake_log *log)
        : log(log) {}

    // The result descriptor is not recorded, and size is the length of the query, not of its
    // buffer.
    void query(const sock::guest_range &query, std::uint32_t size, const sock::guest_descriptor &,
        epoc::notify_info request) override {
        socket_call call{"query", 0, 0, size};
        call.range = query;
        call.request = request;
        log->add(std::move(call));
    }
    // Adding and removing are refused at once and leave no entry in the log.
    void add(const sock::guest_range &, std::uint32_t, epoc::notify_info request) override { request.complete(-5); }
    void remove(const sock::guest_range &, std::uint32_t, epoc::notify_info request) override {
        request.complete(-5);
    }
    void cancel() override { log->add({"cancel"}); }

private:
    fake_log *log;
};

// Family 0x1234, protocol 7, stream sockets, named "fake".
inline constexpr std::uint32_t fake_family = 0x1234;
inline constexpr std::uint32_t fake_protocol_number = 7;

class fake_protocol final : public sock::protocol {
public:
    explicit fake_protocol(fake_log *log)
        : protocol(false)
        , log(log) {}

    std::u16string name() const override { return u"fake"; }
    std::vector<std::uint32_t> family_ids() const override { return {fake_family}; }
    std::vector<std::uint32_t> protocol_ids() const override { return {fake_protocol_number}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::uint32_t sock_type() const override { return sock::socket_type_stream; }
    std::unique_ptr<sock::host_resolver> make_host_resolver(std::uint32_t, std::uint32_t) override {
        log->add({"make_host_resolver"});
        return std::make_unique<fake_resolver>(log);
    }
    std::unique_ptr<sock::socket> make_socket(std::uint32_t family, std::uint32_t number,
        sock::socket_type type) override {
        log->add({"make_socket", family, number, type});
        return std::make_unique<fake_socket>(log);
    }
    std::unique_ptr<sock::net_database> make_net_database(std::uint32_t, std::uint32_t) override {
        log->add({"make_net_database"});
        return std::make_unique<fake_net_database>(log);
    }

private:
    fake_log *log;
};

}  // namespace ulmaro::test

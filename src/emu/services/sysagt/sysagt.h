#pragma once

// The system agent server ("SystemAgent"): guest programs read and set system states by UID
// and wait until one state, any state or a set of conditions on states changes. A state is the
// integer property of category 0x101F75B6 whose key is its UID; the server keeps none of its
// own and creates a state only when a guest sets one that does not exist.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/log_limit.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *system_agent_server_name = "SystemAgent";
inline constexpr std::uint32_t system_state_category = 0x101F75B6;
inline constexpr std::uint32_t system_agent_any_state = 0xFFFFFFFF;
// A client waits on a few conditions; a longer list is refused with the no-memory error (-4),
// as is a new state past the client program's allowance of properties.
inline constexpr std::size_t system_agent_max_conditions = 256;

// The guest's condition record.
struct system_agent_condition {
    std::uint32_t uid;
    std::int32_t value;
    std::uint32_t comparison;
};
static_assert(sizeof(system_agent_condition) == 12);
static_assert(offsetof(system_agent_condition, comparison) == 8);

enum system_agent_comparison : std::uint32_t {
    state_equals = 0x20,
    state_differs = 0x21,
    value_greater = 0x22,
    value_less = 0x23,
};

struct system_agent_request {
    explicit system_agent_request(kernel_system *kern)
        : kern(kern) {}

    // False for an empty list; otherwise every condition must hold on an existing state.
    bool conditions_hold() const;

    // Held while pending: a status address of 0 means none is.
    epoc::notify_info request;
    // Guest addresses of the descriptors that receive the changed UID and its value.
    std::uint32_t uid_descriptor = 0;
    std::uint32_t value_descriptor = 0;
    std::uint32_t wanted_uid = system_agent_any_state;
    kernel_system *kern;
    std::vector<system_agent_condition> conditions;
    bool on_conditions = false;
    // Set by the server while the request is listed: its place in the order of waiting, and the
    // states it is indexed under.
    std::uint64_t sequence = 0;
    std::vector<std::uint32_t> indexed_uids;
};

class system_agent_server;

class system_agent_session final : public typical_session {
public:
    system_agent_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    // Takes the request off the server's list; a pending one whose thread lives completes -3.
    ~system_agent_session() override;

    void fetch(ipc_context *ctx) override;

    void get_state(ipc_context *ctx);
    void get_states(ipc_context *ctx);
    void notify_on_event(ipc_context *ctx, bool any_state);
    void notify_on_conditions(ipc_context *ctx);
    void notify_cancel(ipc_context *ctx);
    void set_conditions(ipc_context *ctx);
    void set_state(ipc_context *ctx);

    system_agent_request request;

private:
    system_agent_server &owner();

    // The first list the limit refuses is logged; a flood of them is not.
    common::log_limit limit_log{1};
};

class system_agent_server final : public typical_server {
public:
    system_agent_server(kernel_system *kern, system *sys);
    ~system_agent_server() override;

    void connect(ipc_context &ctx) override;

    // Nothing for a request without a status address or one already listed.
    void add_request(system_agent_request *req);
    void remove_request(system_agent_request *req);
    // Wakes the listed requests that the change of the state to the value concerns, in the order
    // they began to wait: those waiting on that state or on any, and those with a condition on it.
    void notify_state_change(std::uint32_t uid, std::int32_t value);
    std::size_t pending_count();

private:
    void unlist(system_agent_request *req);

    // The listed requests by sequence, and the sequences of those each state concerns.
    std::map<std::uint64_t, system_agent_request *> requests;
    std::unordered_map<std::uint32_t, std::set<std::uint64_t>> by_state;
    std::set<std::uint64_t> any_state;
    std::uint64_t next_sequence = 0;
    std::mutex requests_lock;
};

} // namespace ulmaro::service

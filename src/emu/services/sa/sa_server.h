#pragma once

// The SA server ("SAServer"): it exists so that guest clients can connect, and answers the one
// request it knows, 1001, with success; every other number is the framework's unimplemented call.

#include "kernel/server.h"

namespace ulmaro::service {

inline constexpr const char *sa_server_name = "SAServer";
inline constexpr std::int32_t sa_unk_op1 = 1001;

class sa_server final : public server {
public:
    sa_server(kernel_system *kern, system *sys);

    void unk_op1(ipc_context &ctx);
};

} // namespace ulmaro::service

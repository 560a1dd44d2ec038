#pragma once

// The MMF audio server ("!MMFAudioServer"), a proxy: its one real service hands a client a
// session handle already connected to the MMF dev server, through which the client then talks
// to that server directly.

#include <cstdint>

#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *mmf_audio_server_name = "!MMFAudioServer";
// The guest library whose export count tells which function numbers its clients use.
inline constexpr const char16_t *mmf_audio_proxy_library = u"mmfaudioserverproxy.dll";

class mmf_audio_server;

class mmf_audio_server_session final : public typical_session {
public:
    mmf_audio_server_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~mmf_audio_server_session() override;

    void fetch(ipc_context *ctx) override;

    // The kernel session to the MMF dev server until it is handed out.
    session *dev_session() const { return dev; }

private:
    mmf_audio_server *audio_server() const;

    session *dev = nullptr;
};

class mmf_audio_server final : public typical_server {
public:
    static constexpr std::uint8_t flag_probed = 1;
    // The client library takes the function numbers as they are.
    static constexpr std::uint8_t flag_unshifted = 2;

    mmf_audio_server(kernel_system *kern, system *sys, server *mmf_dev);
    ~mmf_audio_server() override;

    void connect(ipc_context &ctx) override;

    server *get_dev_server() const { return dev_server; }
    std::uint8_t get_flags() const { return flags; }
    kernel_system *get_kernel_system() const { return kern; }

private:
    server *dev_server;
    std::uint8_t flags = 0;
};

}  // namespace ulmaro::service

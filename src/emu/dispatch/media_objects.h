#pragma once

// The guest video players and cameras as the dispatcher's tables hold them; a handle is a slot's
// index plus one. The video and camera calls give them their players, drivers and buffers.

#include "kernel/request_status.h"

namespace ulmaro::dispatch {

class epoc_video_player {
public:
    virtual ~epoc_video_player() = default;

    // The guest's request to hear when playback ends; empty (status address 0) when none.
    epoc::notify_info done_notify;
};

// The guest camera calls' object (dispatch/camera/camera_calls.h).
class epoc_camera;

}  // namespace ulmaro::dispatch

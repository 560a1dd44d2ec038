#pragma once

// The guest video players and cameras as the dispatcher's tables hold them; a handle is a slot's
// index plus one. The video and camera calls give them their players, drivers and buffers.

#include "kernel/request_status.h"

namespace ulmaro::dispatch {

// The guest video player (dispatch/video/video_player.h).
class epoc_video_player;

// The guest camera calls' object (dispatch/camera/camera_calls.h).
class epoc_camera;

}  // namespace ulmaro::dispatch

// The guest camera calls (0x60-0x74; 0x67, 0x6a and 0x6c-0x70 have no row), text input
// (0xa0-0xa5) and image decoding (0xb0, 0xb1). The ranges whose extent another argument gives
// (the camera's receive buffer, the entered text, the image data and pixels) take guest
// addresses and check them whole.

#include "dispatch/camera/camera_calls.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/image/image_calls.h"
#include "dispatch/text_input/text_input.h"

namespace ulmaro::dispatch {

void register_device_rows(row_list &rows) {
    rows.add(0x60, ecam_number_of_cameras);
    rows.add(0x61, ecam_create);
    rows.add(0x62, ecam_reserve);
    rows.add(0x63, ecam_release);
    rows.add(0x64, ecam_no_op_64);
    rows.add(0x65, ecam_no_op_65);
    rows.add(0x66, ecam_set_parameter);
    rows.add(0x68, ecam_get_still_image_size);
    rows.add(0x69, ecam_take_image);
    rows.add(0x6b, ecam_receive_image);
    rows.add(0x71, ecam_query_info);
    rows.add(0x72, ecam_start_viewfinder);
    rows.add(0x73, ecam_request_frame);
    rows.add(0x74, ecam_stop_viewfinder);

    rows.add(0xa0, ehui_open_input_view);
    rows.add(0xa1, ehui_get_entered_text);
    rows.add(0xa2, ehui_close_input_view);
    rows.add(0xa3, ehui_is_before_epoc94);
    rows.add(0xa4, ehui_reserved_query);
    rows.add(0xa5, ehui_reserved_set);

    rows.add(0xb0, eimage_get_info);
    rows.add(0xb1, eimage_decode);
}

}  // namespace ulmaro::dispatch

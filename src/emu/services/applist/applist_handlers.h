#pragma once

// The session handlers that launching, document recognition and icon queries add to the
// application list's opcode tables.

#include "services/applist/applist_server.h"

namespace ulmaro::service {

// Launching; the level -3 form writes the new thread's id into argument 1.
void launch_app_from_command_line(applist_session &session, ipc_context &ctx, bool return_thread_id);

// Data types and documents.
void recognize_data(applist_session &session, ipc_context &ctx);
void recognize_data_by_file_handle(applist_session &session, ipc_context &ctx);
void app_for_data_type(applist_session &session, ipc_context &ctx);
void get_executable_name_for_document(applist_session &session, ipc_context &ctx);
void app_for_document_path(applist_session &session, ipc_context &ctx);
void app_for_document_file_handle(applist_session &session, ipc_context &ctx);
void get_data_types_size(applist_session &session, ipc_context &ctx);
void get_data_types(applist_session &session, ipc_context &ctx);

// Icons: by size index (level 0 opcode 25) or by size; the size list with or without the
// buffer size check; the icon file's name.
void get_app_icon(applist_session &session, ipc_context &ctx, bool by_size_index);
void get_app_icon_sizes(applist_session &session, ipc_context &ctx, bool check_buffer_size);
void get_app_icon_file_name(applist_session &session, ipc_context &ctx);

} // namespace ulmaro::service

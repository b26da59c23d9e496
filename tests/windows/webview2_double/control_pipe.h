// The control channel: a named pipe served by a thread of the double, one
// client at a time, one JSON object per line each way. Commands that act
// on the page are queued for the UI thread (the answer says from which
// record seq on to look for their effects); queries read the record.
//
// Commands ({"cmd": NAME, ...}):
//   record {since}                      -> {entries}
//   wait {match, since, timeout_ms}     -> {entry} (null on time-out)
//   report                              -> objects, handlers held, web views
//   variants {set}                      -> the variants now
//   message {source, string | json, frame: "main"|"iframe"}
//   navigate {uri, user_initiated, frame: "main"|"iframe", redirect_to,
//             first_message (a string the new document posts at once)}
//   new_window {uri, user_initiated}
//   resource {uri, frame: "main"|"same_origin_frame"|"cross_origin_frame", context}
//   message_then_navigate {source, string, uri, same_document}  (both in one
//                                       turn of the loop; same_document: a
//                                       fragment / pushState navigation)
//   process_failed {failure: "browser"|"renderer"|"renderer_unresponsive"|"frame_renderer"|"gpu"}
//   window_close                        (the page's window.close())
//   user_devtools                       (the user's F12 / context menu)
//   release_navigations                 (the Navigate calls "hold_navigate" holds)
//   same_document {uri}                 (a fragment / pushState navigation)
//   release_controllers                 (the creations "hold_controller" holds)
// Every answer has "ok" and, when not ok, "error".
#pragma once

#include <string>

namespace wrenfold::webview2_double {

// Starts the serving thread for the pipe `name` (\\.\pipe\...).
void start_control_pipe(const std::wstring& name);

}  // namespace wrenfold::webview2_double

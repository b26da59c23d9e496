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
//   navigate {uri, user_initiated, frame: "main"|"iframe", redirect_to}
//   new_window {uri, user_initiated}
//   resource {uri, frame: "main"|"same_origin_frame"|"cross_origin_frame", context}
//   message_then_navigate {source, string, uri}  (both in one turn of the loop)
//   process_failed {failure: "browser"|"renderer"|"renderer_unresponsive"|"frame_renderer"|"gpu"}
//   window_close                        (the page's window.close())
//   user_devtools                       (the user's F12 / context menu)
// Every answer has "ok" and, when not ok, "error".
#pragma once

#include <string>

namespace wrenfold::webview2_double {

// Starts the serving thread for the pipe `name` (\\.\pipe\...).
void start_control_pipe(const std::wstring& name);

}  // namespace wrenfold::webview2_double

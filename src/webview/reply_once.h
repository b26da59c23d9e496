// A command's reply that reaches the page exactly once, whichever copy of
// it answers first: later answers are ignored, and when every copy is gone
// unanswered the page gets "command dropped".
#pragma once

#include <functional>

#include "webview/webview_shell.h"

namespace wrenfold::webview {

inline constexpr const char* kCommandDroppedText = "command dropped";

// A reply that hands its one answer to `send` (on whatever thread answers).
webview::CommandReply reply_once(std::function<void(webview::CommandResult)> send);

}  // namespace wrenfold::webview

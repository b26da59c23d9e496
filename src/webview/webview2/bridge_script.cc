#include "webview/webview2/bridge_script.h"

#include <string_view>

#include "platform/windows/wide_text.h"
#include "webview/page_bridge_script.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_wide;
namespace {

// Calls go to the top-level web view as string web messages; answers and
// events come back as the web messages of webview/web_message.h.
constexpr std::string_view kTransport = R"JS(
  if (window.top !== window) return;
  const port = window.chrome && window.chrome.webview;
  const start = new Uint32Array(1);
  crypto.getRandomValues(start);
  // Room for 2^21 calls above a random start, below 2^53.
  let nextCall = start[0] * 2097152 + 1;
  const send = (call) => {
    if (!port) throw 'shell bridge unavailable';
    port.postMessage(stringify({ page: String(location.href), call }));
  };
  if (port) {
    port.addEventListener('message', (event) => {
      const message = event.data;
      if (message === null || typeof message !== 'object') return;
      if (message.kind === 'reply') {
        settle(message);
      } else if (message.kind === 'event' && typeof message.payload === 'string') {
        deliver(message.event, message.payload);
      }
    });
  }
)JS";

}  // namespace

std::wstring page_bridge_script() { return to_wide(webview::page_bridge_script(kTransport)); }

}  // namespace wrenfold::webview::webview2

// The two scripts of the script bridge, both injected into the top document
// only, at document start:
// - the relay, in an isolated script world that page scripts and frames
//   cannot see; only it can reach the shell's message handler;
// - the page bridge, `window.wrenfoldShell`, in the page's own world.
// The two talk through DOM events on the top document, which no
// cross-origin frame can reach. The event names are random per shell.
#pragma once

#include <string>

namespace wrenfold::webview::gtk {

struct BridgeChannels {
  std::string world;     // the isolated script world of the relay
  std::string handler;   // the shell's message handler in that world
  std::string request;   // DOM event: page bridge -> relay
  std::string response;  // DOM event: relay -> page bridge, answers
  std::string event;     // DOM event: relay -> page bridge, shell events

  // Fresh unguessable event names.
  static BridgeChannels make_random();
};

std::string relay_script(const BridgeChannels& channels);
std::string page_bridge_script(const BridgeChannels& channels);

// The body of a function run in the relay's world with the string arguments
// `event` and `payload` (JSON text): hands one shell event to the page.
std::string deliver_event_body();

}  // namespace wrenfold::webview::gtk

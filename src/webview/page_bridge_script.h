// The page's side of the script bridge, `window.wrenfoldShell` (invoke,
// listen, unlisten, emit, with their argument checks), the same in every
// web view backend. A backend gives only its transport: script text run
// inside the bridge's function, after these are defined
//   parse, stringify, Prom, later    the page's JSON and Promise functions,
//                                    taken before page code can replace them
//   text(err)                        an error's message as text
//   settle(answer)                   settles the call answer.id with
//                                    {ok: true, value} or {ok: false, error}
//   deliver(name, payloadText)       hands an event (payload as JSON text)
//                                    to the page's listeners of it
// and which must define
//   nextCall                         (let) the number of the next call
//   send(call)                       sends {id, kind, ...} to the shell;
//                                    throws when it cannot
// and hook the backend's answers and events to settle and deliver. The
// transport may `return` to install nothing (in a frame, say).
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::webview {

std::string page_bridge_script(std::string_view transport);

}  // namespace wrenfold::webview

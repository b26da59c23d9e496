/*
 * Builds the two injected scripts from JavaScript templates, using per-shell random names.
 * make_random draws one 128-bit token and appends it to the script world's name and the three DOM
 * event names. relay_script and page_bridge_script fill the same names into their templates, so
 * the relay and the page transport agree on them. The page transport uses stringify, parse, settle
 * and deliver without defining them, so these must be in scope where webview::page_bridge_script
 * places it. deliver_event_body gives the function body the transport runs in the relay's world
 * for each shell event.
 */
#include "webview/gtk/bridge_script.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "webview/page_bridge_script.h"

namespace wrenfold::webview::gtk {
namespace {

// 32 hexadecimal digits from the system's random source.
std::string random_token() {
  // 16 bytes become 32 hex digits.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // Short reads are continued from where they stopped until all 16 bytes are filled.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string token;
  for (auto byte : bytes) {
    char digits[3];
    // Each byte gives two lowercase digits plus the terminator, for example 0x0a gives "0a".
    std::snprintf(digits, sizeof digits, "%02x", byte);
    token += digits;
  }
  return token;
}

// `text` with every "@NAME@" of `names` replaced by its value.
std::string fill(std::string text, std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
  // Names are replaced in list order, each on the text as the earlier ones left it.
  for (auto [name, value] : names) {
    // The search resumes after the inserted value, so a value containing its name is not replaced
    // again. For example, "@A@-@A@" with "x" finds 0, then searches from 1, finds 2, and gives
    // "x-x".
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The relay defines this global in its own world with defineProperty and no writable flag. Events
// reach the relay through it.
constexpr const char* kDeliverName = "__wrenfoldDeliver";

// Runs in the isolated world. Forwards requests from the page bridge to the
// shell with the document's own URL, and answers and events back.
constexpr std::string_view kRelay = R"JS((() => {
  'use strict';
  const doc = document;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers ? handlers['@HANDLER@'] : undefined;
  const text = (err) => String(err && err.message !== undefined ? err.message : err);
  const answer = (id, reply) => {
    let detail;
    try {
      const parsed = JSON.parse(reply);
      detail = JSON.stringify({ id, ok: parsed.ok === true, value: parsed.value, error: parsed.error });
    } catch (_) {
      detail = JSON.stringify({ id, ok: false, error: 'invalid answer from the shell' });
    }
    doc.dispatchEvent(new CustomEvent('@RESPONSE@', { detail }));
  };
  const refuse = (id, error) => answer(id, JSON.stringify({ ok: false, error }));
  doc.addEventListener('@REQUEST@', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (call === null || typeof call !== 'object' || !Number.isSafeInteger(call.id) || call.id < 0) return;
    const id = call.id;
    if (!port) { refuse(id, 'shell bridge unavailable'); return; }
    let sent;
    try {
      sent = port.postMessage(JSON.stringify({ page: String(location.href), call }));
    } catch (err) {
      refuse(id, text(err));
      return;
    }
    Promise.resolve(sent).then((reply) => answer(id, reply), (err) => refuse(id, text(err)));
  });
  Object.defineProperty(globalThis, '@DELIVER@', {
    value: (name, payload) => {
      doc.dispatchEvent(new CustomEvent('@EVENT@', { detail: JSON.stringify({ event: name, payload }) }));
    },
  });
})();
)JS";

// The page bridge's transport, in the page's world: calls go to the relay
// and answers and events come from it as DOM events on the top document.
constexpr std::string_view kPageTransport = R"JS(
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const subscribe = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  let nextCall = 1;
  const send = (call) => { dispatch.call(doc, new Custom('@REQUEST@', { detail: stringify(call) })); };
  subscribe.call(doc, '@RESPONSE@', (event) => {
    let answer;
    try { answer = parse(event.detail); } catch (_) { return; }
    settle(answer);
  });
  subscribe.call(doc, '@EVENT@', (event) => {
    let message;
    try { message = parse(event.detail); } catch (_) { return; }
    if (message) deliver(message.event, message.payload);
  });
)JS";

}  // namespace

BridgeChannels BridgeChannels::make_random() {
  std::string token = random_token();
  // All four token-bearing names share one token. The handler name is fixed and is scoped by the
  // world it is registered in.
  return BridgeChannels{
      .world = "wrenfold-bridge-" + token,
      .handler = "wrenfoldRelay",
      .request = "wrenfold-request-" + token,
      .response = "wrenfold-response-" + token,
      .event = "wrenfold-event-" + token,
  };
}

// The relay ignores request events whose detail is not a string or not JSON, or lacks a
// non-negative safe-integer id. It posts {page: location.href, call} to the handler and answers
// every id it accepted with a response event, including errors.
std::string relay_script(const BridgeChannels& channels) {
  return fill(std::string(kRelay), {{"@HANDLER@", channels.handler},
                                    {"@REQUEST@", channels.request},
                                    {"@RESPONSE@", channels.response},
                                    {"@EVENT@", channels.event},
                                    {"@DELIVER@", kDeliverName}});
}

std::string page_bridge_script(const BridgeChannels& channels) {
  // Only the three DOM event names are filled in here; the handler and the world stay in the
  // relay's world.
  return webview::page_bridge_script(fill(
      std::string(kPageTransport),
      {{"@REQUEST@", channels.request}, {"@RESPONSE@", channels.response}, {"@EVENT@", channels.event}}));
}

std::string deliver_event_body() {
  // The function-type check makes the call a no-op in a document where the relay never ran. It
  // returns null in every case.
  return fill("const deliver = globalThis['@DELIVER@'];\n"
              "if (typeof deliver === 'function') deliver(event, payload);\n"
              "return null;\n",
              {{"@DELIVER@", kDeliverName}});
}

}  // namespace wrenfold::webview::gtk

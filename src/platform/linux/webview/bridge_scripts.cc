/*
 * Builds the two scripts that link a web page to the shell, and the names they talk through.
 * make_random draws one random token and puts it into the world name and the three document event
 * names. relay_script and page_bridge_script fill those names into fixed script texts by plain
 * placeholder replacement. The page script sends each call as a request event. The relay in the
 * isolated world forwards the call with the page URL to the message handler and sends the reply
 * back as a response event. Shell events reach the page through the deliver function that the
 * relay defines and that deliver_event_body calls.
 */
#include "platform/linux/webview/bridge_scripts.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace wrenfold::platform::gtk {
namespace {

// 32 hexadecimal digits from the system's random source.
std::string random_token() {
  // Sixteen bytes give the 32 hex digits. getrandom may return fewer bytes than asked, so the loop
  // resumes at `filled`.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string token;
  for (auto byte : bytes) {
    char digits[3];
    // Two lowercase digits per byte, and the third char holds the terminator; byte 10 becomes
    // "0a".
    std::snprintf(digits, sizeof digits, "%02x", byte);
    token += digits;
  }
  return token;
}

// `text` with every "@NAME@" of `names` replaced by its value.
std::string fill(std::string text, std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
  // Each name is replaced everywhere before the next name is handled.
  for (auto [name, value] : names) {
    // The search resumes after the inserted value, so a value that contains its own name is not
    // replaced again. For example, fill("a@X@b@X@", {{"@X@", "1"}}) gives "a1b1".
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// Name of the global that the relay defines as a non-writable, non-configurable property and that
// deliver_event_body looks up. Unlike the event names, it carries no token.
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

// Runs in the page's world: the public `window.wrenfoldShell`.
constexpr std::string_view kPageBridge = R"JS((() => {
  'use strict';
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const subscribe = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Prom = Promise;
  const later = setTimeout;
  const eventName = /^[A-Za-z0-9\-\/:_]+$/;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const text = (err) => String(err && err.message !== undefined ? err.message : err);
  const request = (call) => new Prom((resolve, reject) => {
    const id = nextCall++;
    call.id = id;
    let detail;
    try { detail = stringify(call); } catch (err) { reject(text(err)); return; }
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Custom('@REQUEST@', { detail }));
  });
  const checkEvent = (name) => typeof name === 'string' && eventName.test(name);

  subscribe.call(doc, '@RESPONSE@', (event) => {
    let answer;
    try { answer = parse(event.detail); } catch (_) { return; }
    const waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok === true) waiting.resolve(answer.value); else waiting.reject(String(answer.error));
  });
  subscribe.call(doc, '@EVENT@', (event) => {
    let message;
    try { message = parse(event.detail); } catch (_) { return; }
    const handlers = message && listeners.get(message.event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      let payload;
      try { payload = parse(message.payload); } catch (_) { return; }
      try { handler(payload); } catch (err) { later(() => { throw err; }); }
    }
  });

  const shell = Object.freeze({
    invoke(command, args) {
      if (typeof command !== 'string' || command === '') return Prom.reject('invalid command name');
      if (args === undefined) return request({ kind: 'invoke', command });
      if (args === null || typeof args !== 'object' || Array.isArray(args)) {
        return Prom.reject('the arguments of a command must be an object');
      }
      return request({ kind: 'invoke', command, args });
    },
    listen(event, handler) {
      if (!checkEvent(event)) return Prom.reject('invalid event name');
      if (typeof handler !== 'function') return Prom.reject('the event handler must be a function');
      return request({ kind: 'listen', event }).then(() => {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return id;
      });
    },
    unlisten(event, id) {
      if (!checkEvent(event)) return Prom.reject('invalid event name');
      if (!Number.isSafeInteger(id) || id < 0) return Prom.reject('invalid listener id');
      return request({ kind: 'unlisten', event, listener: id }).then(() => {
        const handlers = listeners.get(event);
        if (handlers) {
          handlers.delete(id);
          if (handlers.size === 0) listeners.delete(event);
        }
      });
    },
    emit(event, payload) {
      if (!checkEvent(event)) return Prom.reject('invalid event name');
      return request({ kind: 'emit', event, payload: payload === undefined ? null : payload }).then(() => undefined);
    },
  });
  Object.defineProperty(window, 'wrenfoldShell', { value: shell, writable: false, configurable: false, enumerable: true });
})();
)JS";

}  // namespace

// One token serves every name of a set, so the two scripts built from one set agree, while sets
// from separate calls differ.
BridgeChannels BridgeChannels::make_random() {
  std::string token = random_token();
  // The handler name is the same for every set; only the world, request, response and event names
  // carry the token.
  return BridgeChannels{
      .world = "wrenfold-bridge-" + token,
      .handler = "wrenfoldRelay",
      .request = "wrenfold-request-" + token,
      .response = "wrenfold-response-" + token,
      .event = "wrenfold-event-" + token,
  };
}

// The relay drops a request whose detail is not JSON text with a non-negative safe integer id.
// Otherwise it always answers that id, with a refusal when there is no message handler, when
// postMessage throws or rejects, or when the reply is not JSON. Only a reply with ok === true
// counts as success.
std::string relay_script(const BridgeChannels& channels) {
  return fill(std::string(kRelay), {{"@HANDLER@", channels.handler},
                                    {"@REQUEST@", channels.request},
                                    {"@RESPONSE@", channels.response},
                                    {"@EVENT@", channels.event},
                                    {"@DELIVER@", kDeliverName}});
}

// The page script keeps the built-in functions it uses as they were when it ran, numbers calls
// from 1 and holds each promise until the response with its id arrives. listen stores the handler
// only after the shell accepts and resolves to the listener id; unlisten removes it only after
// acceptance. Each handler gets its own parse of the payload, and an exception from a handler is
// rethrown from a timer so the remaining handlers still run.
std::string page_bridge_script(const BridgeChannels& channels) {
  return fill(std::string(kPageBridge),
              {{"@REQUEST@", channels.request}, {"@RESPONSE@", channels.response}, {"@EVENT@", channels.event}});
}

// A function body that expects `event` and `payload` in scope. The payload must be JSON text,
// because the page script parses it once per handler. When the relay has not defined the deliver
// function, it only returns null.
std::string deliver_event_body() {
  return fill("const deliver = globalThis['@DELIVER@'];\n"
              "if (typeof deliver === 'function') deliver(event, payload);\n"
              "return null;\n",
              {{"@DELIVER@", kDeliverName}});
}

}  // namespace wrenfold::platform::gtk

/*
 * Holds the script put into web pages, which gives the top-level page a frozen
 * window.wrenfoldShell object with invoke, listen, unlisten and emit, each returning a promise.
 * Every call goes out as JSON {page, call} through chrome.webview.postMessage with a fresh id. A
 * pending map settles that promise when a 'reply' message with the same id comes back, and 'event'
 * messages go to the handlers registered under their name. page_bridge_script hands the script out
 * as UTF-16.
 */
#include "platform/windows/webview/bridge_script.h"

#include <string_view>

#include "platform/windows/wide_text.h"

namespace wrenfold::platform::win {
namespace {

// Call ids start at a random 32-bit value times 2^21, plus 1: at most (2^32 − 1) × 2^21 + 1, which
// is 2^53 − 2^21 + 1, so 2^21 further calls stay within 2^53. Inside frames the script returns at
// once. A listener is stored only after the shell acknowledges 'listen', and it is removed only
// after 'unlisten' is acknowledged. Each handler gets its own parse of the payload, and a handler
// that throws has its error rethrown from a timer, so the remaining handlers still run.
constexpr std::string_view kPageBridge = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const port = window.chrome && window.chrome.webview;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Prom = Promise;
  const later = setTimeout;
  const eventName = /^[A-Za-z0-9\-\/:_]+$/;
  const pending = new Map();
  const listeners = new Map();
  const start = new Uint32Array(1);
  crypto.getRandomValues(start);
  // Room for 2^21 calls above a random start, below 2^53.
  let nextCall = start[0] * 2097152 + 1;
  let nextListener = 1;

  const text = (err) => String(err && err.message !== undefined ? err.message : err);
  const request = (call) => new Prom((resolve, reject) => {
    if (!port) { reject('shell bridge unavailable'); return; }
    const id = nextCall++;
    call.id = id;
    let message;
    try { message = stringify({ page: String(location.href), call }); } catch (err) { reject(text(err)); return; }
    pending.set(id, { resolve, reject });
    try { port.postMessage(message); } catch (err) { pending.delete(id); reject(text(err)); }
  });
  const checkEvent = (name) => typeof name === 'string' && eventName.test(name);

  if (port) {
    port.addEventListener('message', (event) => {
      const message = event.data;
      if (message === null || typeof message !== 'object') return;
      if (message.kind === 'reply') {
        const waiting = pending.get(message.id);
        if (!waiting) return;
        pending.delete(message.id);
        if (message.ok === true) waiting.resolve(message.value); else waiting.reject(String(message.error));
        return;
      }
      if (message.kind !== 'event' || typeof message.payload !== 'string') return;
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const handler of Array.from(handlers.values())) {
        let payload;
        try { payload = parse(message.payload); } catch (_) { return; }
        try { handler(payload); } catch (err) { later(() => { throw err; }); }
      }
    });
  }

  const shell = Object.freeze({
    invoke(command) {
      if (typeof command !== 'string' || command === '') return Prom.reject('invalid command name');
      return request({ kind: 'invoke', command });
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

// The UTF-8 script is converted on each call.
std::wstring page_bridge_script() { return to_wide(kPageBridge); }

}  // namespace wrenfold::platform::win

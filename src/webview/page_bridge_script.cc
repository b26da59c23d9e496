/*
 * Builds the page's bridge script by placing a backend's transport text between two fixed
 * fragments that together form one immediately invoked function. The first fragment sets up the
 * helpers the transport may use and the maps of open calls and listeners. The second defines
 * request and the frozen window.wrenfoldShell object. Each call is numbered with the transport's
 * nextCall and kept in pending until settle receives its answer.
 */
#include "webview/page_bridge_script.h"

namespace wrenfold::webview {
namespace {

// JSON, Promise and setTimeout are captured when the script runs, so page code that replaces them
// later has no effect here. settle ignores answers for unknown or already settled ids, so a
// duplicate answer does nothing. In deliver, a handler's exception is rethrown from a timeout so
// the remaining handlers still run, while a payload that fails to parse stops delivery at once.
constexpr std::string_view kBefore = R"JS((() => {
  'use strict';
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Prom = Promise;
  const later = setTimeout;
  const eventName = /^[A-Za-z0-9\-\/:_]+$/;
  const pending = new Map();
  const listeners = new Map();
  let nextListener = 1;

  const text = (err) => String(err && err.message !== undefined ? err.message : err);
  const checkEvent = (name) => typeof name === 'string' && eventName.test(name);
  const settle = (answer) => {
    const waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok === true) waiting.resolve(answer.value); else waiting.reject(String(answer.error));
  };
  const deliver = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      let payload;
      try { payload = parse(payloadText); } catch (_) { return; }
      try { handler(payload); } catch (err) { later(() => { throw err; }); }
    }
  };

  // The backend's transport.
)JS";

// A call whose send throws is dropped from pending and rejected with the error's text. listen
// stores the handler and hands out its id only after the shell accepts the call. unlisten removes
// the handler only after the shell answers. The shell object is defined non-writable and
// non-configurable, so the page cannot replace it.
constexpr std::string_view kAfter = R"JS(
  const request = (call) => new Prom((resolve, reject) => {
    const id = nextCall++;
    call.id = id;
    pending.set(id, { resolve, reject });
    try { send(call); } catch (err) { pending.delete(id); reject(text(err)); }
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

// Reserving the summed size means the three appends need a single allocation.
std::string page_bridge_script(std::string_view transport) {
  std::string script;
  script.reserve(kBefore.size() + transport.size() + kAfter.size());
  script.append(kBefore).append(transport).append(kAfter);
  return script;
}

}  // namespace wrenfold::webview

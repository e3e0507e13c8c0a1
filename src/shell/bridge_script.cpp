#include "src/shell/bridge_script.hpp"

namespace tesmir::shell {

std::string bridge_script(std::string_view token) {
    // Listeners live in the page: events reach every window anyway, so a
    // listen needs no round trip. The dispatcher and the bridge are
    // non-writable so page code cannot swap them by accident. The token lives
    // only in this closure, and nothing the page may change later sees it:
    // the JSON functions and the handler's postMessage are the ones of
    // document start, and each message is born with its token on an object
    // without a prototype, so no setter, getter or toJSON that page script
    // puts on Object.prototype is consulted.
    static constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  const token = ')JS";
    static constexpr std::string_view kBody = R"JS(';
  if (window.__shell__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.tesmir) {
    return;
  }
  const handler = window.webkit.messageHandlers.tesmir;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify.bind(JSON);
  const parse = JSON.parse.bind(JSON);
  const hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  const call = async (message) => {
    const reply = parse(await post(stringify(message)));
    if (hasOwn(reply, 'err')) throw reply.err;
    return reply.ok;
  };
  const listeners = new Map();
  let nextId = 1;
  const dispatch = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const cb of Array.from(forEvent.values())) {
      try {
        cb(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const bridge = Object.freeze({
    invoke(cmd, args) {
      return call({ __proto__: null, kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args, token });
    },
    listen(event, cb) {
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, cb);
      return Promise.resolve(() => {
        const forEvent = listeners.get(name);
        if (forEvent) forEvent.delete(id);
      });
    },
    async emit(event, payload) {
      await call({ __proto__: null, kind: 'emit', event: String(event), payload: payload === undefined ? null : payload, token });
    },
  });
  Object.defineProperty(window, '__shell_dispatch__', { value: dispatch });
  Object.defineProperty(window, '__shell__', { value: bridge, enumerable: true });
})();
)JS";
    std::string script;
    script.reserve(kHead.size() + token.size() + kBody.size());
    script += kHead;
    // Only hexadecimal digits ever stand between the quotes.
    for (char c : token) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) script += c;
    }
    script += kBody;
    return script;
}

std::string window_label_script(std::string_view label) {
    std::string script = "document.documentElement && document.documentElement.setAttribute('data-window', '";
    for (char c : label) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') script += c;
    }
    script += "');";
    return script;
}

}  // namespace tesmir::shell

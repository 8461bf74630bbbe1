// The page side of the invoke bridge, run in every frame before the page's own scripts. It gives the
// page window.__QUELTO__ = { invoke, listen, emit } over the binding; answers and events come back
// through window.__queltoDeliver. Only the top frame of the application's own page in the windows
// that may call commands is answered; every other caller is refused by the native side.
#include "shell/shell_core.h"

const char* const kBridgeShim = R"JS((() => {
  if (window.__QUELTO__) return;
  const send = window.__queltoBridge;
  if (typeof send !== 'function') return;
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  const deliver = (batch) => {
    for (const m of batch) {
      if (m.k === 'r') {
        const p = pending.get(m.id);
        if (!p) continue;
        pending.delete(m.id);
        if ('err' in m) p.reject(m.err); else p.resolve(m.ok);
      } else if (m.k === 'e') {
        const set = listeners.get(m.event);
        if (!set) continue;
        for (const handler of Array.from(set)) {
          try { handler(m.payload); } catch (e) { setTimeout(() => { throw e; }); }
        }
      }
    }
  };
  Object.defineProperty(window, '__queltoDeliver', { value: deliver });
  const bytesOf = (args) => {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    return null;
  };
  const api = Object.freeze({
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        const bytes = bytesOf(args);
        const message = bytes ? { k: 'i', id, cmd: String(name), bytes }
                              : { k: 'i', id, cmd: String(name), args: args === undefined ? {} : args };
        try { send(JSON.stringify(message)); } catch (e) { pending.delete(id); reject(String(e)); }
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    emit(event, payload) {
      send(JSON.stringify({ k: 'e', event: String(event), payload: payload === undefined ? null : payload }));
    },
  });
  Object.defineProperty(window, '__QUELTO__', { value: api, enumerable: true });
  if (window !== window.top) return;
  // Links meant for a new window open in the person's default application instead.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    const blank = (a.getAttribute('target') || '') === '_blank';
    if (!blank && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    api.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)JS";

// The runner's engine, when the client runs inside it: entry-point arguments and the plugins
// (credentials, launcher, window, finder, trust, hosts). In a plain browser there is no engine: the
// arguments come from the page address (?arg=...) and plugins are absent.
const native = typeof window !== 'undefined' ? window.orvanesEngine : undefined;

export const inRunner = Boolean(native);

export function entryArguments() {
  if (native) return [...native.args];
  return new URLSearchParams(window.location.search).getAll('arg');
}

export function call(plugin, method, args) {
  if (!native) return Promise.reject(new Error('Not available outside the desktop runner'));
  return native.call(plugin, method, args);
}

// Credentials per service: kept in the secure storage of the runner; in a browser nothing is kept.
export const credentials = {
  async lookup(service, kind) {
    if (!native) return null;
    try {
      const v = await call('credentials', 'lookup', { service, kind });
      return v ? JSON.parse(v) : null;
    } catch {
      return null;
    }
  },
  async store(service, kind, value) {
    if (!native) return false;
    try {
      await call('credentials', 'store', { service, kind, value: JSON.stringify(value) });
      return true;
    } catch {
      return false;
    }
  },
  async clear(service, kind) {
    if (!native) return;
    try {
      await call('credentials', 'clear', { service, kind });
    } catch {
      /* nothing kept */
    }
  },
};

export function openExternal(url) {
  if (native) return call('launcher', 'open', { url });
  window.open(url, '_blank', 'noopener');
  return Promise.resolve(true);
}

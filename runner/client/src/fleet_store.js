// The hosts of the fleet page and what was last read from each: the list (found on the LAN,
// added by name and remembered), one Api per host with its sign-in, certificate checks in the
// runner, and readings with a bounded number of hosts in flight and a time limit per host, so that
// a dead host costs one time-out and not the page.
import { Api, ApiError, normalizeServiceUrl, serviceKey, isAbort } from './api.js';
import { inRunner, call, credentials } from './engine.js';
import { errorText, limiter, savedPref, keepPref } from './ui.js';
import { versionText, pcieLink, ADAPTER_TYPES } from './labels.js';
import { hottest, tempKind } from './overview.js';
import { enumOf } from './enums.js';

export const HOSTS_AT_ONCE = 6; // hosts read at the same time
export const HOST_TIME_LIMIT_MS = 5000; // one host's reading, sign-in included
export const MAX_HOSTS = 500;
export const MAX_NAME = 200;
const LIST_KEY = 'fleet.hosts'; // the browser's list (no secrets: address, display name)
const PORTS_KEY = 'fleet.portsUp'; // ports seen up, per host, to tell a port that went down

const PORT_STATE = enumOf('JsonPciePort', 'PortStateNum');
const members = (c) => (c && Array.isArray(c.Members) && c.Members.length ? c.Members : (c && (c.Urls || c.Members)) || []);

// A promise given up when the signal aborts (for engine calls, which cannot be aborted).
function withSignal(promise, signal) {
  if (!signal) return promise;
  return new Promise((resolve, reject) => {
    if (signal.aborted) reject(new DOMException('The request was given up.', 'AbortError'));
    const onAbort = () => reject(new DOMException('The request was given up.', 'AbortError'));
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

// Signs in with a user and password: the client registration kept for the service (runner) or a
// new one, registered again when the service no longer knows it.
export async function signInWith(api, user, password, { signal } = {}) {
  const key = serviceKey(api.serviceUrl);
  if (!api.registration) {
    api.registration = await credentials.lookup(key, 'registration');
    if (!api.registration) {
      await api.register({ signal });
      await credentials.store(key, 'registration', api.registration);
    }
  }
  try {
    await api.signIn(user, password, { signal });
  } catch (e) {
    if (e.code !== 'invalid_client') throw e;
    await api.register({ signal });
    await credentials.store(key, 'registration', api.registration);
    await api.signIn(user, password, { signal });
  }
}

// The address of the host's system, from the API root's links (or the system collection).
export async function systemUrlOf(api, root, signal) {
  const links = root && root.Systems ? [].concat(root.Systems.Urls || root.Systems.Members || root.Systems) : [];
  for (const l of links) if (l && l.Url) return l.Url;
  const col = await api.get('/Systems', { signal });
  const first = members(col)[0];
  if (!first || !first.Url) throw new ApiError('The service lists no system.', 200);
  return first.Url;
}

// Version texts compared by their numeric parts: "4.10.0" is newer than "4.9.2".
export function compareVersions(a, b) {
  const pa = String(a || '').split(/[^0-9A-Za-z]+/);
  const pb = String(b || '').split(/[^0-9A-Za-z]+/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] || '';
    const y = pb[i] || '';
    const nx = /^\d+$/.test(x) ? Number(x) : NaN;
    const ny = /^\d+$/.test(y) ? Number(y) : NaN;
    const c = !Number.isNaN(nx) && !Number.isNaN(ny) ? nx - ny : x.localeCompare(y);
    if (c) return c < 0 ? -1 : 1;
  }
  return 0;
}

const portKey = (f, p) => `${f.Id}/${p.Id}`;
const adapterName = (f) => f.ModelNameShort || f.ModelName || `Adapter ${f.Id}`;

// What the fleet shows of one host, from its system record and its adapters. upBefore: ports
// seen up at earlier readings ("adapter/port"); a port down now that was up is a loss of link.
export function summarize(system, funcs, upBefore = []) {
  const hidden = (system.DiagMgt && system.DiagMgt.SavedHiddenKeys) || [];
  const issues = [];
  const visible = (rec, where) => (rec.DiagIssues || []).filter((i) => !hidden.includes(i.Key)).forEach((i) => issues.push({ where, text: i.Message || i.Key }));
  visible(system, system.Id || 'System');
  const kinds = {};
  const degraded = [];
  const portsDown = [];
  const portsUp = [];
  let hot = null;
  for (const f of funcs) {
    visible(f, adapterName(f));
    for (const p of f.Ports || []) {
      visible(p, `${adapterName(f)} port ${p.Id}`);
      if (p.PortStateNum === PORT_STATE.online) portsUp.push(portKey(f, p));
      else if (p.PortStateNum === PORT_STATE.offline && upBefore.includes(portKey(f, p))) portsDown.push(`${adapterName(f)} port ${p.Id}`);
    }
    const kind = ADAPTER_TYPES[f.AdapterType] || (f.Protocol === 'net' ? 'Network adapter' : 'Other adapter');
    kinds[kind] = (kinds[kind] || 0) + 1;
    const link = pcieLink(f);
    if (link && link.degraded) degraded.push({ name: adapterName(f), text: [link.width, link.speed].filter(Boolean).join(', ') });
    const s = hottest(f);
    if (s && (!hot || s.Temperature > hot.Temperature)) hot = { ...s, where: adapterName(f), kind: tempKind(s) };
  }
  return {
    hostName: system.Id,
    adapters: Object.entries(kinds).map(([kind, count]) => ({ kind, count })),
    models: [...new Set(funcs.map((f) => f.ModelName).filter(Boolean))],
    issues,
    degraded,
    hottest: hot,
    portsDown,
    portsUp,
  };
}

// How much a host needs attention: larger first. The states before a reading come first (a
// changed certificate above all), then the hosts with problems by their weight, then the rest.
const STATE_RANK = { changed: 900, unreachable: 800, untrusted: 700, refused: 600, signin: 500, ok: 0, reading: -1 };
export function attention(status) {
  if (!status) return -1;
  let n = STATE_RANK[status.state] ?? 0;
  const s = status.summary;
  if (status.state === 'ok' && s) {
    if (s.hottest && s.hottest.kind === 'bad') n += 50;
    else if (s.hottest && s.hottest.kind === 'warn') n += 20;
    n += 30 * s.portsDown.length + 20 * s.degraded.length + 5 * Math.min(s.issues.length, 10);
  }
  return n;
}

export const displayName = (h) => h.name || (h.status && h.status.summary && h.status.summary.hostName) || h.hostName || h.key;

export class FleetStore {
  constructor() {
    this.hosts = new Map(); // key -> { key, url, name, added, found, hostName, api, status, sysUrl }
    this.listeners = new Set();
    this.run = limiter(HOSTS_AT_ONCE);
    this.portsUp = savedPref(PORTS_KEY, {});
    this.version = 0;
    this.loaded = this.load();
  }

  subscribe(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  changed() {
    this.version += 1;
    for (const fn of this.listeners) fn(this.version);
  }

  list() {
    return [...this.hosts.values()];
  }

  entry(url, extra = {}) {
    const key = serviceKey(url);
    let h = this.hosts.get(key);
    if (!h) {
      h = { key, url, name: '', added: false, found: false, hostName: '', api: null, status: null, sysUrl: null };
      this.hosts.set(key, h);
    }
    Object.assign(h, extra);
    return h;
  }

  apiOf(h) {
    if (!h.api) {
      h.api = new Api(h.url);
      // A session that can no longer be renewed: the host asks for a sign-in again.
      h.api.fleetSessionEnded = (e) => {
        h.status = { ...(h.status || {}), state: 'signin', reason: `The session ended: ${errorText(e)}` };
        this.changed();
      };
      h.api.onSessionEnded = h.api.fleetSessionEnded;
    }
    return h.api;
  }

  apiFor(url) {
    return this.apiOf(this.entry(url));
  }

  async load() {
    let list = [];
    try {
      list = inRunner ? ((await call('hosts', 'load', {})) || {}).hosts || [] : savedPref(LIST_KEY, []);
    } catch {
      list = [];
    }
    for (const e of Array.isArray(list) ? list.slice(0, MAX_HOSTS) : []) {
      const url = normalizeServiceUrl(e && e.url);
      if (url) this.entry(url, { name: typeof e.name === 'string' ? e.name.slice(0, MAX_NAME) : '', added: Boolean(e.added) });
    }
    this.changed();
  }

  // Only what is worth remembering: hosts added by hand and hosts given a display name.
  async save() {
    const hosts = this.list()
      .filter((h) => h.added || h.name)
      .slice(0, MAX_HOSTS)
      .map((h) => ({ url: h.url, ...(h.name ? { name: h.name } : {}), ...(h.added ? { added: true } : {}) }));
    if (!inRunner) {
      keepPref(LIST_KEY, hosts);
      return;
    }
    try {
      await call('hosts', 'save', { hosts });
    } catch (e) {
      this.notice = `The host list could not be kept: ${errorText(e)}`;
      this.changed();
    }
  }

  // Adds a host by name or address; answers its key, or throws with what is wrong.
  add(text) {
    const url = normalizeServiceUrl(text);
    if (!url) throw new Error('Enter a host name or an https address, for example srv7 or https://srv7:40501.');
    if (!this.hosts.has(serviceKey(url)) && this.hosts.size >= MAX_HOSTS) throw new Error(`The list holds at most ${MAX_HOSTS} hosts.`);
    const h = this.entry(url, { added: true });
    this.save();
    this.changed();
    this.readOne(h.key);
    return h.key;
  }

  // Removes a host: its pinned certificate and kept login are forgotten with it.
  async remove(key) {
    const h = this.hosts.get(key);
    if (!h) return;
    this.hosts.delete(key);
    if (h.reading) h.reading.abort();
    this.changed();
    await this.save();
    await credentials.clear(key, 'login');
    await credentials.clear(key, 'registration');
    if (inRunner) await call('trust', 'forget', { url: h.url }).catch(() => {});
  }

  rename(key, name) {
    const h = this.hosts.get(key);
    if (!h) return;
    h.name = String(name || '').trim().slice(0, MAX_NAME);
    this.save();
    this.changed();
  }

  // The SSDP search (runner only): every service that answers joins the list.
  async search(timeoutMs = 2000) {
    if (!inRunner) return [];
    const found = await call('finder', 'search', { timeoutMs });
    const keys = [];
    for (const f of found || []) {
      const url = normalizeServiceUrl(f.location);
      if (!url || (!this.hosts.has(serviceKey(url)) && this.hosts.size >= MAX_HOSTS)) continue;
      const h = this.entry(url, { found: true, hostName: f.hostName || '' });
      keys.push(h.key);
      if (!h.status) this.readOne(h.key);
    }
    this.changed();
    return keys;
  }

  readAll({ fresh = false } = {}) {
    return Promise.all(this.list().map((h) => this.readOne(h.key, { fresh })));
  }

  // One host's reading, in the queue of hosts; a reading already under way is not doubled, unless
  // `fresh` asks for one that starts after a change (a sign-in, a trusted certificate): then the
  // reading under way is given up and its result dropped.
  readOne(key, { fresh = false } = {}) {
    const h = this.hosts.get(key);
    if (!h) return Promise.resolve();
    if (h.pending && !fresh) return h.pending;
    if (h.pending && h.reading) h.reading.abort();
    const gen = (h.gen = (h.gen || 0) + 1);
    const current = () => h.gen === gen && this.hosts.has(key);
    h.pending = this.run(async () => {
      if (!current()) return;
      const ctl = new AbortController();
      h.reading = ctl;
      h.busy = true;
      this.changed();
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        ctl.abort();
      }, HOST_TIME_LIMIT_MS);
      const t0 = performance.now();
      let status;
      try {
        status = await this.readHost(h, ctl.signal);
      } catch (e) {
        if (timedOut) status = { state: 'unreachable', reason: `No answer within ${HOST_TIME_LIMIT_MS / 1000} s.` };
        else if (isAbort(e)) status = null;
        else status = { state: 'unreachable', reason: errorText(e) };
      } finally {
        clearTimeout(timer);
      }
      if (!current()) return;
      h.reading = null;
      h.busy = false;
      h.pending = null;
      if (status) h.status = { ...status, readAt: new Date(), ms: Math.round(performance.now() - t0) };
      this.changed();
    });
    return h.pending;
  }

  async readHost(h, signal) {
    const api = this.apiOf(h);
    let trust = null;
    if (inRunner) {
      try {
        trust = await withSignal(call('trust', 'inspect', { url: h.url }), signal);
      } catch (e) {
        if (signal.aborted) throw e;
        return { state: 'unreachable', reason: errorText(e) };
      }
      if (trust.state === 'new')
        return { state: 'untrusted', reason: 'Certificate not trusted: no authority you named vouches for it and it was not accepted before.', fingerprint: trust.fingerprint };
      if (trust.state === 'changed')
        return { state: 'changed', reason: 'The certificate changed since you trusted it. This can mean that someone is impersonating the host; the connection is refused.', fingerprint: trust.fingerprint, pinned: trust.pinned };
      if (trust.state !== 'pinned' && trust.state !== 'authority') return { state: 'untrusted', reason: `Certificate not trusted (${trust.state}).`, fingerprint: trust.fingerprint };
    }
    let root;
    try {
      root = await api.root({ signal });
    } catch (e) {
      if (signal.aborted) throw e;
      const why = e instanceof ApiError && e.status ? errorText(e) : 'No answer.';
      return { state: 'unreachable', reason: inRunner ? why : `${why} In a browser this can also be a certificate the browser does not trust: open ${h.url} once to check and accept it.` };
    }
    const base = { version: versionText(root.Version), product: root.Name || '', trust: trust && trust.state, authority: trust && trust.authority };
    if (!api.token) {
      const login = await withSignal(credentials.lookup(h.key, 'login'), signal);
      if (!login || !login.user || !login.password) return { ...base, state: 'signin', reason: 'Sign-in needed.' };
      try {
        await signInWith(api, login.user, login.password, { signal });
      } catch (e) {
        if (signal.aborted) throw e;
        return { ...base, state: 'refused', reason: `The kept sign-in was refused: ${errorText(e)}` };
      }
    }
    try {
      if (!h.sysUrl) h.sysUrl = await systemUrlOf(api, root, signal);
      const [system, col] = await Promise.all([api.get(h.sysUrl, { signal }), api.get(h.sysUrl + '/PcieFunctions', { signal })]);
      const funcs = members(col);
      const summary = summarize(system, funcs, this.portsUp[h.key] || []);
      // Ports seen up are remembered (a port that goes down later is a lost link).
      const up = [...new Set([...(this.portsUp[h.key] || []), ...summary.portsUp])].slice(-200);
      if (up.length !== (this.portsUp[h.key] || []).length) {
        this.portsUp[h.key] = up;
        keepPref(PORTS_KEY, this.portsUp);
      }
      return { ...base, state: 'ok', reason: '', summary, system, funcs, profiles: (system.ProfileMgt && system.ProfileMgt.Profiles) || [] };
    } catch (e) {
      if (signal.aborted) throw e;
      if (e instanceof ApiError && e.status === 401) return { ...base, state: 'signin', reason: `Sign-in needed: ${errorText(e)}` };
      if (e instanceof ApiError && e.status === 403) return { ...base, state: 'refused', reason: errorText(e) };
      return { ...base, state: 'unreachable', reason: errorText(e) };
    }
  }

  // One user and password for many hosts: answers per host whether it accepted them. keep: the
  // login is kept in the runner's secret store for each host that accepted it.
  async signInAll(keys, user, password, keep) {
    const results = await Promise.all(
      keys.map((key) =>
        this.run(async () => {
          const h = this.hosts.get(key);
          if (!h) return { key, ok: false, message: 'No longer in the list.' };
          const api = this.apiOf(h);
          const ctl = new AbortController();
          const timer = setTimeout(() => ctl.abort(), HOST_TIME_LIMIT_MS);
          try {
            await signInWith(api, user, password, { signal: ctl.signal });
            if (keep && inRunner) {
              const kept = await credentials.store(key, 'login', { user, password });
              return { key, ok: true, message: kept ? 'Signed in; the login is kept in the secret store.' : 'Signed in; the login could not be kept.' };
            }
            return { key, ok: true, message: 'Signed in.' };
          } catch (e) {
            return { key, ok: false, message: ctl.signal.aborted ? `No answer within ${HOST_TIME_LIMIT_MS / 1000} s.` : errorText(e) };
          } finally {
            clearTimeout(timer);
          }
        }),
      ),
    );
    for (const r of results) if (r.ok) this.readOne(r.key, { fresh: true });
    return results;
  }

  async signOut(key) {
    const h = this.hosts.get(key);
    if (!h) return;
    await credentials.clear(key, 'login');
    if (h.api) h.api.signOut();
    if (h.reading) h.reading.abort();
    h.gen = (h.gen || 0) + 1; // a reading under way no longer counts
    h.pending = null;
    h.busy = false;
    h.status = { ...(h.status || {}), state: 'signin', reason: 'Signed out.', summary: null, system: null, funcs: null };
    this.changed();
  }

  // Trusts the certificate the row shows: a new one is accepted; a changed one is accepted only
  // when, after the old pin is forgotten, the host presents the fingerprint the user saw.
  async trust(key) {
    const h = this.hosts.get(key);
    if (!h || !h.status || !h.status.fingerprint) return;
    const seen = h.status.fingerprint;
    if (h.status.state === 'changed') {
      await call('trust', 'forget', { url: h.url });
      const now = await call('trust', 'inspect', { url: h.url });
      if (now.fingerprint !== seen) {
        h.status = { ...h.status, state: 'untrusted', fingerprint: now.fingerprint, reason: 'The host presents yet another certificate now; compare its fingerprint again.' };
        this.changed();
        return;
      }
    }
    await call('trust', 'accept', { url: h.url, fingerprint: seen });
    await this.readOne(key, { fresh: true });
  }
}

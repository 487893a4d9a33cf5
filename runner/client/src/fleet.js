// The fleet page, the console's first page: every host (found on the LAN or added by name), what
// needs attention on each, sign-in to many hosts at once, certificate checks in the runner, and
// the firmware and tuning-profile rollouts across hosts. A host's row opens today's console for it.
import { useEffect, useState } from 'preact/hooks';
import { html, errorText, Message, Badge, Progress, Tabs, TabPanel, StatusList, savedPref, keepPref } from './ui.js';
import { inRunner, call } from './engine.js';
import { formatTemp } from './labels.js';
import { attention, displayName, compareVersions } from './fleet_store.js';
import { firmwareRollout, profileRollout } from './rollout.js';

export const FLEET_REFRESH_CHOICES = [15, 30, 60, 120];

const STATE_TEXT = {
  ok: ['Reachable', 'ok'],
  unreachable: ['Unreachable', 'bad'],
  untrusted: ['Certificate not trusted', 'warn'],
  changed: ['Certificate changed', 'bad'],
  signin: ['Sign-in needed', 'warn'],
  refused: ['Refused', 'bad'],
  reading: ['Reading…', ''],
};

function useStore(store) {
  const [, setV] = useState(0);
  useEffect(() => store.subscribe((v) => setV(v)), [store]);
}

const stateOf = (h) => (h.status ? h.status.state : 'reading');
const timeText = (d) => (d ? d.toLocaleTimeString() : '—');

function matches(h, text) {
  if (!text) return true;
  const t = text.toLowerCase();
  const s = h.status || {};
  const hay = [displayName(h), h.key, h.hostName, s.version, STATE_TEXT[stateOf(h)][0], s.reason, ...((s.summary && s.summary.models) || [])];
  return hay.some((x) => x && String(x).toLowerCase().includes(t));
}

export function sortedHosts(store, filter) {
  return store
    .list()
    .filter((h) => matches(h, filter))
    .sort((a, b) => attention(b.status) - attention(a.status) || displayName(a).localeCompare(displayName(b)) || a.key.localeCompare(b.key));
}

// ---- one host's row ----------------------------------------------------------------------------

function Attention({ s }) {
  const out = [];
  if (s.issues.length)
    out.push(html`<li><${Badge} kind="warn" title=${s.issues.map((i) => `${i.where}: ${i.text}`).join('\n')}>${s.issues.length} issue${s.issues.length > 1 ? 's' : ''}<//></li>`);
  for (const d of s.degraded) out.push(html`<li class="fleet-degraded"><${Badge} kind="warn">PCIe below maximum<//> ${d.name}: ${d.text}</li>`);
  for (const p of s.portsDown) out.push(html`<li class="fleet-port-down"><${Badge} kind="bad">Port down<//> ${p} (was up)</li>`);
  if (!out.length) return html`<${Badge} kind="ok">None<//>`;
  return html`<ul class="plain attention">${out}</ul>`;
}

function HostRow({ store, h, onOpen, onSignIn }) {
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const st = stateOf(h);
  const s = h.status || {};
  const sum = s.summary;
  const [word, kind] = STATE_TEXT[st] || [st, ''];
  const label = displayName(h);
  const act = async (fn) => {
    setError('');
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const startRename = () => {
    setName(h.name || '');
    setRenaming(true);
  };
  const saveName = (ev) => {
    ev.preventDefault();
    store.rename(h.key, name);
    setRenaming(false);
  };
  const signedIn = Boolean(h.api && h.api.token);
  return html`<tr data-host=${h.key} data-state=${st} class=${'state-' + st}>
    <th scope="row" class="fleet-host">
      ${renaming
        ? html`<form class="rename" onSubmit=${saveName}>
            <label class="inline">Display name <input value=${name} maxLength="200" onInput=${(e) => setName(e.target.value)} onKeyDown=${(e) => e.key === 'Escape' && setRenaming(false)} data-rename-input=${h.key} /></label>
            <button class="small" type="submit">Save</button> <button class="small secondary" type="button" onClick=${() => setRenaming(false)}>Cancel</button>
          </form>`
        : html`<button class="link host-name" data-open=${h.key} onClick=${() => onOpen(h)} title=${`Open the console of ${h.key}`}>${label}</button>`}
      <div class="muted small">${h.key}${h.found ? ' · found on the network' : ''}</div>
    </th>
    <td class="fleet-state">
      <${Badge} kind=${kind}>${word}<//>${h.busy && st !== 'reading' ? html` <span class="muted small">updating…</span>` : ''}
      ${s.reason && html`<div class="reason small">${s.reason}</div>`}
      ${s.fingerprint && (st === 'untrusted' || st === 'changed') && html`<div class="small">${st === 'changed' ? 'Presented now' : 'SHA-256'}: <code class="fp">${s.fingerprint}</code></div>`}
      ${st === 'changed' && s.pinned && html`<div class="small">Trusted before: <code class="fp">${s.pinned}</code></div>`}
      ${s.trust === 'authority' && html`<div class="muted small">Certificate vouched for by your authority</div>`}
      ${error && html`<div class="field-error small" role="alert">${error}</div>`}
    </td>
    <td class="fleet-version">${s.version || '—'}</td>
    <td class="fleet-adapters">${sum ? (sum.adapters.length ? sum.adapters.map((a) => html`<div>${a.count} × ${a.kind}</div>`) : html`<span class="muted">None</span>`) : '—'}</td>
    <td class="fleet-attention">${sum ? html`<${Attention} s=${sum} />` : '—'}</td>
    <td class=${'fleet-temp temp ' + (sum && sum.hottest ? sum.hottest.kind : '')}>
      ${sum && sum.hottest
        ? html`${formatTemp(sum.hottest.Temperature)}${sum.hottest.TempThreshUpper !== undefined || sum.hottest.TempThreshWarn !== undefined
            ? html`<span class="muted small"> of ${formatTemp(sum.hottest.TempThreshUpper ?? sum.hottest.TempThreshWarn)}</span>` : ''}
            <div class="muted small">${sum.hottest.where}</div>`
        : '—'}
    </td>
    <td class="fleet-read small">${timeText(s.readAt)}</td>
    <td class="fleet-actions">
      ${(st === 'untrusted' || st === 'changed') && inRunner &&
      html`<button class="small" data-trust=${h.key} onClick=${() => act(() => store.trust(h.key))}>${st === 'changed' ? 'Trust the new certificate' : 'Trust this certificate'}</button>`}
      ${!signedIn && st !== 'unreachable' && st !== 'untrusted' && st !== 'changed' && st !== 'reading' &&
      html`<button class="small" data-signin=${h.key} onClick=${() => onSignIn([h.key])}>Sign in</button>`}
      ${signedIn && html`<button class="small secondary" data-signout=${h.key} onClick=${() => act(() => store.signOut(h.key))}>Sign out</button>`}
      <button class="small secondary" data-rename=${h.key} onClick=${startRename} aria-label=${`Rename ${label}`}>Rename</button>
      <button class="small secondary" data-remove=${h.key} onClick=${() => act(() => store.remove(h.key))} aria-label=${`Remove ${label} from the list`}>Remove</button>
    </td>
  </tr>`;
}

// ---- sign in to many hosts ---------------------------------------------------------------------

function SignInForm({ store, keys, onClose }) {
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [keep, setKeep] = useState(false);
  const [busy, setBusy] = useState(false);
  const [results, setResults] = useState(null);
  const submit = async (ev) => {
    ev.preventDefault();
    setBusy(true);
    const r = await store.signInAll(keys, user, password, keep);
    setPassword('');
    setResults(r);
    setBusy(false);
  };
  const accepted = results ? results.filter((r) => r.ok).length : 0;
  return html`<section class="panel" id="fleet-signin" aria-labelledby="fleet-signin-title">
    <h2 id="fleet-signin-title">${keys.length === 1 ? `Sign in to ${keys[0]}` : `Sign in to ${keys.length} hosts`}</h2>
    ${keys.length > 1 && html`<p class="muted">One user and password for every host listed that is not signed in yet; each host checks them itself.</p>`}
    <form onSubmit=${submit} class="signin-form">
      <label class="inline">User <input id="fleet-user" value=${user} onInput=${(e) => setUser(e.target.value)} autocomplete="username" required /></label>
      <label class="inline">Password <input id="fleet-password" type="password" value=${password} onInput=${(e) => setPassword(e.target.value)} autocomplete="current-password" required /></label>
      ${inRunner && html`<label class="inline check"><input type="checkbox" id="fleet-keep" checked=${keep} onChange=${(e) => setKeep(e.target.checked)} /> Keep the logins in the secret store</label>`}
      <button id="fleet-signin-submit" type="submit" disabled=${busy || !keys.length}>${busy ? 'Signing in…' : 'Sign in'}</button>
      <button class="secondary" type="button" onClick=${onClose}>Close</button>
    </form>
    ${!keys.length && html`<p class="muted">Every host is signed in or cannot be reached.</p>`}
    ${results && html`<div id="fleet-signin-results" role="status">
      <p>${accepted} of ${results.length} host${results.length === 1 ? '' : 's'} accepted the sign-in.</p>
      <ul class="plain">${results.map((r) => html`<li data-signin-result=${r.key} data-accepted=${r.ok ? 'true' : 'false'}>
        <${Badge} kind=${r.ok ? 'ok' : 'bad'}>${r.ok ? 'Accepted' : 'Refused'}<//> <b>${r.key}</b>: ${r.message}</li>`)}</ul>
    </div>`}
  </section>`;
}

// ---- the certificate authority (runner) ---------------------------------------------------------

function AuthorityControl({ store }) {
  const [ca, setCa] = useState(undefined);
  const [msg, setMsg] = useState(null);
  useEffect(() => {
    call('trust', 'authority', {}).then(setCa, (e) => setMsg({ kind: 'error', text: errorText(e) }));
  }, []);
  const set = async (pem) => {
    setMsg(null);
    try {
      const r = await call('trust', 'authority', { pem });
      setCa(r || null);
      setMsg({ kind: 'ok', text: pem ? 'Certificates this authority signed are trusted now for the hosts they name.' : 'The authority is removed; hosts it vouched for need their own trust now.' });
      store.readAll({ fresh: true });
    } catch (e) {
      setMsg({ kind: 'error', text: errorText(e) });
    }
  };
  const choose = async (ev) => {
    const f = ev.target.files[0];
    ev.target.value = '';
    if (!f) return;
    if (f.size > 64 * 1024) {
      setMsg({ kind: 'error', text: 'That file is larger than 64 KiB; choose the PEM file of one CA certificate.' });
      return;
    }
    set(await f.text());
  };
  return html`<details class="panel" id="fleet-ca">
    <summary>Certificate authority${ca ? `: ${ca.subject}` : ca === null ? ': none' : ''}</summary>
    <p class="muted">Hosts whose certificate this authority signed (for their name or address) are trusted without asking. A host you trusted before keeps its own pinned certificate.</p>
    ${ca && html`<p>Now: <b id="fleet-ca-subject">${ca.subject}</b><br /><span class="small">SHA-256 <code class="fp">${ca.fingerprint}</code></span></p>`}
    <div class="row wrap">
      <label class="inline">Authority from a PEM file <input type="file" id="fleet-ca-file" accept=".pem,.crt,.cer" onChange=${choose} /></label>
      ${ca && html`<button class="secondary" id="fleet-ca-remove" onClick=${() => set(null)}>Remove the authority</button>`}
    </div>
    ${msg && html`<${Message} kind=${msg.kind}>${msg.text}<//>`}
  </details>`;
}

// ---- the hosts ----------------------------------------------------------------------------------

function HostsPanel({ store, onOpen }) {
  const [text, setText] = useState('');
  const [filter, setFilter] = useState('');
  const [error, setError] = useState('');
  const [searching, setSearching] = useState(false);
  const [signin, setSignin] = useState(null); // the keys the sign-in form is for
  const [every, setEveryState] = useState(savedPref('fleet.refreshSeconds', 30));
  const [paused, setPausedState] = useState(savedPref('fleet.paused', false));
  const setEvery = (v) => {
    setEveryState(v);
    keepPref('fleet.refreshSeconds', v);
  };
  const setPaused = (v) => {
    setPausedState(v);
    keepPref('fleet.paused', v);
  };
  useEffect(() => {
    if (paused) return undefined;
    const t = setInterval(() => store.readAll(), every * 1000);
    return () => clearInterval(t);
  }, [paused, every, store]);
  const search = async () => {
    setSearching(true);
    setError('');
    try {
      await store.search();
    } catch (e) {
      setError(`The search of the network failed: ${errorText(e)}`);
    } finally {
      setSearching(false);
    }
  };
  const add = (ev) => {
    ev.preventDefault();
    setError('');
    try {
      store.add(text);
      setText('');
    } catch (e) {
      setError(errorText(e));
    }
  };
  const hosts = sortedHosts(store, filter);
  const all = store.list();
  const reading = all.filter((h) => h.busy).length;
  const needSignIn = all.filter((h) => !(h.api && h.api.token) && ['signin', 'refused', 'ok'].includes(stateOf(h))).map((h) => h.key);
  const counts = {};
  for (const h of all) counts[stateOf(h)] = (counts[stateOf(h)] || 0) + 1;
  return html`<div>
    <div class="fleet-tools">
      <form class="row wrap" onSubmit=${add} aria-label="Add a host">
        <label class="inline">Host or address <input id="fleet-add-host" value=${text} onInput=${(e) => setText(e.target.value)} placeholder="srv7 or https://srv7:40501" /></label>
        <button id="fleet-add" type="submit">Add</button>
      </form>
      ${inRunner
        ? html`<button class="secondary" id="fleet-search" onClick=${search} disabled=${searching}>${searching ? 'Searching…' : 'Search the network'}</button>`
        : html`<span class="muted small" id="fleet-search-note">A browser cannot search the network; add hosts by name or address.</span>`}
      <button id="fleet-signin-all" onClick=${() => setSignin(needSignIn)}>Sign in to all</button>
    </div>
    <${Message}>${error}<//>
    ${store.notice && html`<${Message}>${store.notice}<//>`}
    ${signin && html`<${SignInForm} key=${signin.join(',')} store=${store} keys=${signin} onClose=${() => setSignin(null)} />`}
    <div class="fleet-tools">
      <label class="inline">Filter <input id="fleet-filter" type="search" value=${filter} onInput=${(e) => setFilter(e.target.value)} placeholder="name, address or model" /></label>
      <div class="refresh" role="group" aria-label="Automatic update">
        <span class="muted" id="fleet-updated" aria-live="polite">${reading ? `Reading ${reading} host${reading > 1 ? 's' : ''}…` : ''}</span>
        <label class="inline">Every
          <select id="fleet-interval" value=${every} onChange=${(e) => setEvery(Number(e.target.value))}>
            ${FLEET_REFRESH_CHOICES.map((s) => html`<option value=${s}>${s} s</option>`)}
          </select></label>
        <button class="secondary" id="fleet-pause" aria-pressed=${paused ? 'true' : 'false'} onClick=${() => setPaused(!paused)}>${paused ? 'Resume updates' : 'Pause updates'}</button>
        <button class="secondary" id="fleet-refresh" onClick=${() => store.readAll()}>Update now</button>
      </div>
    </div>
    <p class="muted small" id="fleet-counts">${all.length} host${all.length === 1 ? '' : 's'}${Object.entries(counts).filter(([k]) => k !== 'ok').map(([k, n]) => ` · ${n} ${STATE_TEXT[k][0].toLowerCase()}`).join('')}</p>
    ${all.length === 0 && html`<p id="fleet-empty">No host yet. ${inRunner ? 'Search the network or add' : 'Add'} a host by its name or address.</p>`}
    ${all.length > 0 && html`<div class="table-scroll"><table class="grid fleet-table" id="fleet-hosts">
      <caption class="sr-only">Hosts, those that need attention first</caption>
      <thead><tr><th scope="col">Host</th><th scope="col">State</th><th scope="col">Service</th><th scope="col">Adapters</th><th scope="col">Attention</th><th scope="col">Hottest</th><th scope="col">Read</th><th scope="col">Actions</th></tr></thead>
      <tbody>${hosts.map((h) => html`<${HostRow} key=${h.key} store=${store} h=${h} onOpen=${onOpen} onSignIn=${setSignin} />`)}</tbody>
    </table></div>`}
    ${inRunner && html`<${AuthorityControl} store=${store} />`}
  </div>`;
}

// ---- firmware across hosts ---------------------------------------------------------------------

const RESULT_TEXT = { pending: ['Waiting', ''], running: ['Under way', 'warn'], updated: ['Updated', 'ok'], skipped: ['Skipped', ''], failed: ['Failed', 'bad'], stopped: ['Not started', ''], applied: ['Applied', 'ok'] };

// Every adapter model on the hosts read: per host and adapter the running and flash versions.
function modelsOf(store) {
  const models = {};
  for (const h of store.list()) {
    const s = h.status;
    if (!s || s.state !== 'ok' || !s.funcs) continue;
    for (const f of s.funcs) {
      if (!f.ModelName) continue;
      const m = (models[f.ModelName] = models[f.ModelName] || { name: f.ModelName, rows: [], flash: false });
      m.rows.push({ h, f });
      if (f.FlashMgt) m.flash = true;
    }
  }
  for (const m of Object.values(models)) {
    m.newest = m.rows.flatMap((r) => [r.f.FwVersion, r.f.FlashVersion]).filter(Boolean).sort(compareVersions).pop() || '';
    m.hosts = [...new Set(m.rows.map((r) => r.h.key))];
  }
  return Object.values(models).sort((a, b) => a.name.localeCompare(b.name));
}

function VersionsTable({ m }) {
  const id = 'fw-model-' + m.name.replace(/[^A-Za-z0-9]+/g, '-');
  return html`<table class="grid fw-versions" aria-labelledby=${id}>
    <caption id=${id}>${m.name} <span class="muted">(newest: ${m.newest || '—'})</span></caption>
    <thead><tr><th scope="col">Host</th><th scope="col">Adapter</th><th scope="col">Running</th><th scope="col">In flash</th><th scope="col">Compared with the newest</th></tr></thead>
    <tbody>${m.rows.map(({ h, f }) => {
      // Newest: running it; after a reboot: holding it in flash; else it differs.
      const pending = f.FwVersion !== m.newest && f.FlashVersion === m.newest;
      const differs = Boolean(m.newest) && f.FwVersion !== m.newest && !pending;
      return html`<tr data-fw-host=${h.key} data-fw-differs=${differs ? 'true' : 'false'}>
        <th scope="row">${displayName(h)}</th><td>${f.Id}</td><td>${f.FwVersion || '—'}</td><td>${f.FlashVersion || '—'}</td>
        <td>${differs ? html`<${Badge} kind="warn">Differs from ${m.newest}<//>` : pending ? html`<${Badge} kind="warn">Newest after a reboot<//>` : html`<${Badge} kind="ok">Newest<//>`}</td>
      </tr>`;
    })}</tbody>
  </table>`;
}

const hostText = (store, key) => {
  const h = store.hosts.get(key);
  const name = h ? displayName(h) : key;
  return name === key ? key : `${name} (${key})`;
};
const namesOf = (store) => Object.fromEntries(store.list().map((h) => [h.key, displayName(h) !== h.key ? displayName(h) : '']));

function HostPicks({ hosts, picked, setPicked, name }) {
  return html`<fieldset class="host-picks"><legend>Hosts, in the order they are changed</legend>
    ${hosts.length === 0 && html`<p class="muted">No signed-in host has one.</p>`}
    ${hosts.map((h) => html`<label class="inline check"><input type="checkbox" data-pick=${h.key} name=${name} checked=${picked.includes(h.key)}
        onChange=${(e) => setPicked(e.target.checked ? [...picked, h.key] : picked.filter((k) => k !== h.key))} /> ${displayName(h)} <span class="muted small">${h.key}</span></label>`)}
  </fieldset>`;
}

function ResultRows({ rows, attr, order, names = {} }) {
  return html`<ul class="plain rollout-rows">${order.map((key) => {
    const r = rows[key] || { result: 'pending' };
    const [word, kind] = RESULT_TEXT[r.result] || [r.result, ''];
    return html`<li ...${{ [attr]: key }} data-result=${r.result}>
      <div class="row wrap"><b>${names[key] || key}</b>${names[key] ? html` <span class="muted small">${key}</span>` : ''} <${Badge} kind=${kind}>${word}<//>
        ${!(r.result === 'failed' && r.entries && r.entries.length) && html`<span class="rollout-note">${r.note || ''}</span>`}</div>
      ${r.result === 'running' && r.total > 0 && html`<${Progress} value=${(100 * (r.done + (r.sent || 0) / 100)) / r.total} label=${`Progress on ${key}`} />`}
      ${r.result === 'failed' && r.entries && r.entries.length > 0 && html`<${StatusList} entries=${r.entries} />`}
      ${r.result === 'applied' && r.entries && html`<${StatusList} entries=${r.entries.filter((e) => (e.Severity || '').toLowerCase() !== 'info')} />`}
    </li>`;
  })}</ul>`;
}

// A rollout's progress is kept with the fleet, not the tab: it goes on, and shows, after the tab
// or the page changed and came back.
function useRollout(store, name) {
  store.rollouts = store.rollouts || {};
  const r = (store.rollouts[name] = store.rollouts[name] || { rows: {}, order: [], run: null, stop: { current: false } });
  const setter = (k) => (v) => {
    r[k] = typeof v === 'function' ? v(r[k]) : v;
    store.changed();
  };
  return { rows: r.rows, order: r.order, run: r.run, stop: r.stop, setRows: setter('rows'), setOrder: setter('order'), setRun: setter('run') };
}

function FirmwarePanel({ store }) {
  const models = modelsOf(store).filter((m) => m.flash);
  const [model, setModel] = useState('');
  const [file, setFile] = useState(null);
  const [picked, setPicked] = useState([]);
  const { rows, order, run, stop, setRows, setOrder, setRun } = useRollout(store, 'firmware'); // run: { running, version, failedAt, stoppedAt }
  const [error, setError] = useState('');
  const m = models.find((x) => x.name === model) || models[0];
  const candidates = m ? store.list().filter((h) => m.hosts.includes(h.key) && h.api && h.api.token) : [];
  useEffect(() => {
    if (m && m.name !== model) setModel(m.name);
  }, [m && m.name]);
  useEffect(() => {
    setPicked(candidates.map((h) => h.key));
  }, [m && m.name, candidates.length]);
  const start = async (ev) => {
    ev.preventDefault();
    setError('');
    if (!m) return setError('No adapter model that takes firmware updates is known yet.');
    if (!file) return setError('Choose an image file first.');
    const chosen = candidates.filter((h) => picked.includes(h.key));
    if (!chosen.length) return setError('Choose at least one host.');
    stop.current = false;
    setOrder(chosen.map((h) => h.key));
    setRows(Object.fromEntries(chosen.map((h) => [h.key, { result: 'pending' }])));
    setRun({ running: true });
    const report = (key, patch) => setRows((r) => ({ ...r, [key]: { ...(r[key] || {}), ...patch } }));
    try {
      const out = await firmwareRollout({ hosts: chosen.map((h) => ({ key: h.key, api: h.api, sysUrl: h.sysUrl })), model: m.name, file, report, shouldStop: () => stop.current });
      setRun({ running: false, ...out });
    } catch (e) {
      setRun({ running: false });
      setError(errorText(e));
    }
    for (const h of chosen) store.readOne(h.key);
  };
  const done = order.filter((k) => rows[k] && !['pending', 'running'].includes(rows[k].result)).length;
  const current = order.map((k) => rows[k]).find((r) => r && r.result === 'running');
  const whole = order.length ? (100 * (done + (current && current.total ? (current.done + (current.sent || 0) / 100) / current.total : 0))) / order.length : 0;
  return html`<div>
    <h2>Firmware by adapter model</h2>
    ${models.length === 0 && html`<p class="muted">No signed-in host has reported an adapter that takes firmware updates yet.</p>`}
    ${models.map((x) => html`<${VersionsTable} key=${x.name} m=${x} />`)}
    <h2 class="section">Write an image to many hosts</h2>
    <form class="panel rollout-form" onSubmit=${start} aria-label="Firmware rollout">
      <div class="row wrap">
        <label class="inline">Adapter model
          <select id="rollout-model" value=${m ? m.name : ''} onChange=${(e) => setModel(e.target.value)} disabled=${run && run.running}>
            ${models.map((x) => html`<option value=${x.name}>${x.name}</option>`)}
          </select></label>
        <label class="inline">Image file <input type="file" id="rollout-file" onChange=${(e) => setFile(e.target.files[0] || null)} disabled=${run && run.running} /></label>
      </div>
      <${HostPicks} hosts=${candidates} picked=${picked} setPicked=${setPicked} name="rollout-hosts" />
      <p class="muted small">Host by host, one adapter at a time; the rollout stops at the first failure. Adapters that already run or hold the image's version are skipped: the version is known once one write of this image has reported it.</p>
      <div class="row wrap">
        <button id="rollout-start" type="submit" disabled=${!m || (run && run.running)}>Start the rollout</button>
        <button class="secondary" id="rollout-stop" type="button" disabled=${!(run && run.running)} onClick=${() => { stop.current = true; store.changed(); }}>Stop after this host</button>
      </div>
      <${Message}>${error}<//>
    </form>
    ${order.length > 0 && html`<div class="panel" id="rollout-progress-box">
      <${Progress} id="rollout-progress" value=${whole} label="Progress of the whole rollout" />
      <p role="status" id="rollout-state">${run && run.running ? `${done} of ${order.length} hosts done${stop.current ? '; stopping after this host' : ''}.` : `Finished: ${done} of ${order.length} hosts.`}</p>
      <${ResultRows} rows=${rows} attr="data-rollout-host" order=${order} names=${namesOf(store)} />
    </div>`}
    ${run && !run.running && order.length > 0 && html`<div class="panel" id="rollout-summary">
      <h3>Summary</h3>
      ${run.failedAt && html`<${Message}>The rollout stopped at ${hostText(store, run.failedAt)}: ${rows[run.failedAt] && rows[run.failedAt].message}<//>`}
      ${run.stoppedAt && html`<${Message} kind="info">Stopped before ${run.stoppedAt}, as asked.<//>`}
      ${run.version && html`<p>Image version: <b>${run.version}</b>${run.known ? ' (known from an earlier write of this image)' : ''}.</p>`}
      <table class="grid"><thead><tr><th scope="col">Host</th><th scope="col">Result</th><th scope="col">Updated</th><th scope="col">Skipped</th><th scope="col">Reboot needed</th></tr></thead>
        <tbody>${order.map((k) => {
          const r = rows[k] || {};
          return html`<tr data-summary-host=${k}><th scope="row">${displayName(store.hosts.get(k) || { key: k })} <span class="muted small">${k}</span></th><td>${(RESULT_TEXT[r.result] || [r.result])[0]}${r.result === 'failed' ? `: ${r.message}` : ''}</td>
            <td>${r.updated || 0}</td><td>${r.skipped || 0}</td><td>${r.reboot ? 'Yes' : 'No'}</td></tr>`;
        })}</tbody></table>
    </div>`}
  </div>`;
}

function ProfilesPanel({ store }) {
  const signedIn = store.list().filter((h) => h.api && h.api.token && h.status && h.status.state === 'ok');
  const profiles = [];
  for (const h of signedIn) for (const p of h.status.profiles || []) if (!profiles.some((x) => x.Key === p.Key)) profiles.push(p);
  const [profile, setProfile] = useState('');
  const [target, setTarget] = useState('both');
  const [picked, setPicked] = useState([]);
  const { rows, order, run, stop, setRows, setOrder, setRun } = useRollout(store, 'profiles');
  const [error, setError] = useState('');
  const key = profile || (profiles[0] && profiles[0].Key) || '';
  useEffect(() => {
    setPicked(signedIn.map((h) => h.key));
  }, [signedIn.length]);
  const start = async (ev) => {
    ev.preventDefault();
    setError('');
    const chosen = signedIn.filter((h) => picked.includes(h.key));
    if (!key) return setError('No profile is offered by the signed-in hosts.');
    if (!chosen.length) return setError('Choose at least one host.');
    stop.current = false;
    setOrder(chosen.map((h) => h.key));
    setRows(Object.fromEntries(chosen.map((h) => [h.key, { result: 'pending' }])));
    setRun({ running: true });
    const report = (k, patch) => setRows((r) => ({ ...r, [k]: { ...(r[k] || {}), ...patch } }));
    const out = await profileRollout({ hosts: chosen.map((h) => ({ key: h.key, api: h.api, sysUrl: h.sysUrl })), profile: key, target, report, shouldStop: () => stop.current });
    setRun({ running: false, ...out });
    for (const h of chosen) store.readOne(h.key);
  };
  const current = profiles.find((p) => p.Key === key);
  return html`<div>
    <h2>Apply a tuning profile to many hosts</h2>
    <form class="panel" onSubmit=${start} aria-label="Profile rollout">
      <div class="row wrap">
        <label class="inline">Profile
          <select id="profile-name" value=${key} onChange=${(e) => setProfile(e.target.value)}>
            ${profiles.map((p) => html`<option value=${p.Key}>${p.FriendlyName || p.Key}</option>`)}
          </select></label>
        <label class="inline">Apply to
          <select id="profile-target" value=${target} onChange=${(e) => setTarget(e.target.value)}>
            <option value="both">the system and all adapters</option>
            <option value="system">the system</option>
            <option value="adapters">all adapters</option>
          </select></label>
      </div>
      ${current && current.GuiHelp && html`<p class="muted">${current.GuiHelp}</p>`}
      <${HostPicks} hosts=${signedIn} picked=${picked} setPicked=${setPicked} name="profile-hosts" />
      <div class="row wrap">
        <button id="profile-start" type="submit" disabled=${!key || (run && run.running)}>Apply</button>
        <button class="secondary" id="profile-stop" type="button" disabled=${!(run && run.running)} onClick=${() => { stop.current = true; store.changed(); }}>Stop after this host</button>
      </div>
      <${Message}>${error}<//>
    </form>
    ${order.length > 0 && html`<div class="panel" id="profile-results">
      ${run && !run.running && run.failedAt && html`<${Message}>Stopped at ${hostText(store, run.failedAt)}: ${rows[run.failedAt] && rows[run.failedAt].note}<//>`}
      <${ResultRows} rows=${rows} attr="data-profile-host" order=${order} names=${namesOf(store)} />
    </div>`}
  </div>`;
}

// ---- the page ------------------------------------------------------------------------------------

export function FleetPage({ store, onOpen }) {
  useStore(store);
  // The first showing reads the remembered hosts and, in the runner, searches the network.
  useEffect(() => {
    if (store.started) return;
    store.started = true;
    store.loaded.then(() => {
      store.readAll();
      if (inRunner)
        store.search().catch((e) => {
          store.notice = `The search of the network failed: ${errorText(e)}`;
          store.changed();
        });
    });
  }, [store]);
  const [tab, setTab] = useState(savedPref('fleet.tab', 'hosts'));
  const choose = (t) => {
    setTab(t);
    keepPref('fleet.tab', t);
  };
  return html`<div class="fleet-page">
    <header class="top"><span class="brand">Orvane Storage</span><span class="who">All hosts</span></header>
    <main class="fleet-main" id="main">
      <section id="fleet" aria-labelledby="fleet-title">
        <h1 id="fleet-title">All hosts</h1>
        ${!inRunner && html`<p class="msg info" id="fleet-browser-note">In a browser this page cannot show or pin a host's certificate. A host the browser does not trust shows as unreachable: open its address once in the browser to check and accept its certificate. Sign-ins last while the page is open; nothing secret is kept.</p>`}
        <${Tabs} label="Fleet" idPrefix="fleet-tab-" current=${tab} onChange=${choose} tabs=${[['hosts', 'Hosts'], ['firmware', 'Firmware'], ['profiles', 'Tuning profiles']]} />
        ${tab === 'hosts' && html`<${TabPanel} id="hosts" idPrefix="fleet-tab-"><${HostsPanel} store=${store} onOpen=${onOpen} /><//>`}
        ${tab === 'firmware' && html`<${TabPanel} id="firmware" idPrefix="fleet-tab-"><${FirmwarePanel} store=${store} /><//>`}
        ${tab === 'profiles' && html`<${TabPanel} id="profiles" idPrefix="fleet-tab-"><${ProfilesPanel} store=${store} /><//>`}
      </section>
    </main>
  </div>`;
}

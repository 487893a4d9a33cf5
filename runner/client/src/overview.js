// The first screen after sign-in: the host, one card per adapter, and the storage targets and
// multipath path sets summarised by state. Reads again on an interval the user can pause. One
// reading is a bounded set of requests, at most READ_LIMIT in flight at once; a reading still
// under way is given up when the page or the host changes.
import { useEffect, useState, useRef, useCallback } from 'preact/hooks';
import { html, errorText, Message, Light, Badge, StatusList, limiter } from './ui.js';
import { linkState, portRate, pcieLink, formatTemp, versionText, ADAPTER_TYPES, PATH_SET_WORDS } from './labels.js';
import { isAbort } from './api.js';
import { profileText } from './system.js';

export const REFRESH_CHOICES = [5, 15, 30, 60];
// Requests of one reading in flight at once: the service answers adapter requests one after
// another on its native thread, so more in flight only queue there.
export const READ_LIMIT = 4;

const members = (c) => (c && Array.isArray(c.Members) && c.Members.length ? c.Members : (c && (c.Urls || c.Members)) || []);

export function hottest(f) {
  let best = null;
  for (const s of f.TempSensors || []) if (typeof s.Temperature === 'number' && (!best || s.Temperature > best.Temperature)) best = s;
  return best;
}

export function tempKind(s) {
  if (!s) return '';
  if (s.TempState === 'Out of Range' || (s.TempThreshUpper !== undefined && s.Temperature >= s.TempThreshUpper)) return 'bad';
  if (s.TempThreshWarn !== undefined && s.Temperature >= s.TempThreshWarn) return 'warn';
  return 'ok';
}

export const visibleIssues = (rec, hidden) => (rec.DiagIssues || []).filter((i) => !hidden.includes(i.Key));

function AdapterCard({ f, hidden, onOpen }) {
  const link = pcieLink(f);
  const hot = hottest(f);
  const issues = visibleIssues(f, hidden);
  const name = f.ModelName || f.ModelNameShort || `Adapter ${f.Id}`;
  return html`<article class="card adapter" data-adapter=${f.Id} aria-labelledby=${'adapter-' + f.Id}>
    <header>
      <h2 id=${'adapter-' + f.Id}><button class="link open-adapter" onClick=${() => onOpen(f.Url)}>${name}</button></h2>
      <span class="muted">${ADAPTER_TYPES[f.AdapterType] || f.Protocol || ''} · ID ${f.Id}</span>
    </header>
    <dl class="facts">
      <div><dt>Firmware</dt><dd title="FwVersion">${f.FwVersion || '—'}${f.FlashVersion && f.FlashVersion !== f.FwVersion ? html` <${Badge} kind="warn" title="FlashVersion">${f.FlashVersion} after reboot<//>` : ''}</dd></div>
      <div><dt>PCIe link</dt><dd class="pcie-link" title="PciCurrLinkWidth / PciMaxLinkWidth, PciCurrLinkSpeed / PciMaxLinkSpeed">
        ${link ? html`${link.width}${link.width && link.speed ? ', ' : ''}${link.speed} ${link.degraded ? html`<${Badge} kind="warn" title=${link.why}>Degraded<//>` : ''}` : '—'}</dd></div>
      <div><dt>Hottest</dt><dd class=${'temp ' + tempKind(hot)} title="TempSensors">${hot ? `${formatTemp(hot.Temperature)} (${hot.Description || 'sensor ' + hot.Id})` : '—'}</dd></div>
      <div><dt>Issues</dt><dd>${issues.length ? html`<${Badge} kind="warn">${issues.length} issue${issues.length > 1 ? 's' : ''}<//>` : html`<${Badge} kind="ok">None<//>`}</dd></div>
    </dl>
    <ul class="ports" aria-label="Ports">
      ${(f.Ports || []).map((p) => {
        const s = linkState(p);
        return html`<li data-port=${p.Id} data-link=${s.light}><${Light} state=${s.light} text=${s.text} /> <b>Port ${p.Id}</b>${' '}
          <span class="muted">${s.text}${portRate(p) ? ' · ' + portRate(p) : ''}</span></li>`;
      })}
      ${!(f.Ports || []).length && html`<li class="muted">No ports reported</li>`}
    </ul>
  </article>`;
}

function StateCounts({ counts, kinds }) {
  const entries = Object.entries(counts);
  if (!entries.length) return html`<span class="muted">none</span>`;
  return entries.map(([k, n]) => html`<${Badge} kind=${kinds[k] || ''}>${n} ${k}<//> `);
}

const TARGET_KINDS = { active: 'ok', present: 'ok', inactive: 'warn', notPresent: 'bad' };
const TARGET_WORDS = { active: 'active', present: 'present', inactive: 'inactive', notPresent: 'not present' };
const PS_KINDS = { online: 'ok', offline: 'bad', degraded: 'warn', changed: 'warn' };

function countTargets(list) {
  const counts = {};
  for (const t of list) {
    const w = TARGET_WORDS[t.StorageState] || 'unknown';
    counts[w] = (counts[w] || 0) + 1;
  }
  return counts;
}

// get(path): a GET of one reading (limited, cancellable). Targets listed with the adapter need
// no request of their own.
async function loadStorage(get, funcs) {
  const withTargets = funcs.filter((f) => f.StorageTargets && f.StorageTargets.Url);
  return Promise.all(
    withTargets.map(async (f) => {
      const url = f.StorageTargets.Url;
      try {
        const list = Array.isArray(f.StorageTargets.Members) && f.StorageTargets.Members.every((t) => t.StorageState !== undefined)
          ? f.StorageTargets.Members
          : members(await get(url));
        return { f, url, counts: countTargets(list), total: list.length };
      } catch (e) {
        if (isAbort(e)) throw e;
        return { f, url, error: errorText(e) };
      }
    }),
  );
}

async function loadMultipath(get, system) {
  if (!system.MpDirectors || !system.MpDirectors.Url) return [];
  const c = await get(system.MpDirectors.Url);
  return Promise.all(
    members(c).map(async (d0) => {
      const d = d0.PathSets ? d0 : await get(d0.Url);
      const counts = {};
      let total = 0;
      if (d.PathSets && d.PathSets.Url) {
        const inline = Array.isArray(d.PathSets.Members) && d.PathSets.Members.every((p) => p.PsStatus !== undefined);
        for (const p of inline ? d.PathSets.Members : members(await get(d.PathSets.Url))) {
          const w = PATH_SET_WORDS[p.PsStatus] || 'unknown';
          counts[w] = (counts[w] || 0) + 1;
          total += 1;
        }
      }
      return { d, counts, total };
    }),
  );
}

// One reading of the overview: the adapters, then their storage targets and the multipath
// directors side by side, every request through one limiter and one signal.
export async function readOverview(api, system, signal, limit = READ_LIMIT) {
  const run = limiter(limit);
  const get = (path) => run(() => api.get(path, { signal }));
  const funcs = members(await get(system.Url + '/PcieFunctions'));
  const [storage, mp] = await Promise.all([
    loadStorage(get, funcs),
    loadMultipath(get, system).catch((e) => {
      if (isAbort(e)) throw e;
      return { error: errorText(e) };
    }),
  ]);
  return { funcs, storage, mp };
}

export function Overview({ api, system, hidden, onOpen, onReloadSystem, onAdapters, refreshSeconds, setRefreshSeconds, paused, setPaused, serviceVersion }) {
  const [funcs, setFuncs] = useState(null);
  const [storage, setStorage] = useState(null);
  const [mp, setMp] = useState(null);
  const [error, setError] = useState('');
  const [updated, setUpdated] = useState(null);
  const [loading, setLoading] = useState(false);
  const reading = useRef(null); // the AbortController of the reading under way
  const systemRef = useRef(system);
  systemRef.current = system;
  const load = useCallback(async () => {
    if (reading.current) return; // one reading at a time
    const ctl = new AbortController();
    reading.current = ctl;
    setLoading(true);
    const t0 = performance.now();
    try {
      const r = await readOverview(api, systemRef.current, ctl.signal);
      setFuncs(r.funcs);
      onAdapters && onAdapters(r.funcs);
      setStorage(r.storage);
      setMp(r.mp);
      setError('');
      setUpdated(new Date());
      if (window.orvanesClient) window.orvanesClient.lastReadMs = performance.now() - t0;
    } catch (e) {
      if (!ctl.signal.aborted && !isAbort(e)) setError(errorText(e));
    } finally {
      if (reading.current === ctl) {
        reading.current = null;
        setLoading(false);
      }
    }
  }, [api, system.Url]);
  // A new host (or leaving the page) gives up the reading under way.
  useEffect(() => {
    load();
    return () => {
      if (reading.current) reading.current.abort();
      reading.current = null;
    };
  }, [load]);
  useEffect(() => {
    if (paused) return undefined;
    const t = setInterval(() => {
      load();
      onReloadSystem();
    }, refreshSeconds * 1000);
    return () => clearInterval(t);
  }, [paused, refreshSeconds, load]);
  const sysIssues = visibleIssues(system, hidden);
  const prof = profileText(system);
  return html`<section class="overview" aria-labelledby="overview-title">
    <div class="titlebar">
      <h1 id="overview-title">Overview</h1>
      <div class="refresh" role="group" aria-label="Automatic update">
        <span class="muted" id="updated" aria-live="polite">${loading ? 'Reading…' : updated ? `Updated ${updated.toLocaleTimeString()}` : ''}</span>
        <label class="inline">Every
          <select id="refresh-interval" value=${refreshSeconds} onChange=${(e) => setRefreshSeconds(Number(e.target.value))}>
            ${REFRESH_CHOICES.map((s) => html`<option value=${s}>${s} s</option>`)}
          </select></label>
        <button class="secondary" id="refresh-pause" aria-pressed=${paused ? 'true' : 'false'} onClick=${() => setPaused(!paused)}>${paused ? 'Resume updates' : 'Pause updates'}</button>
        <button class="secondary" id="refresh-now" onClick=${() => { load(); onReloadSystem(); }}>Update now</button>
      </div>
    </div>
    <${Message}>${error}<//>
    <article class="card host" aria-labelledby="host-title">
      <h2 id="host-title">${system.Id}</h2>
      <dl class="facts">
        <div><dt>Operating system</dt><dd title="OsName, OsVersion">${[system.OsName, system.OsVersion].filter(Boolean).join(' ') || system.OsType || '—'}</dd></div>
        ${system.CpuType && html`<div><dt>Processors</dt><dd title="CpuType" id="host-cpu">${system.CpuType}</dd></div>`}
        <div><dt>Tuning profile</dt><dd title="ProfileMgt.SavedProfile, ProfileSts">${prof.name} <${Badge} kind=${prof.kind}>${prof.state}<//></dd></div>
        ${(versionText(system.ProdVersion) || serviceVersion) &&
        html`<div><dt>Service</dt><dd title="ProdVersion" id="host-service">${versionText(system.ProdVersion) || serviceVersion}</dd></div>`}
        <div><dt>Issues</dt><dd>${sysIssues.length ? html`<${Badge} kind="warn">${sysIssues.length}<//> ${sysIssues.map((i) => i.Message).join(' ')}` : html`<${Badge} kind="ok">None<//>`}</dd></div>
      </dl>
    </article>
    <h2 class="section">Adapters ${funcs && html`<span class="muted">(${funcs.length})</span>`}</h2>
    ${!funcs && !error && html`<p>Reading the adapters…</p>`}
    <div class="cards" id="adapter-cards">
      ${(funcs || []).map((f) => html`<${AdapterCard} key=${f.Url} f=${f} hidden=${hidden} onOpen=${onOpen} />`)}
    </div>
    <div class="two">
      <article class="card" aria-labelledby="storage-title" id="storage-summary">
        <h2 id="storage-title">Storage targets</h2>
        ${storage === null ? html`<p class="muted">Reading…</p>` : storage.length === 0 ? html`<p class="muted">No storage adapter reports targets.</p>` : html`<ul class="plain">
          ${storage.map((r) => html`<li><button class="link" onClick=${() => onOpen(r.url)}>${r.f.ModelNameShort || r.f.ModelName || r.f.Id}</button>:${' '}
            ${r.error ? html`<span class="field-error">${r.error}</span>` : html`${r.total} target${r.total === 1 ? '' : 's'} <${StateCounts} counts=${r.counts} kinds=${TARGET_KINDS} />`}</li>`)}
        </ul>`}
      </article>
      <article class="card" aria-labelledby="mp-title" id="multipath-summary">
        <h2 id="mp-title">Multipath</h2>
        ${mp === null ? html`<p class="muted">Reading…</p>` : mp.error ? html`<${StatusList} entries=${[{ Message: mp.error }]} />` : mp.length === 0 ? html`<p class="muted">No multipath director.</p>` : html`<ul class="plain">
          ${mp.map((r) => html`<li><button class="link" onClick=${() => onOpen(r.d.Url)}>${r.d.ModelName || 'Director'} ${r.d.Id}</button>:${' '}
            ${r.total} path set${r.total === 1 ? '' : 's'} <${StateCounts} counts=${r.counts} kinds=${PS_KINDS} /></li>`)}
        </ul>`}
      </article>
    </div>
  </section>`;
}

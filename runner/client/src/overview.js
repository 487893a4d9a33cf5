// The first screen after sign-in: the host, one card per adapter, and the storage targets and
// multipath path sets summarised by state. Reads again on an interval the user can pause.
import { useEffect, useState, useRef, useCallback } from 'preact/hooks';
import { html, errorText, Message, Light, Badge, StatusList } from './ui.js';
import { linkState, portRate, pcieLink, formatTemp, ADAPTER_TYPES } from './labels.js';
import { profileText } from './system.js';

export const REFRESH_CHOICES = [5, 15, 30, 60];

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
const PS_WORDS = { 0: 'online', 1: 'offline', 2: 'degraded', 3: 'changed' };

async function loadStorage(api, funcs) {
  const rows = [];
  for (const f of funcs) {
    if (!f.StorageTargets || !f.StorageTargets.Url) continue;
    try {
      const c = await api.get(f.StorageTargets.Url);
      const counts = {};
      for (const t of members(c)) {
        const w = TARGET_WORDS[t.StorageState] || 'unknown';
        counts[w] = (counts[w] || 0) + 1;
      }
      rows.push({ f, url: f.StorageTargets.Url, counts, total: members(c).length });
    } catch (e) {
      rows.push({ f, url: f.StorageTargets.Url, error: errorText(e) });
    }
  }
  return rows;
}

async function loadMultipath(api, system) {
  if (!system.MpDirectors || !system.MpDirectors.Url) return [];
  const c = await api.get(system.MpDirectors.Url);
  const rows = [];
  for (const d0 of members(c)) {
    const d = d0.PathSets ? d0 : await api.get(d0.Url);
    const counts = {};
    let total = 0;
    if (d.PathSets && d.PathSets.Url) {
      const ps = await api.get(d.PathSets.Url);
      for (const p of members(ps)) {
        const w = PS_WORDS[p.PsStatus] || 'unknown';
        counts[w] = (counts[w] || 0) + 1;
        total += 1;
      }
    }
    rows.push({ d, counts, total });
  }
  return rows;
}

export function Overview({ api, system, hidden, onOpen, onReloadSystem, onAdapters, refreshSeconds, setRefreshSeconds, paused, setPaused }) {
  const [funcs, setFuncs] = useState(null);
  const [storage, setStorage] = useState(null);
  const [mp, setMp] = useState(null);
  const [error, setError] = useState('');
  const [updated, setUpdated] = useState(null);
  const [loading, setLoading] = useState(false);
  const busy = useRef(false);
  const load = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setLoading(true);
    try {
      const c = await api.get(system.Url + '/PcieFunctions');
      const list = members(c);
      setFuncs(list);
      onAdapters && onAdapters(list);
      setError('');
      const [s, m] = await Promise.all([loadStorage(api, list), loadMultipath(api, system).catch((e) => ({ error: errorText(e) }))]);
      setStorage(s);
      setMp(m);
      setUpdated(new Date());
    } catch (e) {
      setError(errorText(e));
    } finally {
      busy.current = false;
      setLoading(false);
    }
  }, [api, system.Url]);
  useEffect(() => {
    load();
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
        <div><dt>Processors</dt><dd title="CpuType">${system.CpuType || '—'}</dd></div>
        <div><dt>Tuning profile</dt><dd title="ProfileMgt.SavedProfile, ProfileSts">${prof.name} <${Badge} kind=${prof.kind}>${prof.state}<//></dd></div>
        <div><dt>Service</dt><dd title="ProdVersion">${system.ProdVersion || '—'}</dd></div>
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

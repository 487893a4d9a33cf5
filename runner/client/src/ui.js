// Small pieces shared by the screens: messages, status entries, labelled values, link lights,
// tabs and progress bars.
import { h, createContext } from 'preact';
import { useRef, useEffect, useContext } from 'preact/hooks';
import htm from 'htm';
import { ApiError, isAbort } from './api.js';
import { labelOf, formatValue } from './labels.js';
import { openExternal } from './engine.js';
import { enumOf } from './enums.js';

export const html = htm.bind(h);

// ---- the signed-in user's role -------------------------------------------------------------------

export const ROLE = enumOf('Session', 'Role');
export const ROLES = Object.values(ROLE);
// What a role may do: operate (locate beacon, statistics resets, reports, rescans) and administer
// (settings, firmware, profiles, hidden issue kinds, the audit trail).
export function rightsOf(role) {
  return { role, operate: role === ROLE.Operator || role === ROLE.Administrator, administer: role === ROLE.Administrator };
}
export const RoleContext = createContext(rightsOf(ROLE.Administrator));
export const useRights = () => useContext(RoleContext);

// ---- work started by a screen ------------------------------------------------------------------------

// An effect whose work is given up when the screen goes or its inputs change: work(signal) gets
// an AbortSignal to pass to its requests and to check before it changes state.
export function useAbortable(work, deps) {
  useEffect(() => {
    const ctl = new AbortController();
    const done = work(ctl.signal);
    if (done && done.catch) done.catch((e) => { if (!isAbort(e)) throw e; });
    return () => ctl.abort();
  }, deps);
}

// A gate for asynchronous work: run(fn) starts fn once fewer than `limit` runs are under way.
export function limiter(limit) {
  let active = 0;
  const waiting = [];
  const next = () => {
    if (active >= limit || !waiting.length) return;
    active += 1;
    const { fn, resolve, reject } = waiting.shift();
    Promise.resolve()
      .then(fn)
      .then(resolve, reject)
      .finally(() => {
        active -= 1;
        next();
      });
  };
  return (fn) =>
    new Promise((resolve, reject) => {
      waiting.push({ fn, resolve, reject });
      next();
    });
}

export function errorText(e) {
  return e instanceof ApiError ? e.message : String(e && e.message ? e.message : e);
}

export function Message({ kind = 'error', children, id }) {
  if (!children || (Array.isArray(children) && !children.filter(Boolean).length)) return null;
  return html`<div id=${id} class=${'msg ' + kind} role=${kind === 'error' ? 'alert' : 'status'}>${children}</div>`;
}

export function StatusList({ entries }) {
  if (!entries || !entries.length) return null;
  return html`<ul class="status">
    ${entries.map((s) => {
      const sev = (s.Severity || 'error').toLowerCase();
      return html`<li class=${'sev-' + sev}><div role=${sev === 'error' || sev === 'critical' ? 'alert' : 'status'}>
        <b>${sev === 'info' ? 'Note' : sev === 'warning' ? 'Warning' : 'Error'}:</b> ${s.Message}${s.Id ? html` <span class="muted">(${s.Id})</span>` : ''}
      </div></li>`;
    })}
  </ul>`;
}

// The label of a record member; the raw member name shows on hover.
export const Label = ({ m }) => html`<span title=${m} data-member=${m}>${labelOf(m)}</span>`;

export function Value({ m, v }) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string' && /^(https?:\/\/|mailto:)\S+$/i.test(v))
    return html`<button class="link" onClick=${() => openExternal(v)}>${v}</button>`;
  if (Array.isArray(v) && v.length && v.every((x) => x && typeof x === 'object')) return html`<${RecordTable} rows=${v} />`;
  if (v && typeof v === 'object' && !Array.isArray(v)) return html`<${Props} rec=${v} />`;
  const text = formatValue(m, v);
  return html`<span title=${typeof v === 'string' || typeof v === 'number' ? String(v) : undefined}>${text}</span>`;
}

// A record's plain members as a two-column list of labels and values.
export function Props({ rec, keys, skip = [] }) {
  const entries = (keys ? keys.filter((k) => rec[k] !== undefined).map((k) => [k, rec[k]]) : Object.entries(rec)).filter(
    ([k, v]) => !skip.includes(k) && v !== undefined && v !== null && !(Array.isArray(v) && !v.length),
  );
  if (!entries.length) return null;
  return html`<dl class="props">
    ${entries.map(([k, v]) => html`<div class="prop"><dt><${Label} m=${k} /></dt><dd><${Value} m=${k} v=${v} /></dd></div>`)}
  </dl>`;
}

// A list of similar records (lanes, sensors, log entries) as a table with labelled columns.
export function RecordTable({ rows, caption }) {
  const cols = [];
  for (const r of rows) for (const k of Object.keys(r)) if (!cols.includes(k) && (typeof r[k] !== 'object' || r[k] === null)) cols.push(k);
  if (rows.every((r) => 'Description' in r && 'Value' in r))
    return html`<table class="grid">${caption && html`<caption>${caption}</caption>`}<tbody>${rows.map((r) => html`<tr><th scope="row">${r.Description}</th><td>${r.Value}</td></tr>`)}</tbody></table>`;
  return html`<table class="grid">
    ${caption && html`<caption>${caption}</caption>`}
    <thead><tr>${cols.map((c) => html`<th scope="col"><${Label} m=${c} /></th>`)}</tr></thead>
    <tbody>${rows.map((r) => html`<tr>${cols.map((c) => html`<td><${Value} m=${c} v=${r[c]} /></td>`)}</tr>`)}</tbody>
  </table>`;
}

export function Light({ state, text }) {
  return html`<span class=${'light ' + state} role="img" aria-label=${`Link ${text}`} title=${text}></span>`;
}

export function Badge({ kind = '', children, title }) {
  return html`<span class=${'badge ' + kind} title=${title}>${children}</span>`;
}

export function Progress({ value, label, id }) {
  const known = value !== null && value !== undefined && value >= 0;
  return html`<div class=${'bar' + (known ? '' : ' indeterminate')} id=${id} role="progressbar" aria-label=${label}
      aria-valuemin="0" aria-valuemax="100" aria-valuenow=${known ? Math.round(value) : undefined}>
    <div style=${known ? `width:${Math.max(0, Math.min(100, value))}%` : ''}></div>
  </div>`;
}

// Tabs as the ARIA pattern has them: arrow keys move between tabs, one tab in the tab order.
// idPrefix: ids of the tabs are idPrefix + key (default "tab-"), of their panels "panel-" + key.
export function Tabs({ tabs, current, onChange, label, idPrefix = 'tab-' }) {
  const refs = useRef({});
  const keys = tabs.map((t) => t[0]);
  const move = (ev) => {
    const i = keys.indexOf(current);
    let j = null;
    if (ev.key === 'ArrowRight') j = (i + 1) % keys.length;
    else if (ev.key === 'ArrowLeft') j = (i - 1 + keys.length) % keys.length;
    else if (ev.key === 'Home') j = 0;
    else if (ev.key === 'End') j = keys.length - 1;
    if (j === null) return;
    ev.preventDefault();
    onChange(keys[j]);
    refs.current[keys[j]]?.focus();
  };
  return html`<div class="tabs" role="tablist" aria-label=${label} onKeyDown=${move}>
    ${tabs.map(
      ([k, text]) => html`<button role="tab" id=${idPrefix + k} class="tab" aria-selected=${k === current ? 'true' : 'false'}
          aria-controls=${'panel-' + k} tabIndex=${k === current ? 0 : -1} ref=${(el) => (refs.current[k] = el)}
          onClick=${() => onChange(k)}>${text}</button>`,
    )}
  </div>`;
}

export const TabPanel = ({ id, children, idPrefix = 'tab-' }) =>
  html`<div role="tabpanel" id=${'panel-' + id} aria-labelledby=${idPrefix + id} class="tabpanel">${children}</div>`;

// Preferences of the console (no secrets): kept in the page's local storage when it has one.
export const savedPref = (k, d) => {
  try {
    const v = window.localStorage.getItem('orvanes.' + k);
    return v === null ? d : JSON.parse(v);
  } catch {
    return d;
  }
};
export const keepPref = (k, v) => {
  try {
    window.localStorage.setItem('orvanes.' + k, JSON.stringify(v));
  } catch {
    /* nothing kept */
  }
};

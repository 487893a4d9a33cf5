// Screens for the other resources of a service: storage targets and logical units, multipath
// directors and path sets (any record of the API, with its actions, links and settings), the
// system report and the hidden issue kinds.
import { useEffect, useState, useRef } from 'preact/hooks';
import { html, errorText, StatusList, Props, RecordTable, Badge, Label, Value, Progress, useAbortable, useRights } from './ui.js';
import { labelOf, formatBytes, PATH_SET_KINDS, PATH_KINDS } from './labels.js';
import { ParamForm, ParamValues } from './params.js';
import { Issues, changeHiddenKinds } from './system.js';
import { runAction, mayRun } from './adapter.js';
import { isAbort, isConflict } from './api.js';

// Members shown by their own panels rather than as plain values or actions.
const SPECIAL = new Set(['SystemReport', 'DiagMgt', 'ProfileMgt', 'ProfileSts', 'DiagIssues', 'Status', 'QueryParams', 'Parameters', 'Url']);
const CMD_LABEL = { start: 'Start', stop: 'Stop', reset: 'Reset', restart: 'Restart', cancel: 'Cancel', update: 'Update', rescan: 'Rescan', save: 'Save', delete: 'Delete', exec: 'Run' };
const ACTION_LABEL = { Rescan: 'Rescan the director', Configuration: 'Configuration', ResetStats: 'Statistics', LocateBeacon: 'Locate beacon' };
const ACTION_HELP = {
  'Rescan:start': 'Looks for path sets again; deleted ones come back unsaved.',
  'Configuration:save': 'Saves the configuration so that it survives a restart.',
  'Configuration:delete': 'Deletes the saved configuration of this path set.',
  'ResetStats:reset': 'Sets the counters back to zero.',
};
const NAME_KEYS = ['Name', 'ModelName', 'Description', 'ProductName', 'FriendlyName', 'HostName', 'Type'];

const isAction = (v) => v && typeof v === 'object' && !Array.isArray(v) && Array.isArray(v.Commands);
const isLink = (v) => v && typeof v === 'object' && !Array.isArray(v) && typeof v.Url === 'string';

export function titleOf(rec) {
  for (const k of NAME_KEYS) if (typeof rec[k] === 'string' && rec[k]) return rec[k];
  if (rec.TargetId !== undefined && rec.LuId !== undefined) return `Target ${rec.TargetId}, LUN ${rec.LuId}`;
  if (rec.Identifier) return rec.Identifier;
  if (rec.Id) return rec.Id;
  return rec.Url ? decodeURIComponent(rec.Url.split('/').pop()) : '';
}

const KINDS = { PcieFunctions: 'Adapter', Ports: 'Port', Phys: 'PHY', Connectors: 'Connector', StorageTargets: 'Storage target', LogicalUnits: 'Logical unit', MpDirectors: 'Multipath director', PathSets: 'Path set', Paths: 'Path', Systems: 'System' };
const PLURAL = { Adapter: 'Adapters', 'Storage target': 'Storage targets', 'Logical unit': 'Logical units', 'Multipath director': 'Multipath directors', 'Path set': 'Path sets' };
export function kindOf(url) {
  const segs = (url || '').split('/');
  for (let i = segs.length - 1; i >= 0; i--) {
    const k = KINDS[segs[i]];
    if (k) return i === segs.length - 1 ? PLURAL[k] || k + 's' : k;
  }
  return 'Resource';
}

function stateBadge(m) {
  if (m.PsStatusStr) return html`<${Badge} kind=${PATH_SET_KINDS[m.PsStatus] || ''}>${m.PsStatusStr}<//>`;
  if (m.StorageState) return html`<${Badge} kind=${{ active: 'ok', present: 'ok', inactive: 'warn', notPresent: 'bad' }[m.StorageState] || ''}>${labelOf(m.StorageState)}<//>`;
  return null;
}

// Saving or deleting a configuration changes the record; the other actions act on the device.
const CONDITIONAL_ACTIONS = new Set(['Configuration']);

function Actions({ api, record, onResult }) {
  const rights = useRights();
  const actions = Object.entries(record).filter(([k, v]) => isAction(v) && !SPECIAL.has(k) && k !== 'FlashMgt' && mayRun(rights, k));
  const [msg, setMsg] = useState(null);
  if (!actions.length) return null;
  const run = async (key, cmd) => {
    if (cmd === 'delete' && !window.confirm(`Delete the saved configuration of ${titleOf(record)}?`)) return;
    setMsg({ kind: 'info', text: `${ACTION_LABEL[key] || labelOf(key)}: ${CMD_LABEL[cmd] || cmd}…` });
    try {
      const answer = await runAction(api, record, key, cmd, { conditional: CONDITIONAL_ACTIONS.has(key) });
      setMsg({ kind: 'ok', text: `${ACTION_LABEL[key] || labelOf(key)}: ${CMD_LABEL[cmd] || cmd} done.`, entries: (answer && answer.Status) || [] });
      onResult(answer);
    } catch (e) {
      if (isConflict(e)) {
        setMsg({ kind: 'error', text: `${ACTION_LABEL[key] || labelOf(key)}: someone else changed this since you read it. The current values are shown now; repeat the action if it still fits.` });
        onResult(null);
        return;
      }
      setMsg({ kind: 'error', text: `${ACTION_LABEL[key] || labelOf(key)}: ${errorText(e)}` });
    }
  };
  return html`<div class="panel actions">
    <h2>Actions</h2>
    ${actions.map(
      ([k, a]) => html`<div class="action" data-action=${k}>
        <span class="action-name" title=${k}>${ACTION_LABEL[k] || labelOf(k)}</span>
        ${a.Commands.filter((c) => c !== 'download' && c !== 'upload').map(
          (c) => html`<button class="small" data-command=${c} title=${ACTION_HELP[`${k}:${c}`]} onClick=${() => run(k, c)}>${CMD_LABEL[c] || c}</button>`,
        )}
      </div>`,
    )}
    ${msg && html`<div class=${'msg ' + msg.kind} role=${msg.kind === 'error' ? 'alert' : 'status'}>${msg.text}</div><${StatusList} entries=${msg.entries} />`}
  </div>`;
}

function Members({ list, hidden, onOpen }) {
  return html`<table class="grid members">
    <thead><tr><th scope="col">Name</th><th scope="col">Kind</th><th scope="col">State</th></tr></thead>
    <tbody>
      ${list.map((m) => {
        const issues = (m.DiagIssues || []).filter((i) => !hidden.includes(i.Key));
        return html`<tr>
          <td><button class="link open" onClick=${() => onOpen(m.Url)}>${titleOf(m)}</button>${m.Id && titleOf(m) !== m.Id ? html` <span class="muted">ID ${m.Id}</span>` : ''}</td>
          <td class="muted">${kindOf(m.Url)}</td>
          <td>${stateBadge(m)} ${issues.length ? html`<${Badge} kind="warn">${issues.length} issue(s)<//>` : !stateBadge(m) && html`<${Badge} kind="ok">OK<//>`}</td>
        </tr>`;
      })}
    </tbody>
  </table>`;
}

// Paths of a path set: state per direction, traffic and end points.
function PathsTable({ paths }) {
  return html`<table class="grid" id="paths-table">
    <thead><tr><th scope="col">Path</th><th scope="col"><${Label} m="StateRdStr" /></th><th scope="col"><${Label} m="StateWrStr" /></th>
      <th scope="col"><${Label} m="BytesRd" /></th><th scope="col"><${Label} m="BytesWr" /></th><th scope="col"><${Label} m="CommandErrors" /></th><th scope="col">Host port</th><th scope="col">Target port</th></tr></thead>
    <tbody>${paths.map((p) => {
      const kind = (s) => PATH_KINDS[s] || '';
      return html`<tr><th scope="row">${p.Id}</th><td><${Badge} kind=${kind(p.StateRd)}>${p.StateRdStr || p.StateRd}<//></td><td><${Badge} kind=${kind(p.StateWr)}>${p.StateWrStr || p.StateWr}<//></td>
        <td title=${p.BytesRd}>${p.BytesRd ? formatBytes(p.BytesRd) : '—'}</td><td title=${p.BytesWr}>${p.BytesWr ? formatBytes(p.BytesWr) : '—'}</td><td>${p.CommandErrors ?? '—'}</td>
        <td>${p.HostEp ? `${p.HostEp.PortAddr || ''} ${p.HostEp.LinkRate ? '· ' + p.HostEp.LinkRate : ''}` : '—'}</td><td>${p.TargetEp ? p.TargetEp.PortAddr || '' : '—'}</td></tr>`;
    })}</tbody>
  </table>`;
}

export function ResourceView({ api, path, system, hidden, onOpen, onSystemChanged }) {
  const [rec, setRec] = useState(null);
  const [error, setError] = useState('');
  const rights = useRights();
  const alive = useRef(null);
  const load = (signal = alive.current) =>
    api.get(path, { signal }).then(
      (r) => { if (!signal || !signal.aborted) { setRec(r); setError(''); } },
      (e) => { if (!isAbort(e) && !(signal && signal.aborted)) setError(errorText(e)); },
    );
  useAbortable((signal) => {
    alive.current = signal;
    return load(signal);
  }, [path]);
  if (error) return html`<div class="msg error" role="alert">${error}</div>`;
  if (!rec) return html`<p>Reading…</p>`;
  const isCollection = Array.isArray(rec.Members) || Array.isArray(rec.Urls);
  const links = [];
  const scalars = {};
  const objects = [];
  const tables = [];
  for (const [k, v] of Object.entries(rec)) {
    if (SPECIAL.has(k) || k === 'Members' || k === 'Urls' || isAction(v) || k === 'Paths') continue;
    if (isLink(v)) links.push([k, v.Members && v.Members.length ? v.Members : v.Urls && v.Urls.length ? v.Urls : [v]]);
    else if (Array.isArray(v) && v.length && v.every(isLink)) links.push([k, v]);
    else if (Array.isArray(v) && v.length && v.every((x) => x && typeof x === 'object')) tables.push([k, v]);
    else if (v !== null && typeof v === 'object' && !Array.isArray(v)) objects.push([k, v]);
    else scalars[k] = v;
  }
  const segs = (rec.Url || '').split('/');
  const up = segs.length > 5 ? segs.slice(0, -1).join('/') : null;
  const saveParams = async (params) => {
    const { answer, record } = await api.change(rec.Url, { ...rec, Parameters: params }, rec);
    setRec(record);
    return answer;
  };
  const reloadParams = async () => {
    const r = await api.get(rec.Url);
    setRec(r);
    return r.Parameters;
  };
  return html`<section class="resource">
    <div class="crumbs">${up && html`<button class="link" onClick=${() => onOpen(up)}>◀ Up</button>`} <span class="muted">${rec.Url}</span></div>
    <h1>${kindOf(rec.Url)}${isCollection ? '' : ': ' + titleOf(rec)}</h1>
    <${StatusList} entries=${rec.Status} />
    ${!isCollection && rec.DiagIssues !== undefined && html`<div class="panel"><h2>Diagnostics</h2><${Issues} api=${api} system=${system} issues=${rec.DiagIssues} hidden=${hidden} onChanged=${onSystemChanged} /></div>`}
    <${Actions} api=${api} record=${rec} onResult=${(r) => (r && r.Url === rec.Url ? setRec(r) : load())} />
    ${isCollection && html`<${Members} list=${rec.Members && rec.Members.length ? rec.Members : rec.Urls || []} hidden=${hidden} onOpen=${onOpen} />`}
    ${!isCollection && Object.keys(scalars).length > 0 && html`<div class="panel"><h2>Details</h2><${Props} rec=${scalars} /></div>`}
    ${Array.isArray(rec.Paths) && html`<div class="panel"><h2>Paths</h2><${PathsTable} paths=${rec.Paths} /></div>`}
    ${Array.isArray(rec.Parameters) && rec.Parameters.length > 0 && html`<div class="panel"><h2>Settings</h2>${rights.administer
      ? html`<${ParamForm} params=${rec.Parameters} save=${saveParams} reload=${reloadParams} idBase="rsrc" title="Settings" />`
      : html`<${ParamValues} params=${rec.Parameters} title="Settings" />`}</div>`}
    ${links.map(
      ([k, list]) => html`<div class="panel"><h2><${Label} m=${k} /></h2><ul class="links">${list.map((l) => html`<li><button class="link open" onClick=${() => onOpen(l.Url)}>${titleOf(l)}</button> <span class="muted">${kindOf(l.Url)}</span> ${stateBadge(l)}</li>`)}</ul></div>`,
    )}
    ${objects.map(([k, v]) => html`<div class="panel"><h2><${Label} m=${k} /></h2><${Value} m=${k} v=${v} /></div>`)}
    ${tables.map(([k, v]) => html`<div class="panel"><h2><${Label} m=${k} /></h2><${RecordTable} rows=${v} /></div>`)}
  </section>`;
}

export function HiddenKinds({ api, system, onChanged }) {
  const mgt = system.DiagMgt;
  const [error, setError] = useState('');
  const rights = useRights();
  if (!mgt) return html`<div class="msg info">This service does not keep diagnostics settings.</div>`;
  const keys = mgt.SavedHiddenKeys || [];
  const unhide = async (key) => {
    try {
      await changeHiddenKinds(api, system, (now) => now.filter((k) => k !== key));
      onChanged();
    } catch (e) {
      setError(isConflict(e) ? 'Someone else changed the hidden kinds since you read them; the current list is shown now.' : errorText(e));
      if (isConflict(e)) onChanged();
    }
  };
  return html`<section class="resource"><h1>Hidden issue kinds</h1>
    <p class="muted">Issues of these kinds are not shown on any screen of this console.</p>
    ${error && html`<div class="msg error" role="alert">${error}</div>`}
    ${keys.length === 0 ? html`<p class="muted">No kind of issue is hidden.</p>` : html`<ul class="links" id="hidden-kinds">${keys.map((k) => html`<li><code>${k}</code> ${rights.administer && html`<button class="small secondary" onClick=${() => unhide(k)} aria-label=${`Show again: ${k}`}>Show again</button>`}</li>`)}</ul>`}
  </section>`;
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

export function ReportPanel({ api, system, onChanged }) {
  const [rep, setRep] = useState(system.SystemReport || null);
  const [error, setError] = useState('');
  const [elapsed, setElapsed] = useState(0);
  const [progress, setProgress] = useState(null);
  const rights = useRights();
  const timer = useRef(null);
  const started = useRef(0);
  const gone = useRef(null); // the panel's signal: aborted when it goes
  const poll = async () => {
    const signal = gone.current;
    try {
      const r = await api.get(rep.Url, { signal });
      if (signal.aborted) return;
      setRep(r);
      setElapsed(Math.round((Date.now() - started.current) / 1000));
      if (r.InProg) timer.current = setTimeout(poll, 1000);
      else onChanged && onChanged();
    } catch (e) {
      if (!isAbort(e) && !signal.aborted) setError(errorText(e));
    }
  };
  useEffect(() => {
    const ctl = new AbortController();
    gone.current = ctl.signal;
    if (rep && rep.InProg) {
      started.current = Date.now();
      timer.current = setTimeout(poll, 1000);
    }
    return () => {
      ctl.abort();
      clearTimeout(timer.current);
    };
  }, []);
  if (!rep) return html`<div class="msg info">This service does not make system reports.</div>`;
  const command = async (cmd) => {
    setError('');
    try {
      const r = await api.post(rep.Url, { ...rep, Command: cmd });
      setRep(r);
      if (cmd === 'start') {
        started.current = Date.now();
        setElapsed(0);
        clearTimeout(timer.current);
        timer.current = setTimeout(poll, 1000);
      }
    } catch (e) {
      setError(errorText(e));
    }
  };
  const download = async () => {
    setError('');
    setProgress({ got: 0, total: 0 });
    try {
      const blob = await api.download(rep.Url, { ...rep, Command: 'download' }, (got, total) => setProgress({ got, total }));
      const name = (rep.FilePath || 'tarvik_report.tgz').split('/').pop();
      saveBlob(blob, name);
      setProgress({ got: blob.size, total: blob.size, done: name });
    } catch (e) {
      setProgress(null);
      setError(errorText(e));
    }
  };
  const cmds = rep.Commands || [];
  const pct = progress && progress.total ? (100 * progress.got) / progress.total : null;
  return html`<section class="resource" id="report">
    <h1>System report</h1>
    <p class="muted">A compressed archive of the computer's diagnostic data, for support.</p>
    <${StatusList} entries=${rep.Status} />
    ${error && html`<div class="msg error" role="alert">${error}</div>`}
    <p id="report-state" role="status">${rep.InProg ? html`<${Badge} kind="warn">Running<//> Making the report… ${elapsed} s` : rep.FilePath ? html`<${Badge} kind="ok">Ready<//> ${rep.FilePath.split('/').pop()}` : html`<${Badge}>None<//> No report yet.`}</p>
    ${rep.InProg && html`<${Progress} value=${null} label="Report under way" />`}
    ${!rights.operate && html`<p class="muted" id="report-role">Making and downloading reports needs the Operator role.</p>`}
    ${rights.operate && html`<div class="row">
      ${cmds.includes('start') && html`<button id="report-start" onClick=${() => command('start')} disabled=${rep.InProg || rep.Enabled === false}>Make a report</button>`}
      ${cmds.includes('cancel') && rep.InProg && html`<button class="secondary" onClick=${() => command('cancel')}>Cancel</button>`}
      ${cmds.includes('download') && rep.FilePath && !rep.InProg && html`<button id="report-download" onClick=${download}>Download</button>`}
    </div>`}
    ${progress &&
    html`<div class="download"><${Progress} value=${pct === null ? (progress.done ? 100 : null) : pct} label="Download of the report" />
      <span id="download-state" role="status">${progress.done ? `Saved ${progress.done} (${formatBytes(progress.got)})` : pct === null ? formatBytes(progress.got) : `${Math.round(pct)} %`}</span></div>`}
  </section>`;
}

// Storage targets hang below the storage adapters: one collection per adapter function.
export function StorageOverview({ api, system, onOpen }) {
  const [funcs, setFuncs] = useState(null);
  const [error, setError] = useState('');
  useAbortable(
    (signal) =>
      api
        .get(system.Url + '/PcieFunctions', { signal })
        .then((c) => !signal.aborted && setFuncs((c.Members || []).filter((f) => f.StorageTargets && f.StorageTargets.Url)))
        .catch((e) => !isAbort(e) && !signal.aborted && setError(errorText(e))),
    [system.Url],
  );
  if (error) return html`<div class="msg error" role="alert">${error}</div>`;
  if (!funcs) return html`<p>Reading…</p>`;
  return html`<section class="resource"><h1>Storage targets</h1>
    ${funcs.length === 0 && html`<p class="muted">No storage adapter reports targets.</p>`}
    <ul class="links">${funcs.map((f) => html`<li><button class="link open" onClick=${() => onOpen(f.StorageTargets.Url)}>Targets of ${titleOf(f)}</button> <span class="muted">ID ${f.Id}</span></li>`)}</ul>
  </section>`;
}


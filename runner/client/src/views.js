// Screens of a signed-in service: any resource of the API shown with its status, diagnostic
// issues, profile state, actions and links; the system report; the hidden issue kinds.
import { h } from 'preact';
import { useEffect, useState, useRef } from 'preact/hooks';
import htm from 'htm';
import { ApiError } from './api.js';
import { openExternal } from './engine.js';

const html = htm.bind(h);

// Members shown by their own panels rather than as plain actions.
const SPECIAL = new Set(['SystemReport', 'DiagMgt', 'ProfileMgt', 'ProfileSts', 'DiagIssues', 'Status', 'QueryParams']);
const CMD_LABEL = { start: 'Start', stop: 'Stop', reset: 'Reset', restart: 'Restart', cancel: 'Cancel', update: 'Update', rescan: 'Rescan', save: 'Save', exec: 'Run' };
const NAME_KEYS = ['Name', 'Model', 'Description', 'ProductName', 'FriendlyName', 'HostName', 'Type'];

const isAction = (v) => v && typeof v === 'object' && !Array.isArray(v) && Array.isArray(v.Commands);
const isLink = (v) => v && typeof v === 'object' && !Array.isArray(v) && typeof v.Url === 'string';

function errorText(e) {
  return e instanceof ApiError ? e.message : String(e && e.message ? e.message : e);
}

function titleOf(rec) {
  for (const k of NAME_KEYS) if (typeof rec[k] === 'string' && rec[k]) return rec[k];
  if (rec.Id) return rec.Id;
  return rec.Url ? decodeURIComponent(rec.Url.split('/').pop()) : '';
}

function kindOf(url) {
  const segs = (url || '').split('/');
  const names = { PcieFunctions: 'PCIe function', Ports: 'Port', Phys: 'Phy', Connectors: 'Connector', StorageTargets: 'Storage target', LogicalUnits: 'Logical unit', MpDirectors: 'Multipath director', PathSets: 'Path set', Systems: 'System' };
  for (let i = segs.length - 1; i >= 0; i--) {
    if (names[segs[i]]) return i === segs.length - 1 ? names[segs[i]] + 's' : names[segs[i]];
  }
  return 'Resource';
}

export function StatusList({ entries }) {
  if (!entries || !entries.length) return null;
  return html`<ul class="status">
    ${entries.map((s) => html`<li class=${'sev-' + (s.Severity || 'error')}><b>${(s.Severity || 'error').toUpperCase()}</b> ${s.Message}${s.Id ? html` <span class="muted">(${s.Id})</span>` : ''}</li>`)}
  </ul>`;
}

function Issues({ issues, hidden, onHide }) {
  const shown = (issues || []).filter((i) => !hidden.includes(i.Key));
  const hiddenCount = (issues || []).length - shown.length;
  if (!shown.length && !hiddenCount) return html`<p class="ok-text">✔ No diagnostic issues.</p>`;
  return html`<div class="issues">
    ${shown.map(
      (i) => html`<div class="issue">
        <span class="badge warn">Issue</span>
        <span class="issue-text">${i.Message}</span>
        <span class="muted"> (${i.Key})</span>
        ${onHide && html`<button class="small secondary hide-kind" onClick=${() => onHide(i.Key)}>Hide this kind</button>`}
      </div>`,
    )}
    ${hiddenCount > 0 && html`<p class="muted">${hiddenCount} issue(s) of hidden kinds not shown.</p>`}
  </div>`;
}

function ProfileState({ sts, saved }) {
  if (!sts) return null;
  let cls = 'ok',
    text = 'Profile settings are in effect';
  if (sts.RebootRequired) {
    cls = 'bad';
    text = 'Reboot required for the profile settings to take effect';
  } else if (sts.IsChanged) {
    cls = 'warn';
    text = 'Settings changed since the profile was applied';
  }
  return html`<div class="profile-state"><span class=${'badge ' + cls}>${cls === 'ok' ? 'OK' : cls === 'warn' ? 'Changed' : 'Reboot'}</span> ${text}${saved ? html` <span class="muted">(profile: ${saved})</span>` : ''}
    <${StatusList} entries=${sts.Status} /></div>`;
}

function ProfileApply({ api, system, mgt, onDone }) {
  const profiles = mgt.Profiles || [];
  const [key, setKey] = useState(mgt.SavedProfile || (profiles[0] && profiles[0].Key) || '');
  const [msg, setMsg] = useState(null);
  const apply = async (target) => {
    setMsg({ kind: 'info', text: 'Applying…' });
    try {
      const body = { ...mgt, NewProfile: key, Command: 'update' };
      await api.post(target === 'system' ? system.Url + '/Profiles' : system.Url + '/PcieFunctions', body);
      setMsg({ kind: 'ok', text: `Profile applied to the ${target === 'system' ? 'system' : 'adapters'}.` });
      onDone && onDone();
    } catch (e) {
      setMsg({ kind: 'error', text: errorText(e) });
    }
  };
  const current = profiles.find((p) => p.Key === key);
  return html`<div class="panel">
    <h3>Tuning profile</h3>
    <select id="profile-select" value=${key} onChange=${(e) => setKey(e.target.value)}>
      ${profiles.map((p) => html`<option value=${p.Key}>${p.FriendlyName || p.Key}</option>`)}
    </select>
    <button id="profile-apply-system" onClick=${() => apply('system')} disabled=${!key}>Apply to system</button>
    <button class="secondary" onClick=${() => apply('adapters')} disabled=${!key}>Apply to adapters</button>
    ${current && current.GuiHelp && html`<p class="muted">${current.GuiHelp}</p>`}
    ${msg && html`<div class=${'msg ' + msg.kind}>${msg.text}</div>`}
  </div>`;
}

function Actions({ api, record, onResult }) {
  const actions = Object.entries(record).filter(([k, v]) => isAction(v) && !SPECIAL.has(k));
  const [msg, setMsg] = useState(null);
  if (!actions.length) return null;
  const run = async (key, action, cmd) => {
    const url = action.Url || record.Url + '/' + key;
    const ownNode = url.endsWith('/' + key);
    const body = ownNode ? { ...record, [key]: { ...action, Command: cmd } } : { ...action, Command: cmd };
    setMsg({ kind: 'info', text: `${key}: ${cmd}…` });
    try {
      const answer = await api.post(url, body);
      setMsg({ kind: 'ok', text: `${key}: ${cmd} done.` });
      onResult(answer);
    } catch (e) {
      setMsg({ kind: 'error', text: `${key}: ${errorText(e)}` });
    }
  };
  return html`<div class="panel actions">
    <h3>Actions</h3>
    ${actions.map(
      ([k, a]) => html`<div class="action" data-action=${k}>
        <span class="action-name">${k}</span>
        ${a.Command && html`<span class="muted">last: ${a.Command}</span>`}
        ${a.Commands.filter((c) => c !== 'download' && c !== 'upload').map(
          (c) => html`<button class="small" data-command=${c} onClick=${() => run(k, a, c)}>${CMD_LABEL[c] || c}</button>`,
        )}
      </div>`,
    )}
    ${msg && html`<div class=${'msg ' + msg.kind} role="status">${msg.text}</div>`}
  </div>`;
}

function Value({ v }) {
  if (typeof v === 'boolean') return v ? 'yes' : 'no';
  if (v === null || v === undefined) return '';
  // Web and mail addresses in a record open in the user's own programs.
  if (typeof v === 'string' && /^(https?:\/\/|mailto:)\S+$/i.test(v))
    return html`<button class="link" onClick=${() => openExternal(v)}>${v}</button>`;
  if (typeof v === 'object') return html`<details><summary>${Array.isArray(v) ? `${v.length} entries` : 'details'}</summary><pre>${JSON.stringify(v, null, 1)}</pre></details>`;
  return String(v);
}

function Members({ list, hidden, onOpen }) {
  return html`<table class="members">
    <thead><tr><th>Name</th><th>Kind</th><th>State</th></tr></thead>
    <tbody>
      ${list.map((m) => {
        const issues = (m.DiagIssues || []).filter((i) => !hidden.includes(i.Key));
        return html`<tr>
          <td><button class="link open" onClick=${() => onOpen(m.Url)}>${titleOf(m)}</button></td>
          <td class="muted">${kindOf(m.Url)}</td>
          <td>${issues.length ? html`<span class="badge warn">${issues.length} issue(s)</span>` : html`<span class="badge ok">OK</span>`}</td>
        </tr>`;
      })}
    </tbody>
  </table>`;
}

export async function hideKind(api, system, key) {
  const mgt = system.DiagMgt;
  if (!mgt) throw new ApiError('This service does not keep diagnostics settings.', 0);
  const keys = [...new Set([...(mgt.SavedHiddenKeys || []), key])];
  return api.post(mgt.Url, { ...mgt, NewHiddenKeys: keys, Command: 'update' });
}

export function ResourceView({ api, path, system, hidden, onOpen, onSystemChanged }) {
  const [rec, setRec] = useState(null);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const load = () =>
    api
      .get(path)
      .then((r) => {
        setRec(r);
        setError('');
      })
      .catch((e) => setError(errorText(e)));
  useEffect(() => {
    load();
  }, [path]);
  const onHide = async (key) => {
    try {
      await hideKind(api, system, key);
      setNote(`Issues of the kind ${key} are hidden now.`);
      onSystemChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };
  if (error) return html`<div class="msg error" role="alert">${error}</div>`;
  if (!rec) return html`<p>Loading…</p>`;
  const isCollection = Array.isArray(rec.Members) || Array.isArray(rec.Urls);
  const links = [];
  const scalars = [];
  const others = [];
  for (const [k, v] of Object.entries(rec)) {
    if (SPECIAL.has(k) || k === 'Url' || k === 'Members' || k === 'Urls' || isAction(v)) continue;
    if (isLink(v)) links.push([k, [v]]);
    else if (Array.isArray(v) && v.length && v.every(isLink)) links.push([k, v]);
    else if (v !== null && typeof v === 'object') others.push([k, v]);
    else scalars.push([k, v]);
  }
  const up = rec.Url && rec.Url.split('/').length > 5 ? rec.Url.split('/').slice(0, -1).join('/') : null;
  return html`<section class="resource">
    <div class="crumbs">${up && html`<button class="link" onClick=${() => onOpen(up)}>◀ Up</button>`} <span class="muted">${rec.Url}</span></div>
    <h1>${kindOf(rec.Url)}${isCollection ? '' : ': ' + titleOf(rec)}</h1>
    <${StatusList} entries=${rec.Status} />
    ${note && html`<div class="msg ok" role="status">${note}</div>`}
    ${!isCollection && html`<div class="panel"><h3>Diagnostics</h3><${Issues} issues=${rec.DiagIssues} hidden=${hidden} onHide=${onHide} /></div>`}
    ${rec.ProfileSts && html`<div class="panel"><h3>Profile status</h3><${ProfileState} sts=${rec.ProfileSts} saved=${rec.ProfileMgt && rec.ProfileMgt.SavedProfile} /></div>`}
    ${rec.ProfileMgt && html`<${ProfileApply} api=${api} system=${system} mgt=${rec.ProfileMgt} onDone=${() => { load(); onSystemChanged(); }} />`}
    <${Actions} api=${api} record=${rec} onResult=${(r) => (r && r.Url === rec.Url ? setRec(r) : load())} />
    ${isCollection && html`<${Members} list=${rec.Members && rec.Members.length ? rec.Members : rec.Urls || []} hidden=${hidden} onOpen=${onOpen} />`}
    ${links.map(
      ([k, list]) => html`<div class="panel"><h3>${k}</h3><ul class="links">${list.map((l) => html`<li><button class="link open" onClick=${() => onOpen(l.Url)}>${titleOf(l)}</button> <span class="muted">${kindOf(l.Url)}</span></li>`)}</ul></div>`,
    )}
    ${scalars.length > 0 &&
    html`<table class="props"><tbody>${scalars.map(([k, v]) => html`<tr><th>${k}</th><td><${Value} v=${v} /></td></tr>`)}</tbody></table>`}
    ${others.map(([k, v]) => html`<div class="panel"><h3>${k}</h3><${Value} v=${v} /></div>`)}
  </section>`;
}

export function HiddenKinds({ api, system, onChanged }) {
  const mgt = system.DiagMgt;
  const [error, setError] = useState('');
  if (!mgt) return html`<div class="msg info">This service does not keep diagnostics settings.</div>`;
  const keys = mgt.SavedHiddenKeys || [];
  const unhide = async (key) => {
    try {
      await api.post(mgt.Url, { ...mgt, NewHiddenKeys: keys.filter((k) => k !== key), Command: 'update' });
      onChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return html`<section class="resource"><h1>Hidden issue kinds</h1>
    ${error && html`<div class="msg error" role="alert">${error}</div>`}
    ${keys.length === 0 ? html`<p class="muted">No kind of issue is hidden.</p>` : html`<ul class="links" id="hidden-kinds">${keys.map((k) => html`<li><code>${k}</code> <button class="small secondary" onClick=${() => unhide(k)}>Show again</button></li>`)}</ul>`}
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
  const timer = useRef(null);
  const started = useRef(0);
  const poll = async () => {
    try {
      const r = await api.get(rep.Url);
      setRep(r);
      setElapsed(Math.round((Date.now() - started.current) / 1000));
      if (r.InProg) timer.current = setTimeout(poll, 1000);
      else onChanged && onChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => {
    if (rep && rep.InProg) {
      started.current = Date.now();
      timer.current = setTimeout(poll, 1000);
    }
    return () => clearTimeout(timer.current);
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
  const pct = progress && progress.total ? Math.round((100 * progress.got) / progress.total) : null;
  return html`<section class="resource" id="report">
    <h1>System report</h1>
    <${StatusList} entries=${rep.Status} />
    ${error && html`<div class="msg error" role="alert">${error}</div>`}
    <p id="report-state">${rep.InProg ? html`<span class="badge warn">Running</span> Generating the report… ${elapsed} s` : rep.FilePath ? html`<span class="badge ok">Ready</span> ${rep.FilePath.split('/').pop()}` : html`<span class="badge">None</span> No report yet.`}</p>
    ${rep.InProg && html`<div class="bar indeterminate"><div></div></div>`}
    <div class="row">
      ${cmds.includes('start') && html`<button id="report-start" onClick=${() => command('start')} disabled=${rep.InProg || rep.Enabled === false}>Make a report</button>`}
      ${cmds.includes('cancel') && rep.InProg && html`<button class="secondary" onClick=${() => command('cancel')}>Cancel</button>`}
      ${cmds.includes('download') && rep.FilePath && !rep.InProg && html`<button id="report-download" onClick=${download}>Download</button>`}
    </div>
    ${progress &&
    html`<div class="download"><div class="bar"><div style=${`width:${pct === null ? 100 : pct}%`}></div></div>
      <span id="download-state">${progress.done ? `Saved ${progress.done} (${progress.got} bytes)` : pct === null ? `${progress.got} bytes` : `${pct}%`}</span></div>`}
  </section>`;
}

// Storage targets hang below the storage adapters: one collection per adapter function.
export function StorageOverview({ api, system, onOpen }) {
  const [funcs, setFuncs] = useState(null);
  const [error, setError] = useState('');
  useEffect(() => {
    api
      .get(system.Url + '/PcieFunctions')
      .then((c) => setFuncs((c.Members || []).filter((f) => f.StorageTargets && f.StorageTargets.Url)))
      .catch((e) => setError(errorText(e)));
  }, [system.Url]);
  if (error) return html`<div class="msg error" role="alert">${error}</div>`;
  if (!funcs) return html`<p>Loading…</p>`;
  return html`<section class="resource"><h1>Storage targets</h1>
    ${funcs.length === 0 && html`<p class="muted">No storage adapter reports targets.</p>`}
    <ul class="links">${funcs.map((f) => html`<li><button class="link open" onClick=${() => onOpen(f.StorageTargets.Url)}>Targets of ${titleOf(f)}</button> <span class="muted">${f.StorageTargets.Url}</span></li>`)}</ul>
  </section>`;
}

// The computer system: its facts, its diagnostic issues (a kind can be hidden), its tuning
// profile, applied to the system or to all adapters, and the recent changes made through the
// service (its audit trail).
import { useState } from 'preact/hooks';
import { html, errorText, Message, StatusList, Props, Badge, useRights, useAbortable } from './ui.js';
import { ApiError, tagOf, isAbort } from './api.js';
import { wordsByValue } from './enums.js';

export function profileText(rec) {
  const mgt = rec.ProfileMgt;
  const sts = rec.ProfileSts;
  const saved = mgt && mgt.SavedProfile;
  const prof = saved && (mgt.Profiles || []).find((p) => p.Key === saved);
  const name = prof ? prof.FriendlyName || prof.Key : saved || 'None saved';
  if (!sts) return { name, state: 'Unknown', kind: '', text: '' };
  if (!saved && !sts.RebootRequired && !sts.IsChanged) return { name, state: 'Not compared', kind: '', text: 'No profile has been applied and saved.' };
  if (sts.RebootRequired) return { name, state: 'Reboot required', kind: 'bad', text: 'A reboot is required for the profile settings to take effect.' };
  if (sts.IsChanged) return { name, state: 'Changed', kind: 'warn', text: 'Settings changed since the profile was applied.' };
  return { name, state: 'In effect', kind: 'ok', text: 'The profile settings are in effect.' };
}

// Changes the set of hidden issue kinds: reads the system as it is now (its other members change
// all the time), changes the set it holds and sends that with the reading's tag, so that a change
// made by someone else in between is refused rather than undone.
export async function changeHiddenKinds(api, system, change) {
  const now = await api.get(system.Url);
  const mgt = now.DiagMgt;
  if (!mgt) throw new ApiError('This service does not keep diagnostics settings.', 0);
  const keys = change(mgt.SavedHiddenKeys || []);
  return api.post(mgt.Url, { ...mgt, NewHiddenKeys: keys, Command: 'update' }, { ifMatch: tagOf(now) });
}

export const hideKind = (api, system, key) => changeHiddenKinds(api, system, (keys) => [...new Set([...keys, key])]);

// Diagnostic issues of a record; each kind can be hidden from now on.
export function Issues({ api, system, issues, hidden, onChanged }) {
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const rights = useRights();
  const shown = (issues || []).filter((i) => !hidden.includes(i.Key));
  const hiddenCount = (issues || []).length - shown.length;
  const hide = async (key) => {
    setError('');
    try {
      await hideKind(api, system, key);
      setNote(`Issues of the kind ${key} are hidden now.`);
      onChanged && onChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return html`<div class="issues">
    ${!shown.length && html`<p class="ok-text">✔ No diagnostic issues${hiddenCount ? ' shown' : ''}.</p>`}
    ${shown.map(
      (i) => html`<div class="issue">
        <${Badge} kind="warn">Issue<//>
        <span class="issue-text">${i.Message}</span>
        <span class="muted" title="DiagIssues Key"> (${i.Key})</span>
        ${api && rights.administer && html`<button class="small secondary hide-kind" onClick=${() => hide(i.Key)} aria-label=${`Hide this kind: ${i.Key}`}>Hide this kind</button>`}
      </div>`,
    )}
    ${hiddenCount > 0 && html`<p class="muted">${hiddenCount} issue(s) of hidden kinds not shown.</p>`}
    <${Message} kind="ok">${note}<//>
    <${Message}>${error}<//>
  </div>`;
}

export function ProfileApply({ api, system, mgt, onDone }) {
  const profiles = mgt.Profiles || [];
  const [key, setKey] = useState(mgt.SavedProfile || (profiles[0] && profiles[0].Key) || '');
  const [msg, setMsg] = useState(null);
  const [entries, setEntries] = useState([]);
  const apply = async (target, command = 'update') => {
    setMsg({ kind: 'info', text: 'Applying…' });
    setEntries([]);
    try {
      // Applying to the system changes the system record, applying to all adapters their
      // collection: the record as it is now goes with its tag (its other members change all the
      // time), so only a change made in between is refused.
      const url = target === 'system' ? system.Url + '/Profiles' : system.Url + '/PcieFunctions';
      const basis = await api.get(target === 'system' ? system.Url : system.Url + '/PcieFunctions');
      const now = target === 'system' ? basis.ProfileMgt || mgt : mgt;
      const r = await api.post(url, { ...now, NewProfile: key, Command: command }, { ifMatch: tagOf(basis) });
      const where = target === 'system' ? 'system' : 'adapters';
      setMsg({ kind: 'ok', text: command === 'reset' ? `Profile applied to the ${where}; no profile is saved now.` : `Profile applied to the ${where}.` });
      setEntries((r && r.Status) || []);
      onDone && onDone();
    } catch (e) {
      setMsg({ kind: 'error', text: e instanceof ApiError && e.status === 412 ? CHANGED_TEXT : errorText(e) });
      if (e instanceof ApiError && e.status === 412) onDone && onDone();
    }
  };
  const current = profiles.find((p) => p.Key === key);
  return html`<div class="panel" id="profile-panel">
    <h2>Tuning profile</h2>
    <div class="row wrap">
      <label class="inline">Profile
        <select id="profile-select" value=${key} onChange=${(e) => setKey(e.target.value)}>
          ${profiles.map((p) => html`<option value=${p.Key}>${p.FriendlyName || p.Key}</option>`)}
        </select></label>
      <button id="profile-apply-system" onClick=${() => apply('system')} disabled=${!key}>Apply to the system</button>
      <button class="secondary" id="profile-apply-adapters" onClick=${() => apply('adapters')} disabled=${!key}>Apply to all adapters</button>
      ${(mgt.Commands || []).includes('reset') && html`<button class="secondary" id="profile-reset" onClick=${() => apply('system', 'reset')}
          title="Applies the profile's settings to the system and forgets the saved profile">Apply without saving</button>`}
    </div>
    ${current && current.GuiHelp && html`<p class="muted">${current.GuiHelp}</p>`}
    ${msg && html`<div class=${'msg ' + msg.kind} role=${msg.kind === 'error' ? 'alert' : 'status'}>${msg.text}</div>`}
    <${StatusList} entries=${entries} />
  </div>`;
}

const CHANGED_TEXT = 'Someone else changed the profile settings since you read them. The current state is shown now; apply again if it still fits.';

const SYSTEM_FACTS = ['Id', 'OsType', 'OsName', 'OsVersion', 'ProdVersion', 'CpuType', 'PerformanceMode', 'HyperThreading'];

const EVENT_TEXT = wordsByValue('AuditEntry', 'Event', { change: 'Change', token: 'Token', signin: 'Sign-in', 'signin-failed': 'Failed sign-in', refused: 'Refused' });
const AUDIT_PAGE = 20;

function changeText(e) {
  const parts = (e.Changes || []).map((c) => `${c.Key}: ${c.Old ?? '—'} → ${c.New ?? '—'}`);
  const fw = e.Firmware;
  if (fw) parts.push(['firmware', fw.File, fw.VersionBefore || fw.VersionAfter ? `${fw.VersionBefore || '?'} → ${fw.VersionAfter || '?'}` : ''].filter(Boolean).join(' '));
  if (e.Profile) parts.push(`profile ${e.Profile}`);
  if (e.Message) parts.push(e.Message);
  return parts.join('; ');
}

// The audit trail, newest first, a page at a time; filtered by user when one is named.
export function RecentChanges({ api, system }) {
  const [entries, setEntries] = useState(null);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState('');
  const [user, setUser] = useState('');
  const [query, setQuery] = useState({ user: '', top: AUDIT_PAGE });
  useAbortable(
    (signal) => {
      const q = new URLSearchParams({ skip: '0', top: String(query.top) });
      if (query.user) q.set('user', query.user);
      return api.get(`${system.Url}/AuditLog?${q}`, { signal }).then(
        (r) => {
          if (signal.aborted) return;
          setEntries(r.Entries || []);
          setTotal(r.Total ?? (r.Entries || []).length);
          setError('');
        },
        (e) => {
          if (isAbort(e) || signal.aborted) return;
          setEntries([]);
          setError(e instanceof ApiError && e.status === 404 ? 'This service keeps no audit trail.' : errorText(e));
        },
      );
    },
    [system.Url, query.user, query.top],
  );
  const filter = (ev) => {
    ev.preventDefault();
    setQuery({ user: user.trim(), top: AUDIT_PAGE });
  };
  return html`<div class="panel" id="recent-changes">
    <h2>Recent changes</h2>
    <form class="row wrap" onSubmit=${filter} aria-label="Filter the recent changes">
      <label class="inline">User <input id="audit-user" value=${user} onInput=${(e) => setUser(e.target.value)} /></label>
      <button type="submit" class="secondary">Show</button>
    </form>
    <${Message}>${error}<//>
    ${entries === null && html`<p class="muted">Reading…</p>`}
    ${entries && !error && entries.length === 0 && html`<p class="muted">No entries.</p>`}
    ${entries && entries.length > 0 && html`<table class="grid" id="audit-table">
      <thead><tr><th scope="col">Time</th><th scope="col">User</th><th scope="col">Event</th><th scope="col">Request</th><th scope="col">Result</th><th scope="col">What changed</th></tr></thead>
      <tbody>${entries.map((e) => html`<tr data-event=${e.Event}>
        <td title=${e.Time}>${e.Time ? new Date(e.Time).toLocaleString() : '—'}</td>
        <td>${e.User || '—'}${e.Role ? html` <span class="muted">(${e.Role})</span>` : ''}${e.Address ? html`<br /><span class="muted">${e.Address}</span>` : ''}</td>
        <td>${EVENT_TEXT[e.Event] || e.Event || '—'}</td>
        <td class="audit-path">${e.Method || ''} ${e.Path || ''}</td>
        <td>${e.Status ?? '—'}</td>
        <td class="audit-change">${changeText(e)}</td>
      </tr>`)}</tbody>
    </table>`}
    ${entries && entries.length < total && html`<button class="secondary" id="audit-more" onClick=${() => setQuery((q) => ({ ...q, top: q.top + AUDIT_PAGE }))}>Show older entries</button>
      <span class="muted"> ${entries.length} of ${total}</span>`}
  </div>`;
}

export function SystemPage({ api, system, hidden, onChanged }) {
  const prof = profileText(system);
  const rights = useRights();
  return html`<section class="resource" aria-labelledby="system-title">
    <h1 id="system-title">System ${system.Id}</h1>
    <${StatusList} entries=${system.Status} />
    <div class="panel"><h2>Facts</h2><${Props} rec=${system} keys=${SYSTEM_FACTS} /></div>
    <div class="panel"><h2>Diagnostics</h2><${Issues} api=${api} system=${system} issues=${system.DiagIssues} hidden=${hidden} onChanged=${onChanged} /></div>
    ${system.ProfileSts &&
    html`<div class="panel profile-state"><h2>Profile state</h2><p>${prof.name} <${Badge} kind=${prof.kind}>${prof.state}<//> ${prof.text}</p><${StatusList} entries=${system.ProfileSts.Status} /></div>`}
    ${system.ProfileMgt && rights.administer && html`<${ProfileApply} api=${api} system=${system} mgt=${system.ProfileMgt} onDone=${onChanged} />`}
    ${rights.administer && html`<${RecentChanges} api=${api} system=${system} />`}
  </section>`;
}

// The computer system: its facts, its diagnostic issues (a kind can be hidden), and its tuning
// profile, applied to the system or to all adapters.
import { useState } from 'preact/hooks';
import { html, errorText, Message, StatusList, Props, Badge } from './ui.js';
import { ApiError } from './api.js';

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

export async function hideKind(api, system, key) {
  const mgt = system.DiagMgt;
  if (!mgt) throw new ApiError('This service does not keep diagnostics settings.', 0);
  const keys = [...new Set([...(mgt.SavedHiddenKeys || []), key])];
  return api.post(mgt.Url, { ...mgt, NewHiddenKeys: keys, Command: 'update' });
}

// Diagnostic issues of a record; each kind can be hidden from now on.
export function Issues({ api, system, issues, hidden, onChanged }) {
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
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
        ${api && html`<button class="small secondary hide-kind" onClick=${() => hide(i.Key)} aria-label=${`Hide issues of the kind ${i.Key}`}>Hide this kind</button>`}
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
      const body = { ...mgt, NewProfile: key, Command: command };
      const r = await api.post(target === 'system' ? system.Url + '/Profiles' : system.Url + '/PcieFunctions', body);
      const where = target === 'system' ? 'system' : 'adapters';
      setMsg({ kind: 'ok', text: command === 'reset' ? `Profile applied to the ${where}; no profile is saved now.` : `Profile applied to the ${where}.` });
      setEntries((r && r.Status) || []);
      onDone && onDone();
    } catch (e) {
      setMsg({ kind: 'error', text: errorText(e) });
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

const SYSTEM_FACTS = ['Id', 'OsType', 'OsName', 'OsVersion', 'ProdVersion', 'CpuType', 'PerformanceMode', 'HyperThreading'];

export function SystemPage({ api, system, hidden, onChanged }) {
  const prof = profileText(system);
  return html`<section class="resource" aria-labelledby="system-title">
    <h1 id="system-title">System ${system.Id}</h1>
    <${StatusList} entries=${system.Status} />
    <div class="panel"><h2>Facts</h2><${Props} rec=${system} keys=${SYSTEM_FACTS} /></div>
    <div class="panel"><h2>Diagnostics</h2><${Issues} api=${api} system=${system} issues=${system.DiagIssues} hidden=${hidden} onChanged=${onChanged} /></div>
    ${system.ProfileSts &&
    html`<div class="panel profile-state"><h2>Profile state</h2><p>${prof.name} <${Badge} kind=${prof.kind}>${prof.state}<//> ${prof.text}</p><${StatusList} entries=${system.ProfileSts.Status} /></div>`}
    ${system.ProfileMgt && html`<${ProfileApply} api=${api} system=${system} mgt=${system.ProfileMgt} onDone=${onChanged} />`}
  </section>`;
}

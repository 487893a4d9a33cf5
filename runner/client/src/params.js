// The edit form of a record's parameters, built from each parameter's own description: its value
// type, limits, choices, whether the running value can change and where the value is saved.
// Changes are sent as the service expects them: "NewDynVal" for the running value and "NewVal" in
// each store for the saved one. The answer's status entries are shown beside the field they name.
import { useState, useEffect, useRef } from 'preact/hooks';
import { html, errorText, Message, StatusList, Badge } from './ui.js';
import { formatParamValue, STORE_NAMES, GROUPS } from './labels.js';
import { ApiError, isConflict } from './api.js';
import { enumOf } from './enums.js';

const VT = enumOf('JsonParam', 'ValType');
const WT = enumOf('JsonParam', 'WidgetType');
const VF = enumOf('JsonParam', 'ValFormat');
const STORES = enumOf('JsonParamStore', 'Id');
const STORE_ORDER = [STORES.localHw, STORES.localSys, STORES.globalSys];

// The store whose saved value is shown: the device's own first, then the system's.
export function preferredStore(p) {
  const stores = p.Stores || [];
  for (const id of STORE_ORDER) {
    const s = stores.find((x) => x.Id === id);
    if (s) return s;
  }
  return null;
}

export const savedValue = (p) => {
  const s = preferredStore(p);
  return s && 'SavedVal' in s ? s.SavedVal : undefined;
};

// What a change of this parameter does: at once, at once and kept, or only after a restart.
export function changeMode(p) {
  const persistent = Array.isArray(p.Stores) && p.Stores.length > 0;
  if (p.Enabled === false) return 'disabled';
  if (p.CurrValChangeable && persistent) return 'now-and-saved';
  if (p.CurrValChangeable) return 'now';
  if (persistent) return 'saved';
  return 'fixed';
}

const MODE_TEXT = {
  'now-and-saved': 'Takes effect at once and is kept.',
  now: 'Takes effect at once; not kept after a restart.',
  saved: 'Saved now; takes effect after the adapter is reloaded or the system reboots.',
  fixed: 'Cannot be changed.',
  disabled: 'Disabled.',
};

function choicesOf(p) {
  if (p.WidgetOptions && typeof p.WidgetOptions === 'object' && Object.keys(p.WidgetOptions).length)
    return Object.entries(p.WidgetOptions).map(([label, value]) => ({ label, value }));
  if ((p.ValType === VT.dword || p.ValType === VT.qword) && p.WidgetType === WT.dropdownButton &&
      Number.isInteger(p.MinVal) && Number.isInteger(p.MaxVal) && p.MaxVal - p.MinVal <= 64) {
    const out = [];
    for (let v = p.MinVal; v <= p.MaxVal; v++) out.push({ label: String(v), value: v });
    return out;
  }
  return null;
}

const currentOf = (p) => (p.CurrVal !== undefined ? p.CurrVal : savedValue(p) !== undefined ? savedValue(p) : p.DefVal);
const asText = (v) => (v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v));

// The typed value of the text in a field, or an error to show beside it.
export function parseValue(p, text, checkLimits = true) {
  const t = String(text).trim();
  if (p.ValType === VT.boolean) {
    if (t === 'true') return { value: true };
    if (t === 'false') return { value: false };
    return { error: 'Choose yes or no.' };
  }
  if (p.ValType === VT.dword || p.ValType === VT.qword) {
    if (!/^-?\d+$/.test(t) && !/^0x[0-9a-f]+$/i.test(t)) return { error: 'Enter a whole number.' };
    const n = Number(t);
    if (!Number.isSafeInteger(n)) return { error: 'The number is too large.' };
    if (checkLimits) {
      const lo = typeof p.MinVal === 'number' ? p.MinVal : null;
      const hi = typeof p.MaxVal === 'number' ? p.MaxVal : null;
      if ((lo !== null && n < lo) || (hi !== null && n > hi))
        return { error: lo !== null && hi !== null ? `Must be from ${lo} to ${hi}.` : lo !== null ? `Must be at least ${lo}.` : `Must be at most ${hi}.` };
      if (p.ValType === VT.dword && (n < 0 || n > 4294967295)) return { error: 'Must be from 0 to 4294967295.' };
    }
    return { value: n };
  }
  if (checkLimits && typeof p.MaxValSize === 'number' && t.length > p.MaxValSize) return { error: `At most ${p.MaxValSize} characters.` };
  return { value: t };
}

// The parameter as it is posted: the new value for the running setting and for every store.
export function changedParam(p, value) {
  const mode = changeMode(p);
  const out = { ...p };
  if (mode === 'now' || mode === 'now-and-saved') out.NewDynVal = value;
  if (mode === 'saved' || mode === 'now-and-saved') out.Stores = p.Stores.map((s) => ({ ...s, NewVal: value }));
  return out;
}

// Status entries of an answer that name a parameter (by its display name or key) go beside it.
function splitEntries(params, entries) {
  const byKey = {};
  const rest = [];
  for (const e of entries || []) {
    const msg = String(e.Message || '');
    const p = params.find((x) => (x.FriendlyName && msg.includes(x.FriendlyName)) || (x.Key && msg.includes(x.Key)));
    if (p) (byKey[p.Key] = byKey[p.Key] || []).push(e);
    else rest.push(e);
  }
  return { byKey, rest };
}

function Field({ p, text, onText, error, entries, idBase, meanwhile }) {
  const mode = changeMode(p);
  const readOnly = mode === 'fixed' || mode === 'disabled';
  const choices = choicesOf(p);
  const id = `${idBase}-${p.Key}`;
  const help = [p.GuiHelp, p.ValHelp].filter(Boolean).join(' ');
  const saved = savedValue(p);
  const differs = saved !== undefined && p.CurrVal !== undefined && saved !== p.CurrVal;
  const limits = typeof p.MinVal === 'number' || typeof p.MaxVal === 'number' ? `${p.MinVal ?? '…'} to ${p.MaxVal ?? '…'}` : '';
  const describedBy = [help && id + '-help', error && id + '-error', id + '-mode'].filter(Boolean).join(' ');
  let input;
  if (p.ValType === VT.boolean) {
    input = html`<select id=${id} value=${text} disabled=${readOnly} aria-invalid=${error ? 'true' : undefined} aria-describedby=${describedBy}
        onChange=${(e) => onText(e.target.value)}>
      <option value="true">${p.ValFormat === VF.trueFalse ? 'True' : 'Yes'}</option>
      <option value="false">${p.ValFormat === VF.trueFalse ? 'False' : 'No'}</option>
    </select>`;
  } else if (choices && p.WidgetType !== WT.dropdownEdit) {
    const known = choices.some((c) => String(c.value) === text);
    input = html`<select id=${id} value=${text} disabled=${readOnly} aria-invalid=${error ? 'true' : undefined} aria-describedby=${describedBy}
        onChange=${(e) => onText(e.target.value)}>
      ${!known && html`<option value=${text}>${text}</option>`}
      ${choices.map((c) => html`<option value=${String(c.value)}>${c.label === String(c.value) ? c.label : `${c.label} (${c.value})`}</option>`)}
    </select>`;
  } else {
    const numeric = p.ValType === VT.dword || p.ValType === VT.qword;
    input = html`<input id=${id} value=${text} readOnly=${readOnly} inputMode=${numeric ? 'numeric' : undefined}
        list=${choices ? id + '-choices' : undefined} aria-invalid=${error ? 'true' : undefined} aria-describedby=${describedBy}
        maxLength=${typeof p.MaxValSize === 'number' && !numeric ? p.MaxValSize : undefined}
        onInput=${(e) => onText(e.target.value)} />
      ${choices && html`<datalist id=${id + '-choices'}>${choices.map((c) => html`<option value=${String(c.value)}>${c.label}</option>`)}</datalist>`}`;
  }
  return html`<div class=${'param' + (error || (entries && entries.length) ? ' has-error' : '')} data-param=${p.Key}>
    <label for=${id} class="param-name" title=${p.Key}>${p.FriendlyName || p.Key}</label>
    <div class="param-input">${input}</div>
    <div class="param-facts">
      <span>Running: <b>${formatParamValue(p, p.CurrVal)}</b></span>
      ${saved !== undefined && html`<span title=${STORE_NAMES[preferredStore(p).Id]}>Saved: <b>${formatParamValue(p, saved)}</b></span>`}
      ${p.DefVal !== undefined && html`<span>Default: ${formatParamValue(p, p.DefVal)}</span>`}
      ${limits && html`<span>Range: ${limits}</span>`}
      ${differs && html`<${Badge} kind="warn">Saved value not yet in effect<//>`}
      ${meanwhile && html`<${Badge} kind="warn" title="Changed by someone else since you read it">Changed meanwhile<//>`}
    </div>
    ${help && html`<div class="param-help muted" id=${id + '-help'}>${help}</div>`}
    <div class="param-mode muted" id=${id + '-mode'}>${MODE_TEXT[mode]}</div>
    ${error && html`<div class="field-error" id=${id + '-error'} role="alert">${error}</div>`}
    <${StatusList} entries=${entries} />
  </div>`;
}

// A record's parameters as values only, for users who may not change them.
export function ParamValues({ params, title = 'Parameters', emptyText }) {
  const list = params || [];
  if (!list.length) return html`<p class="muted">${emptyText || 'No parameters are reported.'}</p>`;
  return html`<table class="grid param-values" aria-label=${title}>
    <thead><tr><th scope="col">Parameter</th><th scope="col">Running</th><th scope="col">Saved</th><th scope="col">Default</th></tr></thead>
    <tbody>${list.map((p) => {
      const saved = savedValue(p);
      return html`<tr data-param=${p.Key}><th scope="row" title=${p.Key}>${p.FriendlyName || p.Key}</th><td>${formatParamValue(p, p.CurrVal)}</td>
        <td>${saved === undefined ? '—' : formatParamValue(p, saved)}</td><td>${p.DefVal === undefined ? '—' : formatParamValue(p, p.DefVal)}</td></tr>`;
    })}</tbody>
  </table>`;
}

export const CONFLICT_TEXT =
  'Someone else changed these settings since you read them. The current values are shown; your edits are kept. Check them and save again.';

// params: the parameters as the record carries them; save(changedParams) posts them and answers
// the record returned by the service (whose parameters then show); reload() reads the record
// again (after the service refused a change made on an older reading). The user's edits survive
// a new reading of the parameters: only the fields not edited take the new values.
export function ParamForm({ params, save, reload, idBase = 'param', title = 'Parameters', emptyText }) {
  const [texts, setTexts] = useState({});
  const [errors, setErrors] = useState({});
  const [answer, setAnswer] = useState({ byKey: {}, rest: [] });
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState('');
  const [fail, setFail] = useState('');
  const [meanwhile, setMeanwhile] = useState({});
  const base = useRef({}); // the value text of each parameter as last read
  const takeAll = useRef(true); // the next reading replaces every field (first reading, after a save)
  const list = params || [];
  const readTexts = () => Object.fromEntries(list.map((p) => [p.Key, asText(currentOf(p))]));
  useEffect(() => {
    const now = readTexts();
    const was = base.current;
    const all = takeAll.current;
    setTexts((t) => (all ? now : Object.fromEntries(Object.entries(now).map(([k, v]) => [k, k in t && t[k] !== was[k] ? t[k] : v]))));
    base.current = now;
    takeAll.current = false;
    setErrors({});
  }, [JSON.stringify(list)]);
  if (!list.length) return html`<p class="muted">${emptyText || 'No parameters are reported.'}</p>`;
  const groups = {};
  for (const p of list) (groups[p.GroupId ?? 0] = groups[p.GroupId ?? 0] || []).push(p);
  const submit = async (ev) => {
    ev.preventDefault();
    setDone('');
    setFail('');
    const check = !(window.orvanesClient && window.orvanesClient.checkForms === false);
    const errs = {};
    const changed = [];
    for (const p of list) {
      const mode = changeMode(p);
      if (mode === 'fixed' || mode === 'disabled') continue;
      const text = texts[p.Key] ?? '';
      if (text === asText(currentOf(p))) continue;
      const r = parseValue(p, text, check);
      if (r.error) errs[p.Key] = r.error;
      else changed.push(changedParam(p, r.value));
    }
    setErrors(errs);
    if (Object.keys(errs).length) {
      setFail('Some values are not valid; nothing was sent.');
      return;
    }
    if (!changed.length) {
      setDone('Nothing changed.');
      return;
    }
    setBusy(true);
    setAnswer({ byKey: {}, rest: [] });
    try {
      const posted = list.map((p) => changed.find((c) => c.Key === p.Key) || p);
      takeAll.current = true; // the answer's values replace every field
      const rec = await save(posted);
      setAnswer(splitEntries(list, rec && rec.Status));
      setMeanwhile({});
      const later = changed.some((c) => changeMode(c) === 'saved');
      setDone(`Saved ${changed.map((c) => c.FriendlyName || c.Key).join(', ')}.${later ? ' Some values take effect after a reload or reboot.' : ''}`);
    } catch (e) {
      takeAll.current = false;
      if (isConflict(e) && reload) {
        // Read again: the current values show, the edits stay, and the next save is made on them.
        const stateOf = (ps) => Object.fromEntries((ps || []).map((p) => [p.Key, JSON.stringify([p.CurrVal, savedValue(p)])]));
        const before = stateOf(list);
        try {
          const now = stateOf(await reload());
          setMeanwhile(Object.fromEntries(Object.keys(now).filter((k) => k in before && now[k] !== before[k]).map((k) => [k, true])));
          setFail(CONFLICT_TEXT);
        } catch (e2) {
          setFail(`${CONFLICT_TEXT} Reading the current values failed: ${errorText(e2)}`);
        }
        return;
      }
      // A refusal of the whole request (no privilege, for one) is shown as the service says it.
      const whole = e instanceof ApiError && (e.status === 403 || e.status === 412);
      const entries = e instanceof ApiError && e.details && e.details.length ? e.details : [{ Message: errorText(e), Severity: 'error' }];
      const split = whole ? { byKey: {}, rest: entries } : splitEntries(list, entries);
      setAnswer(split);
      setFail(split.rest.length ? '' : 'The service refused the change.');
    } finally {
      setBusy(false);
    }
  };
  const reset = () => {
    base.current = readTexts();
    setTexts(base.current);
    setErrors({});
    setAnswer({ byKey: {}, rest: [] });
    setMeanwhile({});
    setDone('');
    setFail('');
  };
  return html`<form class="paramform" id=${idBase + '-form'} onSubmit=${submit} aria-label=${title} noValidate>
    ${Object.entries(groups).map(
      ([g, ps]) => html`<fieldset>
        <legend>${GROUPS[g] || 'Other'}</legend>
        ${ps.map(
          (p) => html`<${Field} p=${p} text=${texts[p.Key] ?? ''} idBase=${idBase} error=${errors[p.Key]} entries=${answer.byKey[p.Key]}
              meanwhile=${meanwhile[p.Key]} onText=${(t) => setTexts((x) => ({ ...x, [p.Key]: t }))} />`,
        )}
      </fieldset>`,
    )}
    <${StatusList} entries=${answer.rest} />
    <${Message} id=${idBase + '-fail'}>${fail}<//>
    <${Message} kind="ok">${done}<//>
    <div class="row">
      <button type="submit" id=${idBase + '-save'} disabled=${busy}>${busy ? 'Saving…' : 'Save changes'}</button>
      <button type="button" class="secondary" onClick=${reset} disabled=${busy}>Undo edits</button>
    </div>
  </form>`;
}

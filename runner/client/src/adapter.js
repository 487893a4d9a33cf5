// One adapter function: a summary, then tabs for its ports (with their settings), phys and
// connectors, parameters, firmware and counter charts.
import { useState, useRef } from 'preact/hooks';
import { html, errorText, Message, StatusList, Props, Light, Badge, Label, Progress, Tabs, TabPanel, useAbortable, useRights } from './ui.js';
import { isAbort, tagOf } from './api.js';
import { labelOf, linkState, portRate, pcieLink, formatTemp, formatValue, formatCount, ADAPTER_TYPES } from './labels.js';
import { ParamForm, ParamValues, savedValue } from './params.js';
import { CounterChart, chartPlan, addSample, counterLabel } from './charts.js';
import { Issues, profileText } from './system.js';
import { hottest, tempKind } from './overview.js';

const SUMMARY_KEYS = ['ModelName', 'AdapterType', 'Protocol', 'SerialNumber', 'DriverName', 'DriverVersion', 'FwVersion', 'FlashVersion',
  'ControllerState', 'NodeAddr', 'PermMacAddr', 'CurrMacAddr', 'InterfaceName', 'OsDevName', 'MfrDeviceId', 'InterruptMode', 'MsiVectors',
  'MsiIoVectors', 'SriovVfCntCurr', 'SriovVfCntMax', 'DiscMethod'];
const PCI_KEYS = ['PciDomain', 'PciBus', 'PciDevice', 'PciFunction', 'PciVenId', 'PciDevId', 'PciSsVenId', 'PciSsDevId', 'PciClassCode', 'PciRevId'];
const PORT_KEYS = ['PortState', 'DiscoveryState', 'LinkRate', 'LinkSpeed', 'MaxHwLinkRate', 'MinHwLinkRate', 'LinkWidth', 'MaxHwLinkWidth',
  'PortType', 'Topology', 'PortAddr', 'NodeAddr', 'SymbolicName', 'NumDevices', 'FcPortId', 'InterfaceName', 'Ipv4Addr', 'Ipv6Addr',
  'InitiatorModeEnabled', 'TargetModeEnabled', 'NpivEnabled', 'ScsiInitiator', 'NvmeInitiator', 'ScsiTarget', 'NvmeTarget'];
const CONN_KEYS = ['Type', 'MgtStatus', 'Vendor', 'Product', 'SerialNumber', 'Revision', 'Compliance', 'Wavelength', 'MfgDate',
  'CableLength', 'BitRate', 'Temperature', 'Voltage', 'InterfaceName'];

// Runs an action of a record: POST to its own address with the record and the chosen command.
// Settings actions (a saved configuration) are changes of the record: sent with its tag.
export async function runAction(api, record, key, cmd, { conditional = false } = {}) {
  const action = record[key];
  const url = action.Url || record.Url + '/' + key;
  const body = url.endsWith('/' + key) ? { ...record, [key]: { ...action, Command: cmd } } : { ...action, Command: cmd };
  return api.post(url, body, { ifMatch: conditional ? tagOf(record) : undefined });
}

// The role an action of a record needs: the operator's actions, or else an administrator's.
const OPERATOR_ACTIONS = new Set(['LocateBeacon', 'ResetStats', 'Rescan']);
export const mayRun = (rights, key) => (OPERATOR_ACTIONS.has(key) ? rights.operate : rights.administer);

const mtuOf = (port) => {
  const p = (port.Parameters || []).find((x) => x.Key === 'interface-mtu');
  return p ? (p.CurrVal !== undefined ? p.CurrVal : savedValue(p)) : undefined;
};

// ---- summary ---------------------------------------------------------------------------------

function Summary({ api, f, system, hidden, onSystemChanged }) {
  const link = pcieLink(f);
  const prof = profileText({ ProfileMgt: system.ProfileMgt, ProfileSts: f.ProfileSts });
  return html`<div class="split">
    <div>
      <div class="panel"><h2>Diagnostics</h2><${Issues} api=${api} system=${system} issues=${f.DiagIssues} hidden=${hidden} onChanged=${onSystemChanged} /></div>
      <div class="panel"><h2>Adapter</h2><${Props} rec=${f} keys=${SUMMARY_KEYS} /></div>
    </div>
    <div>
      <div class="panel" id="pcie-link"><h2>PCIe link</h2>
        ${link ? html`<dl class="props">
          <div class="prop"><dt><${Label} m="PciCurrLinkWidth" /></dt><dd>${link.width || '—'}</dd></div>
          <div class="prop"><dt><${Label} m="PciCurrLinkSpeed" /></dt><dd>${link.speed || '—'}</dd></div>
          ${link.rate && html`<div class="prop"><dt><${Label} m="PciCurrLinkRate" /></dt><dd>${link.rate}</dd></div>`}
          <div class="prop"><dt>State</dt><dd>${link.degraded ? html`<${Badge} kind="warn">Degraded<//> ${link.why}` : html`<${Badge} kind="ok">Full<//>`}</dd></div>
        </dl>` : html`<p class="muted">Not reported.</p>`}
        <h3 class="sub">PCI address and identity</h3>
        <${Props} rec=${f} keys=${PCI_KEYS} />
      </div>
      <div class="panel"><h2>Temperatures</h2>
        ${(f.TempSensors || []).length ? html`<table class="grid"><thead><tr><th>Sensor</th><th>Now</th><th>Warning at</th><th>Upper limit</th><th>State</th></tr></thead><tbody>
          ${f.TempSensors.map((s) => html`<tr><td>${s.Description || 'Sensor ' + s.Id}</td><td class=${'temp ' + tempKind(s)}>${formatTemp(s.Temperature)}</td>
            <td>${formatTemp(s.TempThreshWarn)}</td><td>${formatTemp(s.TempThreshUpper)}</td><td>${s.TempState || ''}</td></tr>`)}
        </tbody></table>` : html`<p class="muted">No temperature sensors reported.</p>`}
      </div>
      ${f.ProfileSts && html`<div class="panel"><h2>Tuning profile</h2><p>${prof.name} <${Badge} kind=${prof.kind}>${prof.state}<//> ${prof.text}</p><${StatusList} entries=${f.ProfileSts.Status} /></div>`}
    </div>
  </div>`;
}

// ---- ports -----------------------------------------------------------------------------------

function PortSettings({ api, url }) {
  const [port, setPort] = useState(null);
  const [error, setError] = useState('');
  const rights = useRights();
  useAbortable(
    (signal) => api.get(url, { signal }).then((r) => !signal.aborted && setPort(r), (e) => !isAbort(e) && !signal.aborted && setError(errorText(e))),
    [url],
  );
  if (error) return html`<${Message}>${error}<//>`;
  if (!port) return html`<p>Reading the port…</p>`;
  const save = async (params) => {
    const { answer, record } = await api.change(port.Url, { ...port, Parameters: params }, port);
    setPort(record);
    return answer;
  };
  const reload = async () => {
    const r = await api.get(port.Url);
    setPort(r);
    return r.Parameters;
  };
  return html`<div class="split port-detail" id=${'port-' + port.Id + '-detail'}>
    <div class="panel"><h2>Port ${port.Id}</h2><${StatusList} entries=${port.Status} /><${Props} rec=${port} keys=${PORT_KEYS} />
      ${(port.NetServices || []).length > 0 && html`<h3>Network services</h3><table class="grid"><thead><tr><th scope="col">Service</th><th scope="col">Enabled</th></tr></thead>
        <tbody>${port.NetServices.map((s) => html`<tr><td>${s.Id}</td><td>${s.CurrVal === undefined ? '—' : s.CurrVal ? 'Yes' : 'No'}</td></tr>`)}</tbody></table>`}</div>
    <div class="panel"><h2>Settings</h2>
      ${rights.administer
        ? html`<${ParamForm} params=${port.Parameters} save=${save} reload=${reload} idBase=${'port' + port.Id} title=${`Settings of port ${port.Id}`}
            emptyText="This port reports no settings that can be changed here." />`
        : html`<${ParamValues} params=${port.Parameters} title=${`Settings of port ${port.Id}`} emptyText="This port reports no settings." />`}</div>
  </div>`;
}

function PortsTab({ api, f }) {
  const [open, setOpen] = useState(null);
  const [read, setRead] = useState(null);
  // Ports found through the operating system come with the adapter as bare links: read each.
  const bare = (f.Ports || []).some((p) => p.PortState === undefined && p.PortStateNum === undefined);
  useAbortable(
    (signal) => bare && Promise.all(f.Ports.map((p) => api.get(p.Url, { signal }).catch(() => p))).then((r) => !signal.aborted && setRead(r)),
    [f.Url, bare],
  );
  const ports = read || f.Ports || [];
  if (!ports.length) return html`<p class="muted">No ports reported.</p>`;
  const phyOf = (p) => (f.Phys || []).find((x) => x.Id === p.Id);
  return html`<div>
    <table class="grid" id="ports-table">
      <thead><tr><th scope="col">Port</th><th scope="col">State</th><th scope="col">Rate</th><th scope="col">MTU</th><th scope="col">Address</th><th scope="col">Error counters</th><th scope="col"><span class="sr-only">Settings</span></th></tr></thead>
      <tbody>
        ${ports.map((p) => {
          const s = linkState(p);
          const phy = phyOf(p);
          const plan = phy && chartPlan(phy);
          const errs = plan ? plan.errors.map((e) => [e, e.split('.').reduce((o, k) => o && o[k], phy[plan.key])]) : [];
          return html`<tr data-port=${p.Id}>
            <th scope="row">Port ${p.Id}${p.InterfaceName ? html` <span class="muted">${p.InterfaceName}</span>` : ''}</th>
            <td><${Light} state=${s.light} text=${s.text} /> ${s.text}</td>
            <td>${portRate(p) || '—'}</td>
            <td class="mtu">${mtuOf(p) !== undefined ? `${mtuOf(p)} bytes` : '—'}</td>
            <td>${p.PortAddr || p.Ipv4Addr || p.PortType || '—'}</td>
            <td class="counters">${errs.length ? errs.map(([k, v]) => html`<span title=${k}>${counterLabel(k)}: ${formatCount(v)}</span>`) : '—'}</td>
            <td><button class="small secondary port-settings" aria-expanded=${open === p.Url ? 'true' : 'false'} onClick=${() => setOpen(open === p.Url ? null : p.Url)}>${open === p.Url ? 'Close' : 'Details and settings'}</button></td>
          </tr>`;
        })}
      </tbody>
    </table>
    ${open && html`<${PortSettings} key=${open} api=${api} url=${open} />`}
  </div>`;
}

// ---- phys and connectors -----------------------------------------------------------------------

function PhysTab({ api, f, onChanged }) {
  const [msg, setMsg] = useState(null);
  const rights = useRights();
  const reset = async (phy) => {
    setMsg({ kind: 'info', text: `Resetting the statistics of PHY ${phy.Id}…` });
    try {
      await runAction(api, phy, 'ResetStats', 'reset');
      setMsg({ kind: 'ok', text: `Statistics of PHY ${phy.Id} reset.` });
      onChanged();
    } catch (e) {
      setMsg({ kind: 'error', text: errorText(e) });
    }
  };
  const phys = f.Phys || [];
  const conns = f.Connectors || [];
  return html`<div>
    <h2>Phys</h2>
    ${msg && html`<div class=${'msg ' + msg.kind} role=${msg.kind === 'error' ? 'alert' : 'status'} id="phy-msg">${msg.text}</div>`}
    ${phys.length ? html`<table class="grid" id="phys-table">
      <thead><tr><th scope="col">PHY</th><th scope="col">State</th><th scope="col">Rate</th><th scope="col">Attached to</th><th scope="col">Statistics</th></tr></thead>
      <tbody>${phys.map((p) => {
        const s = linkState(p);
        const plan = chartPlan(p);
        return html`<tr data-phy=${p.Id}><th scope="row">PHY ${p.Id}</th><td><${Light} state=${s.light} text=${s.text} /> ${s.text}</td>
          <td>${portRate(p) || '—'}</td><td>${p.AttachedPortAddr || '—'}</td>
          <td>${plan ? html`${labelOf(plan.key)}` : '—'} ${p.ResetStats && rights.operate && html`<button class="small secondary" onClick=${() => reset(p)} aria-label=${`Reset the statistics of PHY ${p.Id}`}>Reset</button>`}</td></tr>`;
      })}</tbody></table>` : html`<p class="muted">No phys reported.</p>`}
    <h2>Connectors and modules</h2>
    ${!conns.length && html`<p class="muted">No connectors reported.</p>`}
    <div class="cards wide">
      ${conns.map(
        (c) => html`<article class="card conn" data-connector=${c.Id} aria-label=${`Connector ${c.Name || c.Id}`}>
          <h3>${c.Description || 'Connector'} ${c.Name || c.Id}</h3>
          <${StatusList} entries=${c.Status} />
          <${Props} rec=${c} keys=${CONN_KEYS} />
          ${(c.Channels || []).length > 0 && html`<table class="grid lanes"><caption>Lanes</caption>
            <thead><tr><th scope="col">Lane</th><th scope="col"><${Label} m="RxPower" /></th><th scope="col"><${Label} m="TxPower" /></th><th scope="col"><${Label} m="TxBias" /></th></tr></thead>
            <tbody>${c.Channels.map((ch) => html`<tr><th scope="row">${ch.Id}</th><td>${formatValue('RxPower', ch.RxPower)}</td><td>${formatValue('TxPower', ch.TxPower)}</td><td>${formatValue('TxBias', ch.TxBias)}</td></tr>`)}</tbody>
          </table>`}
          ${c.MlxOpInfo && html`<h4>Link details</h4><${Props} rec=${c.MlxOpInfo} />`}
        </article>`,
      )}
    </div>
  </div>`;
}

// ---- firmware ----------------------------------------------------------------------------------

const flashRunning = new Set(); // functions with an update under way, for the whole client

function FirmwareTab({ api, f, onUpdated }) {
  const [file, setFile] = useState(null);
  const [state, setState] = useState(null); // { phase, sent, total, entries, error }
  const rights = useRights();
  const mgt = f.FlashMgt;
  if (!mgt) return html`<p class="muted">This adapter does not take firmware updates through the service.</p>`;
  const running = flashRunning.has(f.Url);
  const start = async (ev) => {
    ev.preventDefault();
    if (flashRunning.has(f.Url)) {
      setState((s) => ({ ...(s || {}), refused: 'An update of this adapter is already running; wait for its result.' }));
      return;
    }
    if (!file) {
      setState({ phase: 'idle', error: 'Choose an image file first.' });
      return;
    }
    flashRunning.add(f.Url);
    setState({ phase: 'sending', sent: 0, total: file.size });
    const form = new FormData();
    const rec = { ...f, FlashMgt: { ...mgt, Command: 'upload' } };
    form.append('JsonData', new Blob([JSON.stringify(rec)], { type: 'application/json' }), 'JsonData.json');
    form.append('FileData', file, file.name);
    try {
      const answer = await api.upload(
        mgt.Url || f.Url + '/FlashManagement',
        form,
        (sent, total) => setState((s) => (sent < 0 ? { ...s, phase: 'working', sent: s.total } : { ...s, sent, total: total || s.total })),
        { ifMatch: tagOf(f) },
      );
      const after = await api.get(f.Url);
      setState({ phase: 'done', entries: answer.Status || [], version: after.FlashVersion, running: after.FwVersion });
      onUpdated(after);
    } catch (e) {
      setState({ phase: 'failed', entries: e.details && e.details.length ? e.details : [{ Message: errorText(e), Severity: 'error' }] });
    } finally {
      flashRunning.delete(f.Url);
    }
  };
  const pct = state && state.total ? (100 * state.sent) / state.total : 0;
  return html`<div class="panel" id="firmware">
    <h2>Firmware</h2>
    <dl class="props">
      <div class="prop"><dt><${Label} m="FwVersion" /></dt><dd id="fw-running">${f.FwVersion || '—'}</dd></div>
      <div class="prop"><dt><${Label} m="FlashVersion" /></dt><dd id="fw-flash">${f.FlashVersion || '—'}${f.FlashVersion && f.FwVersion && f.FlashVersion !== f.FwVersion ? html` <${Badge} kind="warn">takes effect after a reboot<//>` : ''}</dd></div>
      ${mgt.Format && html`<div class="prop"><dt><span title="FlashMgt.Format">Image format</span></dt><dd>.${mgt.Format}</dd></div>`}
    </dl>
    ${!rights.administer && html`<p class="muted" id="fw-role">Firmware updates need the Administrator role.</p>`}
    ${rights.administer && html`<form onSubmit=${start} class="row wrap" aria-label="Firmware update">
      <label class="inline">${mgt.ImgName || 'Firmware'} image
        <input type="file" id="fw-file" accept=${mgt.Format ? '.' + mgt.Format : undefined} onChange=${(e) => setFile(e.target.files[0] || null)} /></label>
      <button type="submit" id="fw-upload" aria-disabled=${running ? 'true' : undefined}>Update firmware</button>
    </form>`}
    ${state && state.error && html`<${Message}>${state.error}<//>`}
    ${state && state.refused && html`<${Message} id="fw-refused">${state.refused}<//>`}
    ${state && (state.phase === 'sending' || state.phase === 'working') && html`<div id="fw-progress-box">
      <${Progress} id="fw-progress" value=${state.phase === 'working' ? 100 : pct} label="Upload of the firmware image" />
      <p id="fw-state" role="status">${state.phase === 'working' ? 'Image sent; the adapter is being updated…' : `Sending the image: ${Math.round(pct)} %`}</p>
      ${state.phase === 'working' && html`<${Progress} value=${null} label="Update under way" />`}
    </div>`}
    ${state && state.phase === 'done' && html`<div id="fw-result"><${Message} kind="ok">Update done. Firmware in flash: ${state.version || 'not reported'}.<//><${StatusList} entries=${state.entries} /></div>`}
    ${state && state.phase === 'failed' && html`<div id="fw-result"><${Message}>The update failed.<//><${StatusList} entries=${state.entries} /></div>`}
  </div>`;
}

// ---- statistics ----------------------------------------------------------------------------------

export const SAMPLE_CHOICES = [1, 2, 5, 10, 30];

function StatsTab({ api, f }) {
  const phys = (f.Phys || []).filter((p) => chartPlan(p));
  const [every, setEvery] = useState(5);
  const [running, setRunning] = useState(true);
  const [version, setVersion] = useState(0);
  const [error, setError] = useState('');
  const hist = useRef({});
  const latest = useRef({});
  useAbortable((signal) => {
    if (!running || !phys.length) return undefined;
    let timer = null;
    signal.addEventListener('abort', () => clearTimeout(timer));
    const tick = async () => {
      try {
        const recs = await Promise.all(phys.map((p) => api.get(p.Url, { signal })));
        if (signal.aborted) return;
        const t = Date.now() / 1000;
        recs.forEach((r) => {
          const plan = chartPlan(r);
          if (!plan) return;
          const h = (hist.current[r.Url] = hist.current[r.Url] || { t: [], raw: {} });
          addSample(h, r[plan.key], [...plan.errors, ...plan.traffic], t);
          latest.current[r.Url] = r;
        });
        setError('');
        setVersion((v) => v + 1);
      } catch (e) {
        if (isAbort(e) || signal.aborted) return;
        setError(errorText(e));
      }
      if (!signal.aborted) timer = setTimeout(tick, every * 1000);
    };
    return tick();
  }, [running, every, f.Url]);
  if (!phys.length) return html`<p class="muted">This adapter reports no statistics.</p>`;
  return html`<div id="stats">
    <div class="row wrap" role="group" aria-label="Reading of the counters">
      <label class="inline">Read every
        <select id="stats-interval" value=${every} onChange=${(e) => setEvery(Number(e.target.value))}>
          ${SAMPLE_CHOICES.map((s) => html`<option value=${s}>${s} s</option>`)}
        </select></label>
      <button class="secondary" id="stats-pause" aria-pressed=${running ? 'false' : 'true'} onClick=${() => setRunning(!running)}>${running ? 'Pause' : 'Resume'}</button>
    </div>
    <${Message}>${error}<//>
    ${phys.map((p) => {
      const plan = chartPlan(latest.current[p.Url] || p);
      const h = hist.current[p.Url] || { t: [], raw: {} };
      const rec = latest.current[p.Url] || p;
      return html`<section class="panel phy-stats" data-phy=${p.Id} aria-label=${`Statistics of PHY ${p.Id}`}>
        <h2>PHY ${p.Id} <span class="muted">${labelOf(plan.key)}${rec[plan.key].LastReset ? ` · last reset ${rec[plan.key].LastReset}` : ''}</span></h2>
        <div class="charts">
          ${plan.errors.length > 0 && html`<${CounterChart} id=${`chart-${p.Id}-errors`} title="Errors" hist=${h} paths=${plan.errors} unit="errors" version=${version} />`}
          ${plan.traffic.length > 0 && html`<${CounterChart} id=${`chart-${p.Id}-traffic`} title="Traffic" hist=${h} paths=${plan.traffic} unit=${/Bytes/.test(plan.traffic[0]) ? 'bytes' : 'packets'} version=${version} />`}
        </div>
        <details><summary>All counters</summary><${Props} rec=${rec[plan.key]} /></details>
      </section>`;
    })}
  </div>`;
}

// ---- the page -------------------------------------------------------------------------------------

const TABS = [
  ['summary', 'Summary'],
  ['ports', 'Ports'],
  ['phys', 'Phys and connectors'],
  ['params', 'Parameters'],
  ['firmware', 'Firmware'],
  ['stats', 'Statistics'],
];

export function AdapterPage({ api, url, system, hidden, onSystemChanged, initialTab = 'summary', onTab }) {
  const [f, setF] = useState(null);
  const [error, setError] = useState('');
  const [tab, setTab] = useState(initialTab);
  const [beacon, setBeacon] = useState(null);
  const rights = useRights();
  const alive = useRef(null); // the signal of the page's current reading
  const load = (signal = alive.current) =>
    api.get(url, { signal }).then(
      (r) => { if (!signal || !signal.aborted) { setF(r); setError(''); } },
      (e) => { if (!isAbort(e) && !(signal && signal.aborted)) setError(errorText(e)); },
    );
  useAbortable((signal) => {
    alive.current = signal;
    return load(signal);
  }, [url]);
  if (error && !f) return html`<${Message}>${error}<//>`;
  if (!f) return html`<p>Reading the adapter…</p>`;
  const choose = (t) => {
    setTab(t);
    onTab && onTab(t);
  };
  const toggleBeacon = async () => {
    const cmd = f.LocateStatus === 'On' ? 'stop' : 'start';
    setBeacon({ kind: 'info', text: cmd === 'start' ? 'Switching the locate beacon on…' : 'Switching the locate beacon off…' });
    try {
      const r = await runAction(api, f, 'LocateBeacon', cmd);
      setF(r && r.Url === f.Url ? r : await api.get(url));
      setBeacon({ kind: 'ok', text: cmd === 'start' ? 'Locate beacon on.' : 'Locate beacon off.' });
    } catch (e) {
      setBeacon({ kind: 'error', text: errorText(e) });
    }
  };
  const saveParams = async (params) => {
    const { answer, record } = await api.change(f.Url, { ...f, Parameters: params }, f);
    setF(record);
    return answer;
  };
  const reloadParams = async () => {
    const r = await api.get(url);
    setF(r);
    return r.Parameters;
  };
  const hot = hottest(f);
  const link = pcieLink(f);
  return html`<section class="resource adapter-page" aria-labelledby="adapter-title">
    <div class="titlebar">
      <div>
        <h1 id="adapter-title">${f.ModelName || 'Adapter ' + f.Id}</h1>
        <p class="muted subtitle">${ADAPTER_TYPES[f.AdapterType] || ''} · ID ${f.Id} · firmware ${f.FwVersion || '—'}
          ${link && link.degraded ? html` · <${Badge} kind="warn" title=${link.why}>PCIe link degraded<//>` : ''}
          ${hot ? html` · <span class=${'temp ' + tempKind(hot)}>${formatTemp(hot.Temperature)}</span>` : ''}</p>
      </div>
      ${f.LocateBeacon && html`<div class="beacon">
        <span>Locate beacon: <b id="beacon-state">${f.LocateStatus || 'unknown'}</b></span>
        ${rights.operate && html`<button id="beacon-toggle" aria-pressed=${f.LocateStatus === 'On' ? 'true' : 'false'} onClick=${toggleBeacon}>${f.LocateStatus === 'On' ? 'Switch off' : 'Switch on'}</button>`}
      </div>`}
    </div>
    ${beacon && html`<div class=${'msg ' + beacon.kind} id="beacon-msg" role=${beacon.kind === 'error' ? 'alert' : 'status'}>${beacon.text}</div>`}
    <${StatusList} entries=${f.Status} />
    <${Tabs} tabs=${TABS} current=${tab} onChange=${choose} label="Adapter pages" />
    <${TabPanel} id=${tab}>
      ${tab === 'summary' && html`<${Summary} api=${api} f=${f} system=${system} hidden=${hidden} onSystemChanged=${onSystemChanged} />`}
      ${tab === 'ports' && html`<${PortsTab} api=${api} f=${f} />`}
      ${tab === 'phys' && html`<${PhysTab} api=${api} f=${f} onChanged=${load} />`}
      ${tab === 'params' && html`<div class="panel"><h2>Adapter parameters</h2>${rights.administer
        ? html`<${ParamForm} params=${f.Parameters} save=${saveParams} reload=${reloadParams} idBase="adapter" title="Adapter parameters" />`
        : html`<${ParamValues} params=${f.Parameters} title="Adapter parameters" />`}</div>`}
      ${tab === 'firmware' && html`<${FirmwareTab} api=${api} f=${f} onUpdated=${setF} />`}
      ${tab === 'stats' && html`<${StatsTab} api=${api} f=${f} />`}
    <//>
  </section>`;
}

// Orvane Storage web client, an administrator's console: opens on the fleet page (every host found
// on the network or added by name, fleet.js); for one host it checks the certificate (in the
// runner), signs in, and shows the overview of the host and its adapters, one
// page per adapter (ports and their settings, phys and connectors, parameters, firmware, counter
// charts), the system with its tuning profile, storage targets, multipath, the system report and
// the hidden issue kinds.
import './locale_guard.js';
import { h, render } from 'preact';
import { useEffect, useState, useCallback, useRef } from 'preact/hooks';
import htm from 'htm';
import { ApiError, normalizeServiceUrl, serviceKey, isAbort } from './api.js';
import { inRunner, entryArguments, call, credentials } from './engine.js';
import { ResourceView, ReportPanel, HiddenKinds, StorageOverview } from './views.js';
import { Overview } from './overview.js';
import { FleetPage } from './fleet.js';
import { FleetStore } from './fleet_store.js';
import { AdapterPage } from './adapter.js';
import { SystemPage } from './system.js';
import { Message, errorText, RoleContext, rightsOf, ROLE, ROLES, useAbortable, savedPref, keepPref } from './ui.js';
import { versionText } from './labels.js';

const html = htm.bind(h);

const args = entryArguments();
// Visible to the runner's test mode and to browser tests.
window.orvanesClient = { entryArguments: args, api: null };

// The hosts of the fleet page live as long as the page: opening one host's console and coming
// back keeps their sign-ins and readings.
const fleet = new FleetStore();
window.orvanesClient.fleet = fleet;


// First contact with a service in the runner: its certificate's fingerprint, accepted or not.
function TrustStep({ serviceUrl, onTrusted, onCancel }) {
  const [state, setState] = useState(null);
  const [error, setError] = useState('');
  useEffect(() => {
    if (!inRunner) {
      onTrusted();
      return undefined;
    }
    let gone = false;
    call('trust', 'inspect', { url: serviceUrl })
      .then((s) => !gone && (s.state === 'pinned' || s.state === 'authority' ? onTrusted() : setState(s)))
      .catch((e) => !gone && setError(errorText(e)));
    return () => (gone = true);
  }, [serviceUrl]);
  const accept = async () => {
    try {
      await call('trust', 'accept', { url: serviceUrl, fingerprint: state.fingerprint });
      onTrusted();
    } catch (e) {
      setError(errorText(e));
    }
  };
  if (error) return html`<section class="card narrow"><${Message}>${error}<//><button onClick=${onCancel}>Back</button></section>`;
  if (!state) return html`<section class="card narrow"><p>Checking the certificate of ${serviceUrl}…</p></section>`;
  if (state.state === 'changed')
    return html`<section class="card narrow">
      <h1>Certificate changed</h1>
      <${Message}>The service at ${serviceUrl} now presents a different certificate than the one you accepted before. This can mean that someone is impersonating the service. The connection is refused.<//>
      <p>Accepted before: <code class="fp">${state.pinned}</code></p>
      <p>Presented now: <code class="fp">${state.fingerprint}</code></p>
      <button onClick=${onCancel}>Back</button>
    </section>`;
  return html`<section class="card narrow">
    <h1>New service certificate</h1>
    <p>The service at <b>${serviceUrl}</b> uses a certificate that no authority vouches for. Compare its SHA-256 fingerprint with the one shown on the service's computer before you accept it.</p>
    <p><code class="fp" id="fingerprint">${state.fingerprint}</code></p>
    <button id="trust-accept" onClick=${accept}>Accept this certificate</button> <button class="secondary" onClick=${onCancel}>Cancel</button>
  </section>`;
}

function SignIn({ api, onSignedIn, onCancel, notice }) {
  const key = serviceKey(api.serviceUrl);
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const signIn = async (u, p, keep) => {
    setBusy(true);
    setError('');
    try {
      if (!api.registration) {
        api.registration = await credentials.lookup(key, 'registration');
        if (!api.registration) {
          await api.register();
          await credentials.store(key, 'registration', api.registration);
        }
      }
      try {
        await api.signIn(u, p);
      } catch (e) {
        if (e.code !== 'invalid_client') throw e;
        // The service's registration secret changed: register again.
        await api.register();
        await credentials.store(key, 'registration', api.registration);
        await api.signIn(u, p);
      }
      if (keep) await credentials.store(key, 'login', { user: u, password: p });
      onSignedIn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const [info, setInfo] = useState('');
  useEffect(() => {
    let gone = false;
    api
      .root()
      .then((r) => !gone && setInfo(`${r.Name || 'Service'} ${versionText(r.Version)}`.trim()))
      .catch((e) => !gone && setInfo(errorText(e)));
    return () => (gone = true);
  }, [api]);
  useEffect(() => {
    let gone = false;
    credentials.lookup(key, 'login').then((l) => {
      if (!gone && l && l.user && l.password) signIn(l.user, l.password, false);
    });
    return () => (gone = true);
  }, [key]);
  const submit = (ev) => {
    ev.preventDefault();
    signIn(user, password, remember);
  };
  return html`<section class="card narrow">
    <h1>Sign in to ${api.serviceUrl}</h1>
    <p class="muted" id="service-info">${info}</p>
    ${!error && html`<${Message} kind="info" id="session-notice">${notice}<//>`}
    <${Message}>${error}<//>
    <form onSubmit=${submit}>
      <label>User <input id="login-user" value=${user} onInput=${(e) => setUser(e.target.value)} autocomplete="username" /></label>
      <label>Password <input id="login-password" type="password" value=${password} onInput=${(e) => setPassword(e.target.value)} autocomplete="current-password" /></label>
      ${inRunner && html`<label class="check"><input type="checkbox" checked=${remember} onChange=${(e) => setRemember(e.target.checked)} /> Keep this login in the secure storage</label>`}
      <button id="login-submit" type="submit" disabled=${busy}>${busy ? 'Signing in…' : 'Sign in'}</button>
      <button class="secondary" type="button" onClick=${onCancel}>All hosts</button>
    </form>
  </section>`;
}

const isAdapterUrl = (u) => /\/PcieFunctions\/[^/]+$/.test(u || '');

// The signed-in user's name and role. Services from before roles answer the session's address
// with 404 (or 500): everyone signed in to them may do everything.
async function readSession(api, sysUrl, signal) {
  try {
    const s = await api.get(sysUrl + '/Session', { signal });
    return { user: s.UserName || (api.login && api.login.user), role: ROLES.includes(s.Role) ? s.Role : ROLE.ReadOnly };
  } catch (e) {
    if (isAbort(e)) throw e;
    if (e instanceof ApiError && (e.status === 404 || e.status === 500)) return { user: api.login && api.login.user, role: ROLE.Administrator };
    // Not known now: shown as read-only until the next reading says otherwise.
    return { user: api.login && api.login.user, role: ROLE.ReadOnly, unknown: errorText(e) };
  }
}

function Workspace({ api, onSignOut, onBack }) {
  const [system, setSystem] = useState(null);
  const [view, setView] = useState({ kind: 'overview' });
  const [error, setError] = useState('');
  const [tick, setTick] = useState(0);
  const [names, setNames] = useState({}); // adapter URL -> short name, from the adapters read
  const [refreshSeconds, setRefreshSecondsState] = useState(savedPref('refreshSeconds', 15));
  const [paused, setPausedState] = useState(savedPref('paused', false));
  const [session, setSession] = useState(null);
  const [rootVersion, setRootVersion] = useState('');
  const mainRef = useRef(null);
  const sysUrl = useRef(null);
  const setRefreshSeconds = (v) => {
    setRefreshSecondsState(v);
    keepPref('refreshSeconds', v);
  };
  const setPaused = (v) => {
    setPausedState(v);
    keepPref('paused', v);
  };
  // The system's address is read from the API root once; later readings go straight to it.
  const loadSystem = useCallback(async (signal) => {
    try {
      if (!sysUrl.current) {
        const root = await api.get('', { signal });
        let url = null;
        const links = root.Systems ? [].concat(root.Systems.Urls || root.Systems.Members || root.Systems) : [];
        for (const l of links) if (l && l.Url) url = url || l.Url;
        if (!url) {
          const col = await api.get('/Systems', { signal });
          const first = (col.Members || col.Urls || [])[0];
          url = first && first.Url;
        }
        if (!url) throw new ApiError('The service lists no system.', 200);
        const [s, rootRec] = await Promise.all([readSession(api, url, signal), api.root().catch(() => ({}))]);
        if (signal.aborted) return;
        sysUrl.current = url;
        setSession(s);
        setRootVersion(versionText(rootRec.Version));
      }
      const rec = await api.get(sysUrl.current, { signal });
      if (signal.aborted) return;
      setSystem(rec);
      setError('');
    } catch (e) {
      if (!isAbort(e) && !signal.aborted) setError(errorText(e));
    }
  }, [api]);
  useAbortable((signal) => loadSystem(signal), [loadSystem, tick]);
  const refreshSystem = () => setTick((t) => t + 1);
  const go = (v) => {
    setView(v);
    window.requestAnimationFrame(() => mainRef.current && mainRef.current.focus({ preventScroll: true }));
  };
  const open = (url) => {
    if (isAdapterUrl(url)) go({ kind: 'adapter', url });
    else if (system && url === system.Url) go({ kind: 'system' });
    else go({ kind: 'rsrc', path: url });
  };
  const hidden = (system && system.DiagMgt && system.DiagMgt.SavedHiddenKeys) || [];
  const adapters = (system && system.PcieFunctions && (system.PcieFunctions.Members || system.PcieFunctions.Urls)) || [];
  const nav = system
    ? [
        ['overview', 'Overview', { kind: 'overview' }],
        ['system', 'System and tuning', { kind: 'system' }],
        ['storage', 'Storage targets', { kind: 'storage' }],
        ['multipath', 'Multipath', { kind: 'rsrc', path: system.Url + '/MpDirectors' }],
        ['report', 'System report', { kind: 'report' }],
        ['hidden', 'Hidden issue kinds', { kind: 'hidden' }],
      ]
    : [];
  const active = (v) =>
    v.kind === view.kind && (v.kind !== 'rsrc' || v.path === view.path) && (v.kind !== 'adapter' || v.url === view.url);
  const rights = rightsOf(session ? session.role : ROLE.ReadOnly);
  return html`<${RoleContext.Provider} value=${rights}><div class="workspace">
    <a class="skip" href="#main">Skip to the content</a>
    <header class="top">
      <span class="brand">Orvane Storage</span>
      <button class="secondary" id="fleet-back" onClick=${onBack}>All hosts</button>
      <span class="who">${api.serviceUrl} · <span id="user-name">${(session && session.user) || (api.login && api.login.user)}</span>${session &&
        html` <span class="role" id="user-role" title=${session.unknown ? `The role could not be read: ${session.unknown}` : 'Your role on this service'}>${session.role}</span>`}</span>
      <button class="secondary" id="sign-out" onClick=${onSignOut}>Sign out</button>
    </header>
    <nav class="side" aria-label="Console">
      ${nav.map(([id, label, v]) => html`<button class=${'nav' + (active(v) ? ' active' : '')} id=${'nav-' + id} aria-current=${active(v) ? 'page' : undefined} onClick=${() => go(v)}>${label}</button>`)}
      ${adapters.length > 0 && html`<h2 class="nav-head" id="nav-adapters">Adapters</h2>
        <ul class="nav-list" aria-labelledby="nav-adapters">
          ${adapters.map((a) => {
            const v = { kind: 'adapter', url: a.Url };
            const id = a.Id || decodeURIComponent(a.Url.split('/').pop());
            return html`<li><button class=${'nav sub' + (active(v) ? ' active' : '')} aria-current=${active(v) ? 'page' : undefined} data-adapter=${id} onClick=${() => go(v)}>${a.ModelNameShort || names[a.Url] || a.ModelName || 'Adapter ' + id}</button></li>`;
          })}
        </ul>`}
    </nav>
    <main class="content" id="main" tabIndex="-1" ref=${mainRef}>
      <${Message}>${error}<//>
      ${!system && !error && html`<p>Reading the system…</p>`}
      ${system && view.kind === 'overview' && html`<${Overview} api=${api} system=${system} hidden=${hidden} onOpen=${open} onReloadSystem=${refreshSystem} serviceVersion=${rootVersion}
          onAdapters=${(list) => setNames(Object.fromEntries(list.map((f) => [f.Url, f.ModelNameShort || f.ModelName || ''])))}
          refreshSeconds=${refreshSeconds} setRefreshSeconds=${setRefreshSeconds} paused=${paused} setPaused=${setPaused} />`}
      ${system && view.kind === 'system' && html`<${SystemPage} api=${api} system=${system} hidden=${hidden} onChanged=${refreshSystem} />`}
      ${system && view.kind === 'adapter' && html`<${AdapterPage} key=${view.url} api=${api} url=${view.url} system=${system} hidden=${hidden} onSystemChanged=${refreshSystem} />`}
      ${system && view.kind === 'report' && html`<${ReportPanel} api=${api} system=${system} onChanged=${refreshSystem} />`}
      ${system && view.kind === 'hidden' && html`<${HiddenKinds} api=${api} system=${system} onChanged=${refreshSystem} />`}
      ${system && view.kind === 'storage' && html`<${StorageOverview} api=${api} system=${system} onOpen=${open} />`}
      ${system && view.kind === 'rsrc' && html`<${ResourceView} key=${view.path} api=${api} path=${view.path} system=${system} hidden=${hidden} onOpen=${open} onSystemChanged=${refreshSystem} />`}
    </main>
  </div><//>`;
}

function App() {
  const first = args.filter((a) => /^https:\/\//i.test(a)).map(normalizeServiceUrl).find(Boolean) || null;
  const [serviceUrl, setServiceUrl] = useState(first);
  const [stage, setStage] = useState(first ? 'trust' : 'fleet');
  const [api, setApi] = useState(null);
  const [notice, setNotice] = useState('');
  // Back to the fleet page: the host just left is read again there.
  const back = () => {
    if (api) api.onSessionEnded = api.fleetSessionEnded;
    setStage('fleet');
    setApi(null);
    setNotice('');
    if (serviceUrl) fleet.readOne(serviceKey(serviceUrl));
  };
  const signedIn = (a) => {
    // A session that can no longer be renewed (the password changed, the user was removed):
    // back to the sign-in with the service's reason.
    a.onSessionEnded = (e) => {
      if (a.fleetSessionEnded) a.fleetSessionEnded(e);
      setNotice(`Your session ended: ${errorText(e)} Please sign in again.`);
      setStage('signin');
    };
    window.orvanesClient.api = a;
    setApi(a);
  };
  // A host of the fleet: straight to its console when signed in, else its certificate and sign-in.
  const open = (h) => {
    setServiceUrl(h.url);
    const a = fleet.apiFor(h.url);
    if (a.token) {
      signedIn(a);
      setStage('main');
    } else setStage('trust');
  };
  const trusted = () => {
    signedIn(fleet.apiFor(serviceUrl));
    setStage('signin');
  };
  const signOut = async () => {
    if (api) await credentials.clear(serviceKey(api.serviceUrl), 'login');
    api && api.signOut();
    setStage('signin');
  };
  if (stage === 'main') return html`<${Workspace} api=${api} onSignOut=${signOut} onBack=${back} />`;
  if (stage === 'fleet') return html`<${FleetPage} store=${fleet} onOpen=${open} />`;
  // The steps before the workspace are the page's main content.
  return html`<main class="steps">
    ${stage === 'trust' && html`<${TrustStep} serviceUrl=${serviceUrl} onTrusted=${trusted} onCancel=${back} />`}
    ${stage === 'signin' && html`<${SignIn} api=${api} notice=${notice} onSignedIn=${() => { setNotice(''); setStage('main'); }} onCancel=${back} />`}
  </main>`;
}

render(html`<${App} />`, document.getElementById('app'));

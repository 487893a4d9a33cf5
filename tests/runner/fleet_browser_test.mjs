// The console's fleet page in a real browser (Debian's chromium through playwright-core) against
// three real services on their own loopback addresses, each with its own stand-in inventory (one
// with a hot controller and a PCIe link below its maximum, one clean, one whose port goes down),
// an address where nothing listens and one that accepts and never answers:
// - hosts added by address are remembered (local storage, no secrets), the hanging host is
//   unreachable after its time limit while the others fill in, the rows carry the right marks
//   and come in order of attention, filter, rename, remove, open a host's console and come back;
// - "sign in to all" reports per host, a port that went down is marked;
// - a firmware rollout over three hosts whose second refuses (the user has only the ReadOnly role
//   there): the first updated, the rollout stops at the second with the service's message, the
//   third untouched (checked through the API); the rerun skips the first; a profile rollout with
//   the result per host, checked through the API;
// - with a stand-in runner engine (its service search a real SSDP search of the services, its
//   secret store and certificate pins in memory): hosts found on the network, a host whose
//   certificate changed refused with the warning until trusted again, logins kept in the secret
//   store and used after a reload, sign-out forgets them, the host list saved without secrets.
// Screen shots at two window sizes, checked by axe-core. Exits 77 only without chromium.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pathToFileURL, fileURLToPath } from 'node:url';
import * as kit from './browser_kit.mjs';

const STAGE = process.env.ORVANES_STAGE_DIR;
const CLIENT = process.env.ORVANES_CLIENT_DIR || path.join(STAGE, 'desktop', 'client');
const OUT = process.env.ORVANES_TEST_OUT;
const MODULES = process.env.ORVANES_CLIENT_NODE_MODULES;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const WAIT = { timeout: 20000 };
const LIMIT_MS = 5000; // the fleet page's time limit per host

const { chromium, axeSource, result, shots, work } = kit.browserTest({ modules: MODULES, out: OUT, shots: 'fleet-screens', work: 'fleet' });
const { check } = result;
const user = 'admin';
const password = 'Fleet-Test-pw1';
const usersPath = path.join(work, 'pelk_users');
kit.usersFile(usersPath, { [user]: password });
const fake = kit.fakeTools(path.join(work, 'fakebin'));
const ips = ['127.0.0.2', '127.0.0.3', '127.0.0.4', '127.0.0.5', '127.0.0.6'];
const cert = kit.makeCertificate(work, ips);

// Inventories: the sample (hot controller, PCIe link below its maximum, a port down from the
// start); a clean one; a clean one with an older firmware on the FC adapter.
const sample = JSON.parse(fs.readFileSync(path.join(STAGE, 'sample-inventory.json'), 'utf8'));
const clean = JSON.parse(JSON.stringify(sample));
for (const a of Object.values(clean.Adapters)) {
  const f = a.Function;
  for (const s of f.TempSensors || []) {
    s.Temperature = 45;
    s.TempState = 'Normal';
  }
  if (f.PciMaxLinkWidth) f.PciCurrLinkWidth = f.PciMaxLinkWidth;
  if (f.PciMaxLinkSpeed) f.PciCurrLinkSpeed = f.PciMaxLinkSpeed;
  for (const p of f.Ports || []) p.PortStateNum = 5;
  delete f.DiagIssues;
}
const older = JSON.parse(JSON.stringify(clean));
const FC = '0123';
const MODEL = sample.Adapters[FC].Function.ModelName;
older.Adapters[FC].Function.FwVersion = '4.1.0';
older.Adapters[FC].Function.FlashVersion = '4.1.0';

const port = await kit.freePort();
const services = [];
const names = ['hot', 'clean', 'older'];
const inventories = [sample, clean, older];
for (let i = 0; i < 3; i++)
  services.push(kit.stageService({
    stage: STAGE, dir: path.join(work, names[i]), bind: ips[i], port, ssdpPort: await kit.freePort(), inventory: inventories[i],
    // the second host gives the user only the ReadOnly role: it refuses the firmware image
    roles: i === 1 ? { [user]: 'ReadOnly' } : {}, cert, users: usersPath, fakebin: fake,
  }));
const [A, B, C] = services;
const deadKey = `${ips[3]}:${port}`; // nothing listens there
const hangKey = `${ips[4]}:${port}`; // accepts, never answers
let hole = null;
let context = null;
let page = null;

async function cleanup() {
  if (context) await context.close().catch(() => {});
  for (const s of services) await s.stop();
  if (hole) await hole.close();
  fs.rmSync(work, { recursive: true, force: true });
}

const rowState = (key) => page.getAttribute(`tr[data-host="${key}"]`, 'data-state').catch(() => null);
const rowOrder = () => page.$$eval('#fleet-hosts tbody tr', (els) => els.map((e) => e.dataset.host));
const waitState = (key, state, ms = WAIT.timeout) =>
  page.waitForSelector(`tr[data-host="${key}"][data-state="${state}"]`, { timeout: ms });
async function systemUrl(svc) {
  const root = (await svc.api('GET', '/api/v1', undefined, `${user}:${password}`)).body;
  const list = [].concat((root.Systems && (root.Systems.Urls || root.Systems.Members)) || root.Systems || []).filter((l) => l && l.Url);
  if (!list.length) throw new Error(`no system listed: ${JSON.stringify(root).slice(0, 300)}`);
  return list[0].Url;
}
const fcOf = async (svc) => (await svc.api('GET', `${await systemUrl(svc)}/PcieFunctions/${FC}`, undefined, `${user}:${password}`)).body;
const systemOf = async (svc) => (await svc.api('GET', await systemUrl(svc), undefined, `${user}:${password}`)).body;

try {
  for (const s of services) s.start();
  hole = await kit.blackHole(ips[4], port);
  const launching = kit.launchChromium(chromium, path.join(work, 'profile'), cert.spki);
  launching.catch(() => {});
  for (const s of services) await kit.waitUp(s);
  context = await launching;
  page = context.pages()[0] || (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (e) => {
    pageErrors.push(e.message);
    console.log('page error:', e.message);
  });
  const { shoot, tally: axeTally } = kit.screens({ page, dir: shots, axeSource, check });
  const index = pathToFileURL(path.join(CLIENT, 'index.html')).href;

  // ---- a plain browser ----------------------------------------------------------------------
  await page.goto(index);
  await page.waitForSelector('#fleet', WAIT);
  check('the first page is the fleet page, empty at first', (await page.locator('#fleet-empty').count()) === 1);
  check('a plain browser says once that it cannot show or pin certificates', (await page.locator('#fleet-browser-note').count()) === 1);
  check('a plain browser has no network search, and says why',
    (await page.locator('#fleet-search').count()) === 0 && /cannot search the network/.test(await page.textContent('#fleet-search-note')));
  await page.fill('#fleet-add-host', 'https://user@bad');
  await page.click('#fleet-add');
  check('an address that is no host is refused with a clear message', /Enter a host name/.test(await page.textContent('#fleet [role=alert]')));

  const t0 = Date.now();
  const filled = {};
  for (const key of [A.key, B.key, C.key, deadKey, hangKey]) {
    await page.fill('#fleet-add-host', key);
    await page.click('#fleet-add');
  }
  const watch = Promise.all([A.key, B.key, C.key, deadKey, hangKey].map((key) =>
    page.waitForSelector(`tr[data-host="${key}"]:not([data-state="reading"])`, { timeout: 20000 }).then(() => (filled[key] = Date.now() - t0))));
  await watch;
  for (const s of services) check(`${s.key}: reachable, sign-in needed`, (await rowState(s.key)) === 'signin', await rowState(s.key));
  check('an address where nothing listens: unreachable', (await rowState(deadKey)) === 'unreachable');
  const hangReason = await page.textContent(`tr[data-host="${hangKey}"] .fleet-state`);
  check('a host that never answers: unreachable after its time limit', (await rowState(hangKey)) === 'unreachable' && /within 5 s/.test(hangReason), hangReason);
  check('the hanging host costs one time-out, not the page',
    filled[hangKey] >= LIMIT_MS - 500 && filled[hangKey] < LIMIT_MS + 4000, JSON.stringify(filled));
  check('the other hosts fill in while the hanging one waits', [A, B, C].every((s) => filled[s.key] < filled[hangKey]), JSON.stringify(filled));
  check('in a browser an unreachable host may be an untrusted certificate: the reason says so',
    /certificate the browser does not trust/.test(await page.textContent(`tr[data-host="${deadKey}"] .fleet-state`)));
  check('version of each reachable service shown', /\d/.test(await page.textContent(`tr[data-host="${A.key}"] .fleet-version`)));

  // Remembered across a reload, without secrets.
  await page.reload();
  await page.waitForSelector(`tr[data-host="${hangKey}"]`, WAIT);
  check('the hosts added are remembered after a reload', (await page.$$('#fleet-hosts tbody tr')).length === 5);

  // Sign in to all: one user and password, per host whether it was accepted.
  await page.click('#fleet-signin-all');
  await page.fill('#fleet-user', user);
  await page.fill('#fleet-password', password);
  check('a plain browser offers no keeping of logins', (await page.locator('#fleet-keep').count()) === 0);
  await page.click('#fleet-signin-submit');
  await page.waitForSelector('#fleet-signin-results', WAIT);
  const accepted = await page.$$eval('[data-signin-result]', (els) => els.map((e) => [e.dataset.signinResult, e.dataset.accepted]));
  check('sign in to all: each reachable host accepted it, reported per host',
    JSON.stringify(accepted.sort()) === JSON.stringify([A, B, C].map((s) => [s.key, 'true']).sort()), JSON.stringify(accepted));
  for (const s of services) await waitState(s.key, 'ok');
  const stored = await page.evaluate(() => JSON.stringify(Object.fromEntries(Object.entries(window.localStorage))));
  check('nothing secret in the local storage', !stored.includes(password) && !/token|ClientSecret|access_token/i.test(stored), stored.slice(0, 300));
  const listed = await page.evaluate(() => JSON.parse(window.localStorage.getItem('orvanes.fleet.hosts')));
  check('the kept list holds addresses only', listed.length === 5 && listed.every((e) => Object.keys(e).every((k) => ['url', 'name', 'added'].includes(k))), JSON.stringify(listed));

  // The marks of each host.
  const rowText = (s) => page.textContent(`tr[data-host="${s.key}"]`);
  const aText = await rowText(A);
  check('hot controller: hottest temperature against its threshold, marked', /108 °C/.test(aText) && /of 105 °C/.test(aText) &&
    (await page.getAttribute(`tr[data-host="${A.key}"] .fleet-temp`, 'class')).includes('bad'), aText);
  check('PCIe link below its maximum marked', (await page.locator(`tr[data-host="${A.key}"] .fleet-degraded`).count()) >= 1);
  check('diagnostic issues counted', /\d+ issues?/.test(aText));
  check('adapters by kind', /Fibre Channel HBA/.test(aText) && /SAS HBA/.test(aText) && /Network adapter/.test(aText), aText);
  const bText = await rowText(B);
  check('a clean host: nothing to attend to', /None/.test(bText) && (await page.locator(`tr[data-host="${B.key}"] .fleet-degraded, tr[data-host="${B.key}"] .fleet-port-down`).count()) === 0, bText);
  await waitState(hangKey, 'unreachable', LIMIT_MS + 4000);
  const order1 = await rowOrder();
  check('unreachable hosts first, then the host with problems, then the clean ones',
    JSON.stringify(order1.slice(0, 2).sort()) === JSON.stringify([deadKey, hangKey].sort()) && order1[2] === A.key, JSON.stringify(order1));

  // A port that was up goes down: marked, and the host moves up.
  execFileSync('python3', [path.join(HERE, 'sim_state.py'), 'set', C.statePath, C.inventoryPath, '0400', 'Ports', '0', 'PortStateNum', '4']);
  await page.click('#fleet-refresh');
  await page.waitForSelector(`tr[data-host="${C.key}"] .fleet-port-down`, WAIT);
  check('a port down that was up is marked', /port 0 \(was up\)/.test(await rowText(C)), await rowText(C));
  const order2 = await rowOrder();
  check('the host with a lost port comes before the clean one', order2.indexOf(C.key) < order2.indexOf(B.key) && order2.indexOf(A.key) < order2.indexOf(C.key), JSON.stringify(order2));
  check('a port down from the start is not called a lost link', (await page.locator(`tr[data-host="${A.key}"] .fleet-port-down`).count()) === 0);

  // Filter, rename, interval and pause.
  await page.fill('#fleet-filter', ips[1]);
  check('filter by text', JSON.stringify(await rowOrder()) === JSON.stringify([B.key]), JSON.stringify(await rowOrder()));
  await page.fill('#fleet-filter', '');
  for (const [s, name] of [[A, 'rack1-db'], [B, 'rack2-clean'], [C, 'rack3-backup']]) {
    await page.click(`button[data-rename="${s.key}"]`);
    await page.fill(`input[data-rename-input="${s.key}"]`, name);
    await page.press(`input[data-rename-input="${s.key}"]`, 'Enter');
  }
  check('renamed for display', (await page.textContent(`button[data-open="${B.key}"]`)) === 'rack2-clean');
  await page.selectOption('#fleet-interval', '60');
  await page.click('#fleet-pause');
  check('refresh interval and pause kept', await page.evaluate(() => localStorage.getItem('orvanes.fleet.refreshSeconds') === '60' && localStorage.getItem('orvanes.fleet.paused') === 'true'));
  await shoot('fleet-hosts');

  // A host's console and back.
  await page.click(`button[data-open="${A.key}"]`);
  await page.waitForSelector('#adapter-cards .card.adapter', WAIT);
  check("opening a host shows its console, signed in", (await page.textContent('.top .who')).includes(A.key));
  await page.click('#fleet-back');
  await page.waitForSelector(`tr[data-host="${A.key}"][data-state="ok"]`, WAIT);
  check('back to the fleet page, the sign-ins kept', (await rowState(B.key)) === 'ok');

  // Remove one host; the rename is remembered.
  await page.click(`button[data-remove="${hangKey}"]`);
  await page.waitForFunction((k) => !document.querySelector(`tr[data-host="${k}"]`), hangKey, WAIT);
  const kept = await page.evaluate(() => JSON.parse(window.localStorage.getItem('orvanes.fleet.hosts')));
  check('a removed host is gone from the kept list, names kept',
    kept.length === 4 && !kept.some((e) => e.url.includes(ips[4])) && kept.some((e) => e.name === 'rack2-clean'), JSON.stringify(kept));

  // ---- firmware across hosts ----------------------------------------------------------------
  await page.click('#fleet-tab-firmware');
  await page.waitForSelector('#rollout-model', WAIT);
  const differs = await page.$$eval('tr[data-fw-host][data-fw-differs="true"]', (els) => els.map((e) => e.dataset.fwHost));
  check('versions by model: the host with an older firmware is marked', differs.includes(C.key) && !differs.includes(A.key), JSON.stringify(differs));
  await page.selectOption('#rollout-model', MODEL);
  const image = Buffer.concat([Buffer.from('PELKFW:4.3.1\n'), Buffer.alloc(4 * 1024 * 1024, 0x5a)]);
  await page.setInputFiles('#rollout-file', { name: 'fc3202-4.3.1.bin', mimeType: 'application/octet-stream', buffer: image });
  const uploads = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/FlashManagement')) uploads.push(new URL(r.url()).host);
  });
  await page.click('#rollout-start');
  await page.waitForSelector('#rollout-summary', { timeout: 60000 });
  const results = async (attr) => Object.fromEntries(await page.$$eval(`[${attr}]`, (els, a) => els.map((e) => [e.getAttribute(a), e.dataset.result]), attr));
  const r1 = await results('data-rollout-host');
  check('rollout: the first host updated, stopped at the second, the third not started',
    r1[A.key] === 'updated' && r1[B.key] === 'failed' && r1[C.key] === 'stopped', JSON.stringify(r1));
  const summary = await page.textContent('#rollout-summary');
  check("rollout: the failure names the host and gives the service's message", summary.includes(B.key) && /Administrator role/.test(summary), summary.slice(0, 400));
  await page.waitForFunction((k) => [...document.querySelectorAll(`tr[data-fw-host="${k}"]`)].some((e) => e.textContent.includes('after a reboot')), A.key, WAIT);
  const fwAfter = await page.$$eval(`tr[data-fw-host]`, (els) => els.filter((e) => e.textContent.includes('0123')).map((e) => [e.dataset.fwHost, e.dataset.fwDiffers, e.textContent.includes('after a reboot')]));
  check('versions by model: the newest is the image in flash, the hosts without it marked', JSON.stringify(fwAfter.sort()) ===
    JSON.stringify([[A.key, 'false', true], [B.key, 'true', false], [C.key, 'true', false]].sort()), JSON.stringify(fwAfter));
  check('rollout: a reboot is needed on the updated host', /Yes/.test(await page.textContent(`#rollout-summary tr[data-summary-host="${A.key}"]`)));
  check('through the API: the first host holds the new image, the second and third do not',
    (await fcOf(A)).FlashVersion === '4.3.1' && (await fcOf(B)).FlashVersion === '4.2.7' && (await fcOf(C)).FlashVersion === '4.1.0');
  await shoot('fleet-firmware');

  // The second host gives the role; the rerun skips the first host.
  B.setRoles({});
  await kit.sleep(500);
  uploads.length = 0;
  await page.click('#rollout-start');
  await page.waitForSelector('#rollout-summary', { state: 'detached', timeout: 10000 });
  // Another tab meanwhile: the rollout goes on and its progress is there on coming back.
  await page.click('#fleet-tab-hosts');
  await page.click('#fleet-tab-firmware');
  check('a rollout under way is shown again after another tab', (await page.locator('[data-rollout-host]').count()) === 3);
  await page.waitForSelector('#rollout-summary', { timeout: 60000 });
  const r2 = await results('data-rollout-host');
  check('rerun: the first host skipped (it holds the version), the others updated',
    r2[A.key] === 'skipped' && r2[B.key] === 'updated' && r2[C.key] === 'updated', JSON.stringify(r2));
  check('rerun: no image sent to the first host', !uploads.includes(A.key) && uploads.length === 2, JSON.stringify(uploads));
  check('through the API: every host holds the new image', (await fcOf(B)).FlashVersion === '4.3.1' && (await fcOf(C)).FlashVersion === '4.3.1');

  // A tuning profile for all three.
  await page.click('#fleet-tab-profiles');
  await page.waitForSelector('#profile-name', WAIT);
  await page.selectOption('#profile-name', 'tarvikHighIops');
  // Stopped while the first host is under way: the others are not started.
  await page.click('#profile-start');
  await page.click('#profile-stop');
  await page.waitForFunction(() => document.querySelectorAll('[data-profile-host]').length === 3 && !document.querySelector('[data-profile-host][data-result="running"],[data-profile-host][data-result="pending"]'), null, { timeout: 60000 });
  const r0 = await results('data-profile-host');
  check('profile rollout stopped between hosts: the first applied, the others not started',
    r0[A.key] === 'applied' && r0[B.key] === 'stopped' && r0[C.key] === 'stopped', JSON.stringify(r0));
  check('through the API: the hosts after the stop keep their profile', (await systemOf(B)).ProfileMgt.SavedProfile === undefined);
  await page.selectOption('#profile-name', 'tarvikLowLatency');
  await page.click('#profile-start');
  await page.waitForSelector('[data-profile-host][data-result="running"]', { timeout: 10000 }).catch(() => {});
  await page.waitForFunction(() => document.querySelectorAll('[data-profile-host]').length === 3 && !document.querySelector('[data-profile-host][data-result="running"],[data-profile-host][data-result="pending"]'), null, { timeout: 60000 });
  const r3 = await results('data-profile-host');
  check('profile rollout: applied on each host, result per host', [A, B, C].every((s) => r3[s.key] === 'applied'), JSON.stringify(r3));
  const saved = await Promise.all([A, B, C].map(async (s) => (await systemOf(s)).ProfileMgt.SavedProfile));
  check('through the API: each host saved the profile', saved.every((p) => p === 'tarvikLowLatency'), JSON.stringify(saved));
  const aProfile = await page.textContent(`[data-profile-host="${A.key}"]`);
  check('profile rollout: the warnings of a host shown with its result', /1 warning/.test(aProfile) && /tuned-adm/.test(aProfile), aProfile);
  await shoot('fleet-profiles');
  await page.click('#fleet-tab-hosts');

  // ---- a stand-in runner engine -------------------------------------------------------------
  // The runner's plugins as the page sees them; the search is a real SSDP search of the services.
  const engine = { pins: {}, secrets: {}, saved: null, calls: [], list: [], authority: null };
  const changedKey = B.key;
  engine.pins[changedKey] = 'AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99';
  const keyOfUrl = (u) => new URL(u).host;
  async function engineCall(plugin, method, argsText) {
    const args = JSON.parse(argsText || '{}');
    engine.calls.push(`${plugin}.${method}`);
    if (plugin === 'finder' && method === 'search') return JSON.stringify(await kit.ssdpSearch(services.map((s) => s.ssdpPort), 1000));
    if (plugin === 'hosts' && method === 'load') return JSON.stringify({ hosts: engine.list });
    if (plugin === 'hosts' && method === 'save') {
      engine.saved = args.hosts;
      engine.list = args.hosts;
      return 'true';
    }
    if (plugin === 'trust') {
      const key = args.url && keyOfUrl(args.url);
      if (method === 'inspect') {
        const pinned = engine.pins[key];
        if (!pinned && engine.authority) return JSON.stringify({ state: 'authority', fingerprint: cert.fingerprint, service: key, authority: engine.authority.subject });
        if (!pinned) return JSON.stringify({ state: 'new', fingerprint: cert.fingerprint, service: key });
        if (pinned !== cert.fingerprint) return JSON.stringify({ state: 'changed', fingerprint: cert.fingerprint, pinned, service: key });
        return JSON.stringify({ state: 'pinned', fingerprint: cert.fingerprint, service: key });
      }
      if (method === 'accept') {
        engine.pins[key] = args.fingerprint;
        return JSON.stringify({ state: 'pinned', fingerprint: args.fingerprint, stored: true });
      }
      if (method === 'forget') {
        delete engine.pins[key];
        return 'true';
      }
      if (method === 'authority') {
        if ('pem' in args) engine.authority = args.pem ? { subject: 'CN=Fleet Test CA', fingerprint: cert.fingerprint, pem: args.pem } : null;
        return JSON.stringify(engine.authority ? { subject: engine.authority.subject, fingerprint: engine.authority.fingerprint } : null);
      }
    }
    if (plugin === 'credentials') {
      const k = `${args.service}|${args.kind}`;
      if (method === 'lookup') return JSON.stringify(engine.secrets[k] ?? null);
      if (method === 'store') {
        engine.secrets[k] = args.value;
        return 'true';
      }
      if (method === 'clear') {
        delete engine.secrets[k];
        return 'true';
      }
    }
    throw new Error(`${plugin}.${method} is not known to the stand-in engine`);
  }
  engine.pins[A.key] = cert.fingerprint; // C is met for the first time
  const runner = await context.newPage();
  page = runner;
  runner.on('pageerror', (e) => {
    pageErrors.push(e.message);
    console.log('page error:', e.message);
  });
  await runner.exposeFunction('standInEngineCall', engineCall);
  await runner.addInitScript(() => {
    window.orvanesEngine = {
      args: [],
      call: (plugin, method, args) => window.standInEngineCall(plugin, method, JSON.stringify(args || {})).then((t) => JSON.parse(t)),
    };
  });
  await runner.goto(index);
  await runner.waitForSelector('#fleet', WAIT);
  for (const s of services) await runner.waitForSelector(`tr[data-host="${s.key}"]`, WAIT);
  check('runner: the search of the network finds the three services', engine.calls.includes('finder.search') && (await runner.locator('#fleet-search').count()) === 1);
  check('runner: hosts found on the network say so', /found on the network/.test(await runner.textContent(`tr[data-host="${A.key}"]`)));
  await runner.waitForSelector(`tr[data-host="${changedKey}"][data-state="changed"]`, WAIT);
  const changedText = await runner.textContent(`tr[data-host="${changedKey}"]`);
  check('runner: a host whose certificate changed is refused with a warning that says so',
    /certificate changed/i.test(changedText) && changedText.includes(cert.fingerprint) && changedText.includes(engine.pins[changedKey]), changedText.slice(0, 300));
  await waitState(A.key, 'signin');
  // A host met for the first time: its fingerprint and a button to trust it.
  await waitState(C.key, 'untrusted');
  const newText = await runner.textContent(`tr[data-host="${C.key}"]`);
  check('runner: a host met for the first time shows "certificate not trusted" with its fingerprint',
    /Certificate not trusted/.test(newText) && newText.includes(cert.fingerprint), newText.slice(0, 300));
  await runner.click(`button[data-trust="${C.key}"]`);
  await waitState(C.key, 'signin');
  check('runner: trusting it pins the fingerprint shown', engine.pins[C.key] === cert.fingerprint);
  // Sign in to all, kept in the secret store.
  await runner.click('#fleet-signin-all');
  await runner.fill('#fleet-user', user);
  await runner.fill('#fleet-password', password);
  await runner.check('#fleet-keep');
  await runner.click('#fleet-signin-submit');
  await runner.waitForSelector('#fleet-signin-results', WAIT);
  const asked = await runner.$$eval('[data-signin-result]', (els) => els.map((e) => e.dataset.signinResult).sort());
  check('runner: sign in to all leaves out the host with a changed certificate', JSON.stringify(asked) === JSON.stringify([A.key, C.key].sort()), JSON.stringify(asked));
  const login = engine.secrets[`${A.key}|login`];
  check('runner: the login kept in the secret store', login && JSON.parse(login).user === user && JSON.parse(login).password === password && engine.secrets[`${C.key}|login`]);
  const local = await runner.evaluate(() => JSON.stringify(Object.entries(window.localStorage)));
  check('runner: nothing secret in the local storage', !local.includes(password));
  await waitState(A.key, 'ok');
  await waitState(C.key, 'ok');
  await kit.screens({ page: runner, dir: shots, axeSource, check }).shoot('fleet-runner');
  // Trust the new certificate of the changed host: forgotten, inspected again, accepted.
  await runner.click(`button[data-trust="${changedKey}"]`);
  await waitState(changedKey, 'signin');
  check('runner: trusting the new certificate pins it', engine.pins[changedKey] === cert.fingerprint &&
    engine.calls.lastIndexOf('trust.forget') < engine.calls.lastIndexOf('trust.accept'));
  await runner.click(`button[data-signin="${changedKey}"]`);
  await runner.fill('#fleet-user', user);
  await runner.fill('#fleet-password', password);
  await runner.click('#fleet-signin-submit');
  await waitState(changedKey, 'ok');
  check('runner: the host signs in once its certificate is trusted', true);
  // A reload uses the kept logins; sign-out forgets them.
  await runner.reload();
  await waitState(A.key, 'ok');
  await waitState(C.key, 'ok');
  check('runner: after a reload the kept logins sign in by themselves', (await rowState(changedKey)) === 'signin');
  await runner.click(`button[data-signout="${A.key}"]`);
  await waitState(A.key, 'signin');
  check('runner: sign out forgets the kept login', !engine.secrets[`${A.key}|login`] && Boolean(engine.secrets[`${C.key}|login`]));
  await runner.click(`button[data-rename="${C.key}"]`);
  await runner.fill(`input[data-rename-input="${C.key}"]`, 'backup');
  await runner.press(`input[data-rename-input="${C.key}"]`, 'Enter');
  await kit.until(() => engine.saved !== null);
  check('runner: the host list is saved through the engine, without secrets',
    Array.isArray(engine.saved) && engine.saved.some((e) => e.name === 'backup') && !JSON.stringify(engine.saved).includes(password) &&
    engine.saved.every((e) => Object.keys(e).every((k) => ['url', 'name', 'added'].includes(k))), JSON.stringify(engine.saved));
  // A certificate authority from a PEM file: a host it vouches for is read without a pin.
  delete engine.pins[C.key];
  await runner.click('#fleet-ca summary');
  await runner.setInputFiles('#fleet-ca-file', { name: 'ca.pem', mimeType: 'application/x-pem-file', buffer: cert.pem });
  await runner.waitForSelector('#fleet-ca-subject', WAIT);
  check('runner: the authority is handed to the engine as PEM text and shown', engine.authority && engine.authority.pem === cert.pem.toString() &&
    (await runner.textContent('#fleet-ca-subject')) === 'CN=Fleet Test CA');
  await runner.waitForSelector(`tr[data-host="${C.key}"][data-state="ok"] >> text=vouched for by your authority`, WAIT);
  check('runner: a host whose certificate the authority signed is trusted without asking', (await rowState(C.key)) === 'ok');
  await runner.click('#fleet-ca-remove');
  await kit.until(() => engine.authority === null);
  check('runner: the authority can be removed', engine.authority === null);
  check('no script errors on any page', pageErrors.length === 0, JSON.stringify(pageErrors));
  console.log(`axe-core: ${Object.entries(axeTally).map(([k, n]) => `${n} ${k}`).join(', ')}`);
} catch (e) {
  check('fleet session ran to the end', false, e.stack || String(e));
  if (page) {
    await page.screenshot({ path: path.join(shots, 'failure.png'), fullPage: true }).catch(() => {});
    console.log('page text at the failure:\n' + (await page.innerText('body').catch(() => '')).slice(0, 4000));
  }
  for (const s of services) console.log(`service ${s.key} log:\n${s.log().slice(-1500)}`);
} finally {
  await cleanup();
}
console.log(result.failures === 0 ? 'fleet_browser: all checks passed' : `fleet_browser: ${result.failures} check(s) failed`);
process.exit(result.failures === 0 ? 0 : 1);

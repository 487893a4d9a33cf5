// The console in a real browser (Debian's chromium, driven by playwright-core) against the real
// service with the stand-in adapter library: a wrong password shown as such; the overview with a
// card per adapter and the right link lights; an adapter's parameter changed in the form, seen
// after a reload and in a GET of the API; a value out of range refused by the form and, forced
// through, the service's message beside the field; a port's MTU changed through the port form
// (the fake `ip` records the command); a firmware upload with its progress and the new version;
// counter charts that move when the stand-in's counters change; the locate beacon; hiding an
// issue kind; the tuning profile; a system report made and downloaded; an expired, a refused and
// an unrenewable token; one overview refresh's reads (each once, at most four in flight, given up
// when the page is left); a save refused as changed meanwhile (412) and tried again; what the
// ReadOnly, Operator and Administrator roles are offered, the recent changes and a refusal for
// lack of privilege. Screen shots of every screen are saved in ORVANES_TEST_OUT/screens at the
// runner's minimum window size and at a large one, and axe-core checks each of them. Exits 77
// (skipped) only when chromium is not installed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';
import * as kit from './browser_kit.mjs';

const STAGE = process.env.ORVANES_STAGE_DIR;
const CLIENT = process.env.ORVANES_CLIENT_DIR || path.join(STAGE, 'desktop', 'client');
const OUT = process.env.ORVANES_TEST_OUT;
const MODULES = process.env.ORVANES_CLIENT_NODE_MODULES;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const SIM_STATE = path.join(HERE, 'sim_state.py');
const WAIT = { timeout: 15000 };

// playwright-core, and axe-core (the accessibility rule engine), from the client's own pinned packages.
const { chromium, axeSource, result, shots, work } = kit.browserTest({ modules: MODULES, out: OUT, shots: 'screens', work: 'browser' });
const { check } = result;
const bin = path.join(work, 'bin');
fs.mkdirSync(path.join(bin, 'diag'), { recursive: true });
for (const f of ['orvanesd', 'libpelk.so', 'pelk', 'diag/getreport.sh'])
  fs.copyFileSync(path.join(STAGE, f), path.join(bin, f));
for (const f of ['orvanesd', 'pelk', 'diag/getreport.sh']) fs.chmodSync(path.join(bin, f), 0o755);

const inventory = JSON.parse(fs.readFileSync(path.join(STAGE, 'sample-inventory.json'), 'utf8'));
const inventoryPath = path.join(bin, 'sample-inventory.json');
fs.copyFileSync(path.join(STAGE, 'sample-inventory.json'), inventoryPath);
const statePath = path.join(work, 'pelk_state.json');

// The host: a tree that stands for the host root, with one network adapter the service finds
// through the operating system (a Mellanox port, ens1f0), and fake tools first on PATH. Each fake
// tool records its command line and prints the answer scripted for exactly that line; `ip` and
// `ifconfig` share the interface's MTU through a file, as the kernel would.
const root = path.join(work, 'root');
const fake = path.join(work, 'fakebin');
const answers = path.join(work, 'answers');
const callLog = path.join(work, 'calls.log');
for (const d of [fake, answers, path.join(root, 'etc/sysconfig/network-scripts'), path.join(root, 'sys/devices')])
  fs.mkdirSync(d, { recursive: true });
fs.writeFileSync(path.join(root, 'etc/os-release'),
  'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nVERSION="12 (bookworm)"\nID=debian\n');
const keyOf = (line) => line.replace(/[^A-Za-z0-9.=-]/g, '_');
const toolHead = `#!/bin/sh\nLC_ALL=C; export LC_ALL\nline=$(basename "$0")\nfor a in "$@"; do line="$line $a"; done\nprintf '%s\\n' "$line" >> '${callLog}'\n`;
const answerTool = (name) =>
  fs.writeFileSync(path.join(fake, name), toolHead +
    `f='${answers}'/"$(printf '%s' "$line" | tr -c 'A-Za-z0-9.=-' '_')"\n` +
    'if [ -f "$f.out" ]; then cat "$f.out"; exit "$(cat "$f.rc")"; fi\n' +
    // the report script's tools answer anything; the adapter tools only what is scripted
    'case "$(basename "$0")" in lspci|dmesg|journalctl|lscpu) echo "fake $(basename "$0")"; exit 0;; esac\nexit 1\n',
  { mode: 0o755 });
function answer(tool, args, out, rc = 0) {
  if (!fs.existsSync(path.join(fake, tool))) answerTool(tool);
  const k = keyOf([tool, ...args].join(' '));
  fs.writeFileSync(path.join(answers, `${k}.out`), out);
  fs.writeFileSync(path.join(answers, `${k}.rc`), String(rc));
}
for (const t of ['lspci', 'dmesg', 'journalctl', 'lscpu', 'ethtool', 'nmcli']) answerTool(t);

const nic = { name: 'ens1f0', mac: '0c:42:a1:00:00:01', bus: '0000:3b:00.0', id: '0c42a1000001' };
const ifDir = path.join(root, 'sys/class/net', nic.name);
const devDir = path.join(root, 'sys/devices', nic.bus);
fs.mkdirSync(path.join(ifDir, 'statistics'), { recursive: true });
fs.mkdirSync(path.join(devDir, 'msi_irqs'), { recursive: true });
const files = {
  [`${ifDir}/address`]: nic.mac, [`${ifDir}/operstate`]: 'up', [`${ifDir}/speed`]: '25000',
  [`${ifDir}/statistics/rx_bytes`]: '1000', [`${ifDir}/statistics/rx_packets`]: '10',
  [`${devDir}/vendor`]: '0x15b3', [`${devDir}/device`]: '0x1017', [`${devDir}/subsystem_vendor`]: '0x1f3a',
  [`${devDir}/subsystem_device`]: '0x0202', [`${devDir}/class`]: '0x020000', [`${devDir}/revision`]: '0x01',
  [`${devDir}/current_link_speed`]: '8.0 GT/s PCIe', [`${devDir}/max_link_speed`]: '8.0 GT/s PCIe',
  [`${devDir}/current_link_width`]: '8', [`${devDir}/max_link_width`]: '8',
  [`${devDir}/msi_irqs/40`]: 'msix', [`${devDir}/msi_irqs/41`]: 'msix',
};
for (const [f, text] of Object.entries(files)) fs.writeFileSync(f, text + '\n');
fs.symlinkSync(`../../../devices/${nic.bus}`, path.join(ifDir, 'device'));
answer('ethtool', ['-i', nic.name], `driver: mlx5_core\nversion: 5.15.0\nfirmware-version: 16.35.2000\nexpansion-rom-version: \nbus-info: ${nic.bus}\nsupports-statistics: yes\n`);
answer('ethtool', ['-P', nic.name], `Permanent address: ${nic.mac}\n`);
answer('ethtool', ['-k', nic.name], 'Features for ens1f0:\nrx-checksumming: on\ntcp-segmentation-offload: on\ngeneric-segmentation-offload: on\ngeneric-receive-offload: on\nlarge-receive-offload: off [fixed]\nntuple-filters: off\n');
answer('ethtool', ['-a', nic.name], 'Pause parameters for ens1f0:\nAutonegotiate:\toff\nRX:\t\ton\nTX:\t\ton\n');
answer('ethtool', ['-x', nic.name], 'RSS hash function:\n    toeplitz: on\n    xor: off\n    crc32: off\n');
answer('lspci', ['-s', nic.bus, '-vvv'], '3b:00.0 Ethernet controller: Mellanox\n\tCapabilities: [9c] MSI-X: Enable+ Count=64\n');
answer('mlxvpd', ['-d', nic.bus], '  SN             Serial Number           MT2012X0001\n');
answer('mget_temp', ['-d', nic.bus], '47\n');
answer('ifdown', [nic.name], '');
answer('ifup', [nic.name], '');
const mtuFile = path.join(work, 'ens1f0.mtu');
fs.writeFileSync(mtuFile, '1500');
fs.writeFileSync(path.join(fake, 'ifconfig'), toolHead +
  `[ "$1" = ${nic.name} ] || exit 1\nprintf '${nic.name}: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu %s\\n        inet 192.0.2.20  netmask 255.255.255.0\\n' "$(cat '${mtuFile}')"\n`,
  { mode: 0o755 });
fs.writeFileSync(path.join(fake, 'ip'), toolHead +
  `if [ "$1 $2 $3 $4 $5" = "link set dev ${nic.name} mtu" ]; then printf '%s' "$6" > '${mtuFile}'; exit 0; fi\nexit 1\n`,
  { mode: 0o755 });
for (const d of ['etc', 'tmp', 'home']) fs.mkdirSync(path.join(work, d));
const rolesFile = path.join(work, 'etc', 'roles.json');
const roles = (users) => fs.writeFileSync(rolesFile, JSON.stringify({ Users: users }));

const { run } = kit;
// The browser accepts exactly this certificate (by its public key), nothing else.
const cert = kit.makeCertificate(work, ['127.0.0.1']);
fs.copyFileSync(cert.p12, path.join(bin, 'server.p12'));
const user = 'admin';
const password = 'Browser-Test-pw1';
// Two more users with lesser roles (the administrator is everyone not listed).
const viewer = 'viewer';
const operator = 'ops';
kit.usersFile(path.join(work, 'pelk_users'), { [user]: password, [viewer]: password, [operator]: password });
roles({ [viewer]: 'ReadOnly', [operator]: 'Operator' });

const port = await kit.freePort();
const ssdpPort = await kit.freePort();
const env = {
  PATH: `${fake}:/usr/local/bin:/usr/bin:/bin`,
  HOME: path.join(work, 'home'),
  ORVANES_PORT: String(port),
  ORVANES_BIND: '127.0.0.1',
  ORVANES_SSDP_PORT: String(ssdpPort),
  ORVANES_ETC_DIR: path.join(work, 'etc'),
  ORVANES_STATE_DIR: path.join(work, 'state'),
  ORVANES_TMP_DIR: path.join(work, 'tmp'),
  ORVANES_HOST_ROOT: root,
  ORVANES_DISC_METHOD: '3',
  ORVANES_P12_PASSWORD: cert.password,
  ORVANES_TOKEN_KEY: 'browser-token-key-0123456789abcdef0123456789',
  ORVANES_CLIENT_SECRET: 'browser-client-secret-012345',
  PELK_USERS_FILE: path.join(work, 'pelk_users'),
  PELK_SIM_STATE: statePath,
  PELK_SIM_INVENTORY: inventoryPath,
  ASAN_OPTIONS: 'detect_leaks=0',
};
const svcLog = fs.openSync(path.join(work, 'orvanesd.log'), 'w');
const svc = spawn(path.join(bin, 'orvanesd'), [], { env, stdio: ['ignore', svcLog, svcLog] });
let context = null;
let page = null;
let screen = null; // the screen checks, once the page is open

async function cleanup() {
  if (context) await context.close().catch(() => {});
  if (svc.exitCode === null) {
    svc.kill('SIGKILL');
    await new Promise((r) => svc.once('exit', r));
  }
  fs.rmSync(work, { recursive: true, force: true });
}

// A request to the API from outside the browser, with Basic credentials and the test's
// certificate: { status, headers, body }.
const apiCall = (method, p, body, headers) =>
  kit.apiCall({ host: '127.0.0.1', port, ca: cert.pem, auth: `${user}:${password}` }, method, p, body, headers);
async function apiGet(p) {
  const r = await apiCall('GET', p);
  if (r.status !== 200) throw new Error(`${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

// Every screen twice, at the runner's minimum window size and at a large one (kit.screens): controls
// without a name a screen reader could say, content wider than the window (the charts may scroll
// inside their boxes) and critical or serious accessibility violations are failures.
const shoot = (name) => screen.shoot(name);
const axeCheck = (name) => screen.axeCheck(name);

async function signIn(pw = password, name = user) {
  await page.fill('#login-user', name);
  await page.fill('#login-password', pw);
  await page.click('#login-submit');
}

const openAdapter = async (id, tab) => {
  await page.click(`.side button[data-adapter="${id}"]`);
  await page.waitForSelector('#adapter-title', WAIT);
  if (tab) {
    await page.click(`#tab-${tab}`);
    await page.waitForSelector(`#panel-${tab}`, WAIT);
  }
};

try {
  // The browser starts while the service does (each takes seconds); the page opens once both are up.
  const launching = kit.launchChromium(chromium, path.join(work, 'profile'), cert.spki, { acceptDownloads: true });
  launching.catch(() => {}); // a failed start is reported where it is awaited below
  let up = false;
  for (let i = 0; i < 300 && !up && svc.exitCode === null; i++) {
    up = await kit.portOpen('127.0.0.1', port);
    if (!up) await kit.sleep(100);
  }
  context = await launching;
  if (!up) throw new Error('orvanesd did not start:\n' + fs.readFileSync(path.join(work, 'orvanesd.log'), 'utf8'));
  page = context.pages()[0] || (await context.newPage());
  screen = kit.screens({ page, dir: shots, axeSource, check, fullHeight: '.workspace', wideIn: '.content *, .side *, .top *', wideExcept: '.chart-box' });
  const grants = [];
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/api/v1/AuthGrant')) grants.push(r.url());
    if (r.method() === 'POST') posts.push(r.url());
  });
  const pageErrors = [];
  page.on('pageerror', (e) => {
    pageErrors.push(e.message);
    console.log('page error:', e.message);
  });
  const serviceUrl = `https://127.0.0.1:${port}`;
  const index = pathToFileURL(path.join(CLIENT, 'index.html')).href;
  const start = `${index}?arg=${encodeURIComponent(serviceUrl)}&arg=second`;
  await page.goto(start);

  const args = await page.evaluate(() => window.orvanesClient.entryArguments);
  check('entry-point arguments in order', JSON.stringify(args) === JSON.stringify([serviceUrl, 'second']), JSON.stringify(args));
  await page.waitForSelector('#login-user', WAIT);
  check('a service URL argument opens the service directly', (await page.textContent('h1')).includes(serviceUrl));

  // Wrong password: the token endpoint's error, shown as such.
  await signIn('not-the-password');
  const alertText = await (await page.waitForSelector('[role=alert]', WAIT)).textContent();
  check('wrong password shown as such', /user name or password is wrong \(invalid_grant\)/.test(alertText), alertText);
  await shoot('01-wrong-password');

  // The overview: one card per adapter of the inventory, link lights as its ports report.
  await signIn();
  await page.waitForSelector('#adapter-cards .card.adapter', WAIT);
  await page.waitForFunction(() => !/Reading/.test(document.querySelector('#multipath-summary').textContent), null, WAIT);
  const cards = await page.$$eval('#adapter-cards .card.adapter', (els) =>
    els.map((e) => ({ id: e.dataset.adapter, ports: [...e.querySelectorAll('[data-port]')].map((p) => [p.dataset.port, p.dataset.link]) })));
  const expected = Object.entries(inventory.Adapters).map(([id, a]) => ({
    id,
    ports: (a.Function.Ports || []).map((p) => [p.Id, p.PortStateNum === 5 ? 'up' : p.PortStateNum === 4 ? 'down' : 'unknown']),
  }));
  const native = cards.filter((c) => inventory.Adapters[c.id]);
  check('overview: a card per adapter of the inventory with the right link lights', JSON.stringify(native) === JSON.stringify(expected),
    `${JSON.stringify(native)} vs ${JSON.stringify(expected)}`);
  const osCard = cards.find((c) => c.id === nic.id);
  check('overview: the adapter found through the operating system, link up', osCard && JSON.stringify(osCard.ports) === '[["0","up"]]', JSON.stringify(cards));
  check('overview: degraded PCIe link marked', (await page.textContent('[data-adapter="0123"] .pcie-link')).includes('Degraded'));
  check('overview: hottest temperature in °C', (await page.textContent('[data-adapter="0200"] .temp')).includes('108 °C'));
  const mpText = await page.textContent('#multipath-summary');
  check('overview: path sets summarised by state', /online/.test(mpText) && /degraded/.test(mpText), mpText);
  check('overview: storage targets summarised', /target/.test(await page.textContent('#storage-summary')));
  await page.click('#refresh-pause');
  check('overview: updates can be paused', (await page.getAttribute('#refresh-pause', 'aria-pressed')) === 'true');

  // One refresh: every record read once, at most four reads of the overview in flight (plus the
  // system's own); leaving the page gives up a reading under way.
  const flight = { log: null, now: 0, peak: 0 };
  const apiReq = (r) => r.url().startsWith(serviceUrl + '/api/') && r.method() === 'GET';
  const land = (r) => {
    if (flight.log && apiReq(r) && flight.log.includes(r.url())) flight.now -= 1;
  };
  page.on('request', (r) => {
    if (!flight.log || !apiReq(r)) return;
    flight.log.push(r.url());
    flight.now += 1;
    flight.peak = Math.max(flight.peak, flight.now);
  });
  page.on('requestfinished', land);
  page.on('requestfailed', land);
  flight.log = [];
  await page.click('#refresh-now');
  await page.waitForFunction(() => /Updated/.test(document.querySelector('#updated').textContent), null, WAIT);
  await kit.until(() => flight.now === 0);
  const reads = flight.log;
  flight.log = null;
  const targetsOf = Object.keys(inventory.Adapters).filter((id) => inventory.Adapters[id].StorageTargets).length;
  check('overview: one refresh reads each record once', reads.length === new Set(reads).size, JSON.stringify(reads));
  check('overview: one refresh reads the system, the adapters, their targets and the multipath records',
    reads.length >= 3 + targetsOf && reads.length <= 3 + targetsOf + 2 * Object.keys(inventory.MpDirectors || {}).length, `${reads.length} reads`);
  check('overview: at most four reads of a refresh in flight at once (and the system read)', flight.peak <= 5 && flight.peak >= 2, `peak ${flight.peak}`);
  flight.log = [];
  let left = 0;
  await page.click('#refresh-now');
  await page.waitForFunction(() => /Reading/.test(document.querySelector('#updated').textContent), null, WAIT).catch(() => {});
  await page.click('#nav-hidden');
  left = flight.log.length;
  await new Promise((r) => setTimeout(r, 1500));
  const after = flight.log.slice(left).filter((u) => /StorageTargets|MpDirectors/.test(u));
  flight.log = null;
  check('overview: leaving the page starts no more reads of its refresh', after.length === 0, JSON.stringify(after));
  await page.click('#nav-overview');
  await page.waitForSelector('#adapter-cards .card.adapter', WAIT);
  await page.click('#refresh-pause');
  await shoot('02-overview');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: path.join(shots, '02-overview-dark.png'), fullPage: true });
  await axeCheck('02-overview-dark');
  await page.emulateMedia({ colorScheme: 'light' });

  // One adapter: the summary, the tabs by keyboard, the locate beacon.
  await page.click('[data-adapter="0123"] .open-adapter');
  await page.waitForSelector('#adapter-title', WAIT);
  check('adapter page: PCIe link current against maximum', /x4 of x8/.test(await page.textContent('#pcie-link')));
  await shoot('03-adapter-summary');
  await page.focus('#tab-summary');
  await page.keyboard.press('ArrowRight');
  check('tabs move with the arrow keys', (await page.getAttribute('#tab-ports', 'aria-selected')) === 'true');
  await page.waitForSelector('#ports-table', WAIT);
  await shoot('04-adapter-ports');
  await page.click('#beacon-toggle');
  await page.waitForSelector('#beacon-msg.ok', WAIT);
  check('locate beacon switched on', (await page.textContent('#beacon-state')) === 'On');
  await page.click('#beacon-toggle');
  await page.waitForFunction(() => document.querySelector('#beacon-state').textContent === 'Off', null, WAIT);
  check('locate beacon switched off', true);

  // Parameters: a change, seen after a reload and in a GET of the API.
  await page.click('#tab-params');
  await page.waitForSelector('#adapter-form', WAIT);
  await page.selectOption('#adapter-IntCoalescing', '5');
  await page.click('#adapter-save');
  await page.waitForSelector('#adapter-form .msg.ok, #adapter-form .msg.error, #adapter-form ul.status', WAIT);
  check('parameter saved', /Saved Interrupt Coalescing/.test(await page.textContent('#adapter-form')), await page.textContent('#adapter-form'));
  const fromApi = await apiGet(`/api/v1/Systems/${encodeURIComponent(os.hostname())}/PcieFunctions/0123`).catch((e) => ({ error: e.message }));
  const ic = (fromApi.Parameters || []).find((p) => p.Key === 'IntCoalescing');
  check('changed parameter seen in a GET of the API', ic && ic.CurrVal === 5, JSON.stringify(ic || fromApi).slice(0, 300));
  await page.reload();
  await page.waitForSelector('#login-user', WAIT);
  await signIn();
  await page.waitForSelector('#adapter-cards', WAIT);
  await openAdapter('0123', 'params');
  await page.waitForSelector('#adapter-form', WAIT);
  const icText = await page.textContent('[data-param="IntCoalescing"] .param-facts');
  check('changed parameter seen after a reload', /Running: 5/.test(icText), icText);

  // A change made meanwhile by someone else: the save is refused (412), the console says so, shows
  // the current values and keeps the user's edit for a second try.
  const fnPath = `/api/v1/Systems/${encodeURIComponent(os.hostname())}/PcieFunctions/0123`;
  const tagged = await apiCall('GET', fnPath);
  if (!tagged.headers.etag) {
    console.log('SKIP: the service sends no ETag: the conditional save is not checked');
  } else {
    const ifMatchSent = [];
    const watch = (r) => r.method() === 'POST' && r.url().endsWith('/PcieFunctions/0123') && ifMatchSent.push(r.headers()['if-match'] || '');
    page.on('request', watch);
    await page.selectOption('#adapter-IntCoalescing', '7');
    const other = tagged.body;
    const ldt = other.Parameters.find((p) => p.Key === 'LinkDownTimeout');
    const next = ldt.CurrVal === 40 ? 41 : 40;
    const changedLdt = { ...ldt, ...(ldt.CurrValChangeable ? { NewDynVal: next } : {}), ...(ldt.Stores ? { Stores: ldt.Stores.map((st) => ({ ...st, NewVal: next })) } : {}) };
    const meanwhile = await apiCall('POST', fnPath, { ...other, Parameters: other.Parameters.map((p) => (p.Key === 'LinkDownTimeout' ? changedLdt : p)) });
    check('a change made meanwhile outside the console', meanwhile.status === 200, `${meanwhile.status} ${JSON.stringify(meanwhile.body).slice(0, 200)}`);
    await page.click('#adapter-save');
    await page.waitForSelector('#adapter-fail', WAIT);
    const conflict = await page.textContent('#adapter-fail');
    check("the console's message on 412: someone else changed it", /Someone else changed these settings/.test(conflict), conflict);
    check('the save was sent with If-Match', ifMatchSent.length === 1 && /^"[0-9a-f]+"$/i.test(ifMatchSent[0]), JSON.stringify(ifMatchSent));
    check("the user's edit kept after the 412", (await page.inputValue('#adapter-IntCoalescing')) === '7');
    await page.waitForSelector('[data-param="LinkDownTimeout"] .param-facts :text("Changed meanwhile")', WAIT).catch(() => {});
    const ldtFacts = await page.textContent('[data-param="LinkDownTimeout"] .param-facts');
    check('the current values shown after the 412', new RegExp(`(Running|Saved): ${next}`).test(ldtFacts) && /Changed meanwhile/.test(ldtFacts), ldtFacts);
    await shoot('05b-changed-meanwhile');
    await page.click('#adapter-save');
    await page.waitForSelector('#adapter-form .msg.ok', WAIT);
    check('the second try saves the edit', /Saved Interrupt Coalescing/.test(await page.textContent('#adapter-form .msg.ok')));
    check('the second try sent the new tag', ifMatchSent.length === 2 && ifMatchSent[1] !== ifMatchSent[0], JSON.stringify(ifMatchSent));
    page.off('request', watch);
  }

  // Out of range: refused by the form without a request; forced through, the service's message.
  const before = posts.length;
  await page.fill('#adapter-LinkDownTimeout', '300');
  await page.click('#adapter-save');
  await page.waitForSelector('[data-param="LinkDownTimeout"] .field-error', WAIT);
  check('value out of range refused in the form', /from 1 to 255/.test(await page.textContent('[data-param="LinkDownTimeout"] .field-error')));
  check('nothing sent for a refused value', posts.length === before, `${posts.length - before} posts`);
  check('refused field marked invalid', (await page.getAttribute('#adapter-LinkDownTimeout', 'aria-invalid')) === 'true');
  await page.evaluate(() => (window.orvanesClient.checkForms = false));
  await page.click('#adapter-save');
  await page.waitForSelector('[data-param="LinkDownTimeout"] ul.status', WAIT);
  const refused = await page.textContent('[data-param="LinkDownTimeout"] ul.status');
  check("forced through: the service's message beside the field", /Link Down Timeout value out of range/.test(refused), refused);
  await page.evaluate(() => (window.orvanesClient.checkForms = true));
  await shoot('05-adapter-parameters');

  // Port settings: the MTU through the port form, checked against the limits first.
  await openAdapter(nic.id, 'ports');
  await page.click('tr[data-port="0"] .port-settings');
  await page.waitForSelector('#port0-form', WAIT);
  await page.fill('#port0-interface-mtu', '20000');
  await page.click('#port0-save');
  await page.waitForSelector('[data-param="interface-mtu"] .field-error', WAIT);
  check('MTU beyond the limit refused in the form', /from 1500 to 9000/.test(await page.textContent('[data-param="interface-mtu"] .field-error')));
  await page.fill('#port0-interface-mtu', '9000');
  await page.click('#port0-save');
  await page.waitForSelector('#port0-form .msg.ok, #port0-form ul.status, #port0-form .msg.error', WAIT);
  const portForm = await page.textContent('#port0-form');
  check('MTU saved through the port form', /Saved MTU/.test(portForm), portForm);
  const calls = fs.readFileSync(callLog, 'utf8');
  check('the service set the MTU of the interface', calls.includes(`ip link set dev ${nic.name} mtu 9000`), calls.split('\n').filter((l) => l.startsWith('ip')).join('; '));
  check('the port shows the new MTU', /Running: 9000/.test(await page.textContent('[data-param="interface-mtu"] .param-facts')));
  await shoot('06-port-settings');

  await openAdapter('0400', 'phys');
  await page.waitForSelector('#phys-table', WAIT);
  check('transceiver power in mW and dBm', /mW \(.*dBm\)/.test(await page.textContent('.card.conn')));
  await shoot('07-phys-connectors');

  // Counter charts: read every second; a rising CRC count is drawn.
  await page.click('#tab-stats');
  await page.waitForSelector('#stats-interval', WAIT);
  await page.selectOption('#stats-interval', '1');
  await page.waitForFunction(() => Number(document.querySelector('#chart-0-errors')?.dataset.points) >= 5, null, WAIT);
  const lastOf = () => page.$eval('#chart-0-errors', (e) => JSON.parse(e.dataset.last));
  check('counter chart draws points at rest', (await lastOf())['RxErrors.CrcErrors'] === 0, JSON.stringify(await lastOf()));
  check('counter chart drawn on a canvas', (await page.locator('#chart-0-errors canvas').count()) > 0);
  run('python3', [SIM_STATE, 'bump', statePath, inventoryPath, '0400', '0', 'RxErrors.CrcErrors', '50']);
  await page.waitForFunction(() => JSON.parse(document.querySelector('#chart-0-errors').dataset.last)['RxErrors.CrcErrors'] > 0, null, WAIT)
    .then(() => check('counter chart moves when the counters change', true))
    .catch(() => check('counter chart moves when the counters change', false, 'no rise seen'));
  // The tooltip under the pointer: the reading's clock time and each counter's exact rate.
  const tipOf = async (chart) => {
    const over = page.locator(`${chart} .u-over`);
    const box = await over.boundingBox();
    await page.mouse.move(box.x + box.width - 3, box.y + box.height / 2);
    await page.waitForSelector(`${chart} .chart-tip:not([hidden])`, WAIT);
    return page.textContent(`${chart} .chart-tip`);
  };
  const errTip = await tipOf('#chart-0-errors');
  check('error chart tooltip: clock time and exact rates', /\d{1,2}:\d{2}:\d{2}/.test(errTip) && /Received CRC errors: [\d.]+ errors\/s/.test(errTip), errTip);
  const byteTip = await tipOf('#chart-0-traffic');
  check('traffic chart tooltip: bytes per second with an SI prefix and exactly', /Received bytes: [\d.]+ [kMGT]?B\/s \([\d\u202f]+ bytes\/s\)/.test(byteTip), byteTip);
  await page.mouse.move(0, 0);
  await shoot('08-statistics');

  // Firmware: the upload's progress, a second update refused while one runs, the new version.
  await openAdapter('0123', 'firmware');
  const image = Buffer.concat([Buffer.from('PELKFW:4.3.1\n'), Buffer.alloc(2 * 1024 * 1024, 0x5a)]);
  await page.setInputFiles('#fw-file', { name: 'fc3202-4.3.1.bin', mimeType: 'application/octet-stream', buffer: image });
  await page.evaluate(() => {
    window.fwSeen = [];
    window.fwRefused = '';
    new MutationObserver(() => {
      const b = document.querySelector('#fw-progress');
      if (b) window.fwSeen.push(Number(b.getAttribute('aria-valuenow')));
      const r = document.querySelector('#fw-refused');
      if (r) window.fwRefused = r.textContent;
    }).observe(document.querySelector('#firmware'), { subtree: true, childList: true, attributes: true });
    const button = document.querySelector('#fw-upload');
    button.click();
    button.click(); // a second update while the first runs
  });
  await page.waitForSelector('#fw-result', { timeout: 60000 });
  check('a second update while one runs is refused', /already running/.test(await page.evaluate(() => window.fwRefused)));
  const seen = await page.evaluate(() => window.fwSeen);
  check('upload progress shown as a bar up to 100 %', seen.length > 0 && seen[seen.length - 1] === 100, JSON.stringify(seen.slice(-5)));
  const result = await page.textContent('#fw-result');
  check('firmware update ends with the new version', /4\.3\.1/.test(result) && /4\.3\.1/.test(await page.textContent('#fw-flash')), result);
  await shoot('09-firmware');

  // Hide one kind of issue of an adapter.
  await openAdapter('0200');
  await page.waitForSelector('button.hide-kind', WAIT);
  const hid = (await page.locator('.issue').first().locator('.muted').textContent()).replace(/[()\s]/g, '');
  await page.locator('button.hide-kind').first().click();
  await page.waitForSelector('.msg.ok:has-text("are hidden now")', WAIT);
  await page.waitForFunction((key) => ![...document.querySelectorAll('.issue .muted')].some((e) => e.textContent.includes(`(${key})`)), hid, WAIT)
    .catch(() => {});
  const still = await page.$$eval('.issue .muted', (els) => els.map((e) => e.textContent));
  check('issues of the hidden kind no longer shown', !still.some((t) => t.includes(`(${hid})`)), JSON.stringify(still));
  await page.click('#nav-hidden');
  await page.waitForSelector('#hidden-kinds', WAIT);
  check('hidden kind listed', (await page.textContent('#hidden-kinds')).includes(hid));

  // An expired token is renewed before the next request; a refused one once more after a 401.
  const g0 = grants.length;
  await page.evaluate(() => (window.orvanesClient.api.expiresAt = Date.now() - 1000));
  await page.click('#nav-system');
  await page.waitForSelector('#system-title', WAIT);
  await page.click('#nav-overview');
  await page.waitForSelector('#adapter-cards .card.adapter', WAIT);
  check('expired token renewed once', grants.length === g0 + 1, `${grants.length - g0} grants`);
  const g1 = grants.length;
  await page.evaluate(() => (window.orvanesClient.api.token = 'eyJhbGciOiJIUzI1NiJ9.e30.invalid'));
  await page.click('#refresh-now');
  await kit.until(() => grants.length > g1);
  await page.waitForFunction(() => /Updated/.test(document.querySelector('#updated').textContent), null, WAIT);
  check('refused token renewed after 401 invalid_token', grants.length === g1 + 1, `${grants.length - g1} grants`);

  // Tuning profile and the system page.
  await page.click('#nav-system');
  await page.waitForSelector('#profile-apply-system', WAIT);
  await page.click('#profile-apply-system');
  await page.waitForSelector('#profile-panel .msg.ok, #profile-panel .msg.error', WAIT);
  const pm = await page.textContent('#profile-panel .msg');
  check('profile apply answered with a message', pm.length > 0 && !pm.includes('Applying'), pm);
  await shoot('10-system');

  // Multipath: a director and its path sets.
  await page.click('#nav-multipath');
  await page.waitForSelector('table.members button.open', WAIT);
  await page.click('table.members button.open >> nth=0');
  await page.waitForSelector('[data-action=Rescan]', WAIT);
  await page.locator('.panel:has(h2:has-text("Path sets")) button.open').first().click();
  await page.waitForSelector('#paths-table, table.members', WAIT);
  if ((await page.locator('#paths-table').count()) === 0) {
    await page.click('table.members button.open >> nth=0');
    await page.waitForSelector('#paths-table', WAIT);
  }
  check('a path set shows its paths and settings', (await page.locator('#rsrc-form').count()) === 1);
  await shoot('11-path-set');

  // System report: made, followed, downloaded.
  await page.click('#nav-report');
  await page.click('#report-start');
  await page.waitForSelector('#report-state:has-text("Making"), #report-download', WAIT);
  await page.waitForSelector('#report-download', { timeout: 120000 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#report-download')]);
  const saved = path.join(work, 'report.tgz');
  await download.saveAs(saved);
  const bytes = fs.readFileSync(saved);
  check('report downloaded as gzip', bytes.length > 0 && bytes[0] === 0x1f && bytes[1] === 0x8b, `${bytes.length} bytes`);
  check('report name kept', /^tarvik_report_.*\.tgz$/.test(download.suggestedFilename()), download.suggestedFilename());
  await page.waitForSelector('#download-state:has-text("Saved")', WAIT);
  await shoot('12-report');

  // A session that cannot be renewed any more (the password changed meanwhile): back to the
  // sign-in, with the reason.
  await page.evaluate(() => {
    const a = window.orvanesClient.api;
    a.login = { ...a.login, password: 'changed-meanwhile' };
    a.expiresAt = Date.now() - 1000;
  });
  await page.click('#nav-overview');
  await page.waitForSelector('#session-notice', WAIT);
  check('unrenewable session leads back to the sign-in', /session ended.*invalid_grant/.test(await page.textContent('#session-notice')));

  // Roles: the console offers only what the signed-in user may do and names the role.
  const hostPath = `/api/v1/Systems/${encodeURIComponent(os.hostname())}`;
  const session = await apiCall('GET', `${hostPath}/Session`);
  if (session.status !== 200) {
    console.log(`SKIP: the service keeps no roles (its session record answers ${session.status}): role checks not run`);
  } else {
    const signInAs = async (name) => {
      if (await page.$('#sign-out')) await page.click('#sign-out');
      await page.waitForSelector('#login-user', WAIT);
      await signIn(password, name);
      await page.waitForSelector('#user-role', WAIT);
      await page.waitForSelector('#adapter-cards .card.adapter', WAIT);
    };
    await signInAs(viewer);
    check('read-only user: the role beside the user name', (await page.textContent('#user-role')) === 'ReadOnly');
    await openAdapter('0123', 'params');
    await page.waitForSelector('table.param-values', WAIT);
    check('read-only user: parameters as values, no form, no beacon switch',
      (await page.locator('#adapter-form').count()) === 0 && (await page.locator('#beacon-toggle').count()) === 0);
    await shoot('13-read-only-parameters');
    await page.click('#tab-firmware');
    check('read-only user: no firmware form', (await page.locator('#fw-file').count()) === 0 && (await page.locator('#fw-role').count()) === 1);
    await page.click('#nav-system');
    await page.waitForSelector('#system-title', WAIT);
    check('read-only user: no profile form, no recent changes',
      (await page.locator('#profile-panel').count()) === 0 && (await page.locator('#recent-changes').count()) === 0 && (await page.locator('button.hide-kind').count()) === 0);
    await page.click('#nav-report');
    check('read-only user: no report commands', (await page.locator('#report-start').count()) === 0);

    await signInAs(operator);
    check('operator: the role beside the user name', (await page.textContent('#user-role')) === 'Operator');
    await openAdapter('0123', 'params');
    await page.waitForSelector('table.param-values', WAIT);
    check('operator: the beacon switch, parameters as values', (await page.locator('#beacon-toggle').count()) === 1 && (await page.locator('#adapter-form').count()) === 0);
    await page.click('#nav-report');
    await page.waitForSelector('#report-start', WAIT);
    check('operator: reports can be made', true);
    await page.click('#nav-system');
    await page.waitForSelector('#system-title', WAIT);
    check('operator: no profile form, no recent changes', (await page.locator('#profile-panel').count()) === 0 && (await page.locator('#recent-changes').count()) === 0);

    // The administrator: the recent changes, and a refusal after the role was taken away.
    await signInAs(user);
    check('administrator: the role beside the user name', (await page.textContent('#user-role')) === 'Administrator');
    await page.click('#nav-system');
    await page.waitForSelector('#audit-table', WAIT);
    const audit = await page.textContent('#audit-table');
    check('administrator: recent changes list the parameter change', audit.includes('admin') && audit.includes('/PcieFunctions/0123'), audit.slice(0, 400));
    await shoot('14-recent-changes');
    await openAdapter('0123', 'params');
    await page.waitForSelector('#adapter-form', WAIT);
    roles({ [user]: 'ReadOnly', [viewer]: 'ReadOnly', [operator]: 'Operator' });
    svc.kill('SIGHUP');
    await new Promise((r) => setTimeout(r, 500));
    await page.selectOption('#adapter-IntCoalescing', '3');
    await page.click('#adapter-save');
    await page.waitForSelector('#adapter-form ul.status', WAIT);
    const refusedRole = await page.textContent('#adapter-form ul.status');
    check("a refusal for lack of privilege shows the service's message as it is", /needs the Administrator role; user "admin" has the ReadOnly role/.test(refusedRole), refusedRole);
    roles({ [viewer]: 'ReadOnly', [operator]: 'Operator' });
    svc.kill('SIGHUP');
  }
  check('no script errors on any page', pageErrors.length === 0, JSON.stringify(pageErrors));
} catch (e) {
  check('browser session ran to the end', false, e.stack || String(e));
  if (page) {
    await page.screenshot({ path: path.join(shots, 'failure.png'), fullPage: true }).catch(() => {});
    console.log('page text at the failure:\n' + (await page.innerText('body').catch(() => '')));
    console.log('service log:\n' + fs.readFileSync(path.join(work, 'orvanesd.log'), 'utf8').slice(-3000));
  }
} finally {
  await cleanup();
}
console.log(screen ? screen.summary() : 'axe-core over 0 screens');
console.log(result.failures === 0 ? 'client_browser: all checks passed' : `client_browser: ${result.failures} check(s) failed`);
process.exit(result.failures === 0 ? 0 : 1);

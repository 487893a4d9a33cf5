// The web client in a real browser (Debian's chromium, driven by playwright-core) against the real
// service with the stand-in adapter library: a wrong password shown as such, sign in, the system,
// PCIe functions, one function and its locate beacon, hiding an issue kind, a system report made
// and downloaded, and a token renewed when it ran out or was refused. Screen shots of the main
// screens are saved in ORVANES_TEST_OUT. Exits 77 (skipped) only when chromium is not installed.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const STAGE = process.env.ORVANES_STAGE_DIR;
const CLIENT = process.env.ORVANES_CLIENT_DIR || path.join(STAGE, 'desktop', 'client');
const OUT = process.env.ORVANES_TEST_OUT;
const MODULES = process.env.ORVANES_CLIENT_NODE_MODULES;
const CHROMIUM = '/usr/bin/chromium';

if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIP: ${CHROMIUM} is not installed; the client cannot be run in a browser`);
  process.exit(77);
}
const { chromium } = createRequire(path.join(MODULES, 'x.js'))('playwright-core');

let failures = 0;
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok' : 'FAIL'}: ${what}${!ok && detail ? ` (${detail})` : ''}`);
  if (!ok) failures += 1;
}

fs.mkdirSync(OUT, { recursive: true });
const shots = path.join(OUT, 'screens');
fs.mkdirSync(shots, { recursive: true });
const work = fs.mkdtempSync(path.join(OUT, 'browser-'));
const bin = path.join(work, 'bin');
fs.mkdirSync(path.join(bin, 'diag'), { recursive: true });
for (const f of ['orvanesd', 'libpelk.so', 'pelk', 'sample-inventory.json', 'diag/getreport.sh'])
  fs.copyFileSync(path.join(STAGE, f), path.join(bin, f));
for (const f of ['orvanesd', 'pelk', 'diag/getreport.sh']) fs.chmodSync(path.join(bin, f), 0o755);
const fake = path.join(work, 'fakebin');
fs.mkdirSync(fake);
for (const tool of ['lspci', 'ethtool', 'dmesg', 'journalctl', 'lscpu'])
  fs.writeFileSync(path.join(fake, tool), `#!/bin/sh\necho fake ${tool}\n`, { mode: 0o755 });
for (const d of ['etc', 'tmp', 'home']) fs.mkdirSync(path.join(work, d));

const run = (cmd, args, input) => execFileSync(cmd, args, { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();
const p12Password = `browser-${process.pid}`;
run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
  '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
  '-keyout', path.join(work, 'key.pem'), '-out', path.join(work, 'cert.pem')]);
run('openssl', ['pkcs12', '-export', '-inkey', path.join(work, 'key.pem'), '-in', path.join(work, 'cert.pem'),
  '-passout', `pass:${p12Password}`, '-out', path.join(bin, 'server.p12')]);
// The browser accepts exactly this certificate (by its public key), nothing else.
const spki = execFileSync('sh', ['-c',
  `openssl x509 -in "${path.join(work, 'cert.pem')}" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64`]).toString().trim();
const user = 'admin';
const password = 'Browser-Test-pw1';
const hash = run('openssl', ['passwd', '-6', '-stdin'], password).trim();
fs.writeFileSync(path.join(work, 'pelk_users'), `${user}:${hash}\n`, { mode: 0o600 });

const freePort = (type = 'tcp') =>
  new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
const port = await freePort();
const ssdpPort = await freePort();
const env = {
  PATH: `${fake}:/usr/local/bin:/usr/bin:/bin`,
  HOME: path.join(work, 'home'),
  ORVANES_PORT: String(port),
  ORVANES_BIND: '127.0.0.1',
  ORVANES_SSDP_PORT: String(ssdpPort),
  ORVANES_ETC_DIR: path.join(work, 'etc'),
  ORVANES_TMP_DIR: path.join(work, 'tmp'),
  ORVANES_P12_PASSWORD: p12Password,
  ORVANES_TOKEN_KEY: 'browser-token-key-0123456789abcdef0123456789',
  ORVANES_CLIENT_SECRET: 'browser-client-secret-012345',
  PELK_USERS_FILE: path.join(work, 'pelk_users'),
  PELK_SIM_STATE: path.join(work, 'pelk_state.json'),
  PELK_SIM_INVENTORY: path.join(bin, 'sample-inventory.json'),
  ASAN_OPTIONS: 'detect_leaks=0',
};
const svcLog = fs.openSync(path.join(work, 'orvanesd.log'), 'w');
const svc = spawn(path.join(bin, 'orvanesd'), [], { env, stdio: ['ignore', svcLog, svcLog] });
let context = null;
let page = null;

async function cleanup() {
  if (context) await context.close().catch(() => {});
  if (svc.exitCode === null) {
    svc.kill('SIGKILL');
    await new Promise((r) => svc.once('exit', r));
  }
  fs.rmSync(work, { recursive: true, force: true });
}

const portOpen = () =>
  new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1', () => {
      c.end();
      resolve(true);
    });
    c.on('error', () => resolve(false));
  });

try {
  let up = false;
  for (let i = 0; i < 300 && !up && svc.exitCode === null; i++) {
    up = await portOpen();
    if (!up) await new Promise((r) => setTimeout(r, 100));
  }
  if (!up) throw new Error('orvanesd did not start:\n' + fs.readFileSync(path.join(work, 'orvanesd.log'), 'utf8'));

  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1100, height: 820 },
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--allow-file-access-from-files', '--disable-web-security',
      `--ignore-certificate-errors-spki-list=${spki}`],
  });
  page = context.pages()[0] || (await context.newPage());
  const grants = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/api/v1/AuthGrant')) grants.push(r.url());
  });
  page.on('pageerror', (e) => console.log('page error:', e.message));
  const serviceUrl = `https://127.0.0.1:${port}`;
  const index = pathToFileURL(path.join(CLIENT, 'index.html')).href;
  await page.goto(`${index}?arg=${encodeURIComponent(serviceUrl)}&arg=second`);

  const args = await page.evaluate(() => window.orvanesClient.entryArguments);
  check('entry-point arguments in order', JSON.stringify(args) === JSON.stringify([serviceUrl, 'second']), JSON.stringify(args));
  await page.waitForSelector('#login-user', { timeout: 15000 });
  check('a service URL argument opens the service directly', (await page.textContent('h1')).includes(serviceUrl));

  // Wrong password: the token endpoint's error, shown as such.
  await page.fill('#login-user', user);
  await page.fill('#login-password', 'not-the-password');
  await page.click('#login-submit');
  const alert = await page.waitForSelector('[role=alert]', { timeout: 15000 });
  const alertText = await alert.textContent();
  check('wrong password shown as such', /user name or password is wrong \(invalid_grant\)/.test(alertText), alertText);
  await page.screenshot({ path: path.join(shots, '01-wrong-password.png') });

  await page.fill('#login-password', password);
  await page.click('#login-submit');
  await page.waitForSelector('.workspace', { timeout: 15000 });
  await page.waitForSelector('.resource h1', { timeout: 15000 });
  check('signed in: the system is shown', (await page.textContent('.resource h1')).startsWith('System'));
  await page.screenshot({ path: path.join(shots, '02-system.png'), fullPage: true });

  // PCIe functions and one of them.
  await page.click('text=PCIe functions');
  await page.waitForSelector('table.members button.open', { timeout: 15000 });
  const functions = await page.$$eval('table.members button.open', (b) => b.map((x) => x.textContent));
  check('PCIe functions listed', functions.length > 0, JSON.stringify(functions));
  await page.screenshot({ path: path.join(shots, '03-pcie-functions.png'), fullPage: true });
  await page.click('table.members button.open >> nth=0');
  await page.waitForSelector('.resource h1:has-text("PCIe function:")', { timeout: 15000 });
  check('one function opened', true);
  await page.screenshot({ path: path.join(shots, '04-pcie-function.png'), fullPage: true });

  // Locate beacon on and off.
  const beacon = page.locator('[data-action=LocateBeacon]');
  check('function offers the locate beacon', (await beacon.count()) === 1);
  await beacon.locator('button[data-command=start]').click();
  await page.waitForSelector('.actions .msg:has-text("LocateBeacon: start")', { timeout: 15000 });
  await page.waitForFunction(() => !/…$/.test(document.querySelector('.actions .msg').textContent), null, { timeout: 15000 });
  const beaconMsg = await page.textContent('.actions .msg');
  check('beacon started', beaconMsg.includes('start done'), beaconMsg);
  await page.screenshot({ path: path.join(shots, '05-beacon.png'), fullPage: true });
  await page.locator('[data-action=LocateBeacon] button[data-command=stop]').click();
  await page.waitForSelector('.actions .msg:has-text("stop done")', { timeout: 15000 });

  // A phy: reset its statistics, when the function has phys.
  const phyLinks = page.locator('.panel:has(h3:text-is("Phys")) button.open');
  if ((await phyLinks.count()) > 0) {
    await phyLinks.first().click();
    await page.waitForSelector('.resource h1:has-text("Phy:")', { timeout: 15000 });
    await page.locator('[data-action=ResetStats] button[data-command=reset]').click();
    await page.waitForSelector('.actions .msg:has-text("ResetStats: reset")', { timeout: 15000 });
    await page.waitForFunction(() => !/…$/.test(document.querySelector('.actions .msg').textContent), null, { timeout: 15000 });
    const m = await page.textContent('.actions .msg');
    check('phy statistics reset', m.includes('reset done'), m);
  }

  // An expired token is renewed before the next request; a refused one once more after a 401.
  const before = grants.length;
  await page.evaluate(() => {
    window.orvanesClient.api.expiresAt = Date.now() - 1000;
  });
  await page.click('text=PCIe functions');
  await page.waitForSelector('table.members button.open', { timeout: 15000 });
  check('expired token renewed', grants.length === before + 1, `${grants.length - before} grants`);
  await page.evaluate(() => {
    window.orvanesClient.api.token = 'eyJhbGciOiJIUzI1NiJ9.e30.invalid';
  });
  await page.click('nav >> text=System');
  await page.waitForSelector('.resource h1:has-text("System")', { timeout: 15000 });
  check('refused token renewed after 401 invalid_token', grants.length === before + 2, `${grants.length - before} grants`);

  // Hide one kind of issue, where the service reports any.
  const issuePages = [null, ...functions.map((_, i) => i)];
  let hid = null;
  for (const i of issuePages) {
    if (i === null) await page.click('nav >> text=System');
    else {
      await page.click('text=PCIe functions');
      await page.click(`table.members button.open >> nth=${i}`);
    }
    await page.waitForSelector('.panel h3:text-is("Diagnostics")', { timeout: 15000 });
    const btn = page.locator('button.hide-kind').first();
    if ((await btn.count()) === 0) continue;
    hid = await page.locator('.issue').first().locator('.muted').textContent();
    hid = hid.replace(/[()\s]/g, '');
    await page.screenshot({ path: path.join(shots, '06-issues.png'), fullPage: true });
    await btn.click();
    await page.waitForSelector('.msg.ok:has-text("are hidden now")', { timeout: 15000 });
    await page.waitForFunction(
      (key) => ![...document.querySelectorAll('.issue .muted')].some((e) => e.textContent.includes(`(${key})`)),
      hid,
      { timeout: 15000 },
    ).catch(() => {});
    const still = await page.$$eval('.issue .muted', (els) => els.map((e) => e.textContent));
    check('issues of the hidden kind no longer shown', !still.some((t) => t.includes(`(${hid})`)), JSON.stringify(still));
    await page.screenshot({ path: path.join(shots, '07-issue-hidden.png'), fullPage: true });
    break;
  }
  check('an issue kind was found to hide', hid !== null);
  if (hid) {
    await page.click('text=Hidden issue kinds');
    await page.waitForSelector('#hidden-kinds', { timeout: 15000 });
    check('hidden kind listed', (await page.textContent('#hidden-kinds')).includes(hid));
  }

  // Tuning profile: applied, or the service's own error shown.
  await page.click('nav >> text=System');
  if ((await page.locator('#profile-apply-system').count()) > 0) {
    await page.click('#profile-apply-system');
    await page.waitForSelector('.panel .msg.ok, .panel .msg.error', { timeout: 15000 });
    const m = await page.textContent('.panel .msg.ok, .panel .msg.error');
    check('profile apply answered with a message', m.length > 0 && !m.includes('Applying'), m);
  }

  // System report: made, followed, downloaded.
  await page.click('text=System report');
  await page.click('#report-start');
  await page.waitForSelector('#report-state:has-text("Generating"), #report-download', { timeout: 15000 });
  await page.screenshot({ path: path.join(shots, '08-report-running.png'), fullPage: true });
  await page.waitForSelector('#report-download', { timeout: 120000 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#report-download')]);
  const saved = path.join(work, 'report.tgz');
  await download.saveAs(saved);
  const bytes = fs.readFileSync(saved);
  check('report downloaded as gzip', bytes.length > 0 && bytes[0] === 0x1f && bytes[1] === 0x8b, `${bytes.length} bytes`);
  check('report name kept', /^tarvik_report_.*\.tgz$/.test(download.suggestedFilename()), download.suggestedFilename());
  await page.waitForSelector('#download-state:has-text("Saved")', { timeout: 15000 });
  await page.screenshot({ path: path.join(shots, '09-report-downloaded.png'), fullPage: true });
} catch (e) {
  check('browser session ran to the end', false, e.stack || String(e));
  if (page) {
    await page.screenshot({ path: path.join(shots, 'failure.png'), fullPage: true }).catch(() => {});
    console.log('page text at the failure:\n' + (await page.innerText('body').catch(() => '')));
  }
} finally {
  await cleanup();
}
console.log(failures === 0 ? 'client_browser: all checks passed' : `client_browser: ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);

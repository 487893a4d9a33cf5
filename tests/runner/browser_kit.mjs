// Shared pieces of the console's browser tests and the fleet benchmark: staged services of the
// real orvanesd with the stand-in adapter library (each on its own loopback address, with its own
// inventory, state, roles and folders), one certificate for all of them, Debian's chromium through
// playwright-core, the API called from outside the browser, and the screen checks (pictures at
// two window sizes, nothing wider than the window, axe-core, every control named).
import { spawn, execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';

export const CHROMIUM = '/usr/bin/chromium';
export const SMALL = { width: 1100, height: 820 }; // the runner's minimum window
export const LARGE = { width: 1680, height: 1050 };
export const SSDP_TYPE = 'urn:tarvikor:service:orvanes-rest:1';

export function clientModules(modulesDir) {
  const requireClient = createRequire(path.join(modulesDir, 'x.js'));
  return {
    chromium: requireClient('playwright-core').chromium,
    axeSource: fs.readFileSync(requireClient.resolve('axe-core/axe.min.js'), 'utf8'),
  };
}

// The start of a browser test: skipped (exit 77) when chromium is not installed; playwright-core and
// axe-core, the checker (result.check, result.failures), a fresh folder for the pictures
// (out/shots) and a work folder of this run (out/work-XXXXXX).
export function browserTest({ modules, out, shots, work }) {
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`SKIP: ${CHROMIUM} is not installed; the client cannot be run in a browser`);
    process.exit(77);
  }
  fs.mkdirSync(out, { recursive: true });
  const shotsDir = path.join(out, shots);
  fs.rmSync(shotsDir, { recursive: true, force: true });
  fs.mkdirSync(shotsDir, { recursive: true });
  return { ...clientModules(modules), result: checker(), shots: shotsDir, work: fs.mkdtempSync(path.join(out, `${work}-`)) };
}

export function checker() {
  const t0 = Date.now();
  const c = {
    failures: 0,
    check(what, ok, detail = '') {
      console.log(`${ok ? 'ok' : 'FAIL'}: ${what}${!ok && detail ? ` (${detail})` : ''} [${((Date.now() - t0) / 1000).toFixed(1)} s]`);
      if (!ok) c.failures += 1;
    },
  };
  return c;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(cond, ms = 15000) {
  for (const end = Date.now() + ms; !(await cond()) && Date.now() < end; ) await sleep(50);
}

export const run = (cmd, args, input) => execFileSync(cmd, args, { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();

export function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, host, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A self-signed certificate for localhost and the given addresses, as server.p12 in each bin
// folder; answers the PEM and the base64 SHA-256 of its public key (for chromium's SPKI list).
export function makeCertificate(work, ips) {
  const key = path.join(work, 'key.pem');
  const cert = path.join(work, 'cert.pem');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-addext', `subjectAltName=DNS:localhost,${ips.map((ip) => `IP:${ip}`).join(',')}`,
    '-keyout', key, '-out', cert]);
  const password = `fleet-${process.pid}`;
  const p12 = path.join(work, 'server.p12');
  run('openssl', ['pkcs12', '-export', '-inkey', key, '-in', cert, '-passout', `pass:${password}`, '-out', p12]);
  const spki = execFileSync('sh', ['-c', `openssl x509 -in "${cert}" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64`]).toString().trim();
  const fingerprint = run('openssl', ['x509', '-in', cert, '-noout', '-fingerprint', '-sha256']).trim().split('=').pop();
  return { pem: fs.readFileSync(cert), p12, password, spki, fingerprint };
}

export function usersFile(file, users) {
  fs.writeFileSync(file, Object.entries(users).map(([u, pw]) => `${u}:${run('openssl', ['passwd', '-6', '-stdin'], pw).trim()}\n`).join(''), { mode: 0o600 });
}

// One service: its own folders under `dir`, listening on bind:port, SSDP on its own port.
// inventory: the stand-in's inventory object; roles: { user: role } (everyone else administers).
export function stageService({ stage, dir, bind, port, ssdpPort, inventory, roles = {}, cert, users, fakebin, delayMs }) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(path.join(bin, 'diag'), { recursive: true });
  for (const f of ['orvanesd', 'libpelk.so', 'pelk', 'diag/getreport.sh']) {
    fs.copyFileSync(path.join(stage, f), path.join(bin, f));
    if (f !== 'libpelk.so') fs.chmodSync(path.join(bin, f), 0o755);
  }
  fs.copyFileSync(cert.p12, path.join(bin, 'server.p12'));
  const inventoryPath = path.join(bin, 'inventory.json');
  fs.writeFileSync(inventoryPath, JSON.stringify(inventory));
  const root = path.join(dir, 'root');
  for (const d of ['etc', 'tmp', 'home', 'state', path.join('root', 'etc'), path.join('root', 'sys', 'devices')]) fs.mkdirSync(path.join(dir, d), { recursive: true });
  fs.writeFileSync(path.join(root, 'etc/os-release'), 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nID=debian\n');
  const rolesFile = path.join(dir, 'etc', 'roles.json');
  const svc = {
    dir, bind, port, ssdpPort, inventoryPath, rolesFile,
    url: `https://${bind}:${port}`,
    key: `${bind}:${port}`,
    statePath: path.join(dir, 'pelk_state.json'),
    proc: null,
    setRoles(r) {
      fs.writeFileSync(rolesFile, JSON.stringify({ Users: r }));
      if (svc.proc && svc.proc.exitCode === null) svc.proc.kill('SIGHUP');
    },
  };
  fs.writeFileSync(rolesFile, JSON.stringify({ Users: roles }));
  svc.env = {
    PATH: `${fakebin}:/usr/local/bin:/usr/bin:/bin`,
    HOME: path.join(dir, 'home'),
    ORVANES_PORT: String(port),
    ORVANES_BIND: bind,
    ORVANES_SSDP_PORT: String(ssdpPort),
    ORVANES_ETC_DIR: path.join(dir, 'etc'),
    ORVANES_STATE_DIR: path.join(dir, 'state'),
    ORVANES_TMP_DIR: path.join(dir, 'tmp'),
    ORVANES_HOST_ROOT: root,
    ORVANES_P12_PASSWORD: cert.password,
    ORVANES_TOKEN_KEY: 'fleet-token-key-0123456789abcdef0123456789',
    ORVANES_CLIENT_SECRET: 'fleet-client-secret-012345',
    PELK_USERS_FILE: users,
    PELK_SIM_STATE: svc.statePath,
    PELK_SIM_INVENTORY: inventoryPath,
    ...(delayMs ? { PELK_SIM_DELAY_MS: String(delayMs) } : {}),
    ASAN_OPTIONS: 'detect_leaks=0',
  };
  svc.start = () => {
    const log = fs.openSync(path.join(dir, 'orvanesd.log'), 'a');
    svc.proc = spawn(path.join(bin, 'orvanesd'), [], { env: svc.env, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    return svc.proc;
  };
  svc.stop = async () => {
    if (svc.proc && svc.proc.exitCode === null && svc.proc.signalCode === null) {
      const gone = new Promise((r) => svc.proc.once('exit', r));
      svc.proc.kill('SIGKILL');
      await gone;
    }
  };
  svc.log = () => (fs.existsSync(path.join(dir, 'orvanesd.log')) ? fs.readFileSync(path.join(dir, 'orvanesd.log'), 'utf8') : '');
  svc.api = (method, p, body, auth) => apiCall({ host: bind, port, ca: cert.pem, auth }, method, p, body);
  return svc;
}

// Fake host tools: every command fails (no tuned, no cpupower): nothing of this machine is touched.
export function fakeTools(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const t of ['cpupower', 'tuned-adm', 'ethtool', 'nmcli', 'systemctl', 'ip', 'ifconfig', 'lspci', 'lscpu'])
    fs.writeFileSync(path.join(dir, t), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  return dir;
}

export function portOpen(host, port) {
  return new Promise((resolve) => {
    const c = net.connect(port, host, () => {
      c.end();
      resolve(true);
    });
    c.on('error', () => resolve(false));
  });
}

export async function waitUp(svc, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    if (svc.proc.exitCode !== null) break;
    if (await portOpen(svc.bind, svc.port)) return;
    await sleep(100);
  }
  throw new Error(`orvanesd on ${svc.key} did not start:\n${svc.log().slice(-2000)}`);
}

// A TCP listener that accepts and never answers: a host that hangs.
export function blackHole(host, port) {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => sockets.delete(s));
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(port, host, () =>
      resolve({
        close: () =>
          new Promise((r) => {
            for (const s of sockets) s.destroy();
            server.close(() => r());
          }),
      }),
    );
  });
}

// The API from outside the browser: { status, headers, body }.
export function apiCall({ host, port, ca, auth }, method, p, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = https.request({ host, port, path: p, method, ca, auth, servername: 'localhost',
      headers: { ...(data ? { 'content-type': 'application/json' } : {}), ...headers } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        let parsed = text;
        try {
          parsed = JSON.parse(text);
        } catch {
          /* plain text */
        }
        resolve({ status: res.statusCode, headers: res.headers, body: parsed });
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

// A real SSDP search from this process: an M-SEARCH for the service type sent to each of the
// given ports on loopback, the answers collected for timeoutMs: [{ location, hostName }].
export function ssdpSearch(ports, timeoutMs = 1500) {
  return new Promise((resolve) => {
    const sock = dgram.createSocket('udp4');
    const found = new Map();
    sock.on('message', (msg) => {
      const lines = msg.toString('utf8').split('\r\n');
      if (!/^HTTP\/1\.1 200 OK/.test(lines[0] || '')) return;
      const h = {};
      for (const l of lines.slice(1)) {
        const i = l.indexOf(':');
        if (i > 0) h[l.slice(0, i).toUpperCase()] = l.slice(i + 1).trim();
      }
      if (h.ST !== SSDP_TYPE || !h.LOCATION) return;
      found.set(h.LOCATION, { location: h.LOCATION, hostName: h['TARVIKOR-HOSTNAME'] || '' });
    });
    sock.on('error', () => {});
    sock.bind(0, '127.0.0.1', () => {
      const text = `M-SEARCH * HTTP/1.1\r\nHOST: 239.192.65.84:40499\r\nMAN: "ssdp:discover"\r\nMX: 1\r\nST: ${SSDP_TYPE}\r\n\r\n`;
      for (const p of ports) sock.send(text, p, '127.0.0.1');
      setTimeout(() => {
        sock.close();
        resolve([...found.values()]);
      }, timeoutMs);
    });
  });
}

// options: more of playwright's launch options (e.g. acceptDownloads), the viewport at the least.
export function launchChromium(chromium, profileDir, spki, options = {}) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: SMALL,
    ...options,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--allow-file-access-from-files', '--disable-web-security',
      `--ignore-certificate-errors-spki-list=${spki}`],
  });
}

// Screen checks: a picture at both window sizes, nothing wider than the window, axe-core with
// no critical or serious violation, every control named. Every axe-core violation is counted by
// its impact for summary(). Options: fullHeight, the selector of a part that scrolls inside the
// window, laid out whole for the picture; wideIn, the elements that must fit the window (all of
// the app by default); wideExcept, the selector of parts whose insides may be wider.
export function screens({ page, dir, axeSource, check, fullHeight = null, wideIn = '#app *', wideExcept = null }) {
  const tally = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  let axeRuns = 0;
  async function axeCheck(name) {
    await page.evaluate(axeSource + '\n;true'); // the page's own policy allows no inline script: evaluated from outside
    const violations = await page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length, help: v.help, first: v.nodes[0] && v.nodes[0].failureSummary, target: v.nodes[0] && String(v.nodes[0].target) }));
    });
    axeRuns += 1;
    for (const v of violations) tally[v.impact] = (tally[v.impact] || 0) + v.nodes;
    const grave = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious');
    check(`${name}: no critical or serious accessibility violation (axe-core)`, grave.length === 0, JSON.stringify(grave).slice(0, 1500));
    const rest = violations.filter((v) => !grave.includes(v));
    if (rest.length) console.log(`  ${name}: axe-core also notes ${rest.map((v) => `${v.id} (${v.impact}, ${v.nodes})`).join(', ')}`);
  }
  async function shoot(name) {
    for (const [size, suffix] of [[SMALL, ''], [LARGE, '-large']]) {
      await page.setViewportSize(size);
      await page.evaluate((whole) => {
        const w = whole && document.querySelector(whole);
        if (w) Object.assign(w.style, { height: 'auto', minHeight: '100vh' });
        return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }, fullHeight);
      await page.screenshot({ path: path.join(dir, `${name}${suffix}.png`), fullPage: true });
      if (fullHeight)
        await page.evaluate((whole) => {
          const w = document.querySelector(whole);
          if (w) Object.assign(w.style, { height: '', minHeight: '' });
        }, fullHeight);
      const wide = await page.evaluate(([within, except]) => {
        const out = [];
        const limit = document.documentElement.clientWidth;
        for (const el of document.querySelectorAll(within)) {
          const r = el.getBoundingClientRect();
          if (r.width && r.right > limit + 1 && !(except && el.closest(except))) out.push(`${el.tagName}.${el.className}`);
        }
        return out.slice(0, 5);
      }, [wideIn, wideExcept]);
      check(`${name}${suffix}: nothing wider than the window`, wide.length === 0, JSON.stringify(wide));
      await axeCheck(`${name}${suffix}`);
    }
    await page.setViewportSize(SMALL);
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll('button, input, select, [role=tab], [role=progressbar]')]
        .filter((el) => {
          if (el.type === 'hidden') return false;
          const name = el.getAttribute('aria-label') || el.getAttribute('aria-labelledby') || (el.labels && el.labels.length && el.labels[0].textContent.trim()) || el.textContent.trim() || el.title;
          return !name;
        })
        .map((el) => el.outerHTML.slice(0, 80)),
    );
    check(`${name}: every control has a name`, unnamed.length === 0, JSON.stringify(unnamed));
  }
  const summary = () => `axe-core over ${axeRuns} screens: ${Object.entries(tally).map(([k, n]) => `${n} ${k}`).join(', ')}`;
  return { shoot, axeCheck, tally, summary };
}

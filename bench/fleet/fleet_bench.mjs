// The fleet page's fill time: see run.sh. Prints each round's times and the median.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import * as kit from '../../tests/runner/browser_kit.mjs';

const STAGE = process.env.ORVANES_STAGE_DIR;
const CLIENT = process.env.ORVANES_CLIENT_DIR;
const OUT = process.env.ORVANES_BENCH_OUT;
const HOSTS = Number(process.env.HOSTS || 20);
const ROUNDS = Number(process.env.ROUNDS || 3);
const { chromium } = kit.clientModules(process.env.ORVANES_CLIENT_NODE_MODULES);

fs.mkdirSync(OUT, { recursive: true });
const work = fs.mkdtempSync(path.join(OUT, 'run-'));
const user = 'bench';
const password = 'Bench-pw-1';
const usersPath = path.join(work, 'users');
kit.usersFile(usersPath, { [user]: password });
const fake = kit.fakeTools(path.join(work, 'fakebin'));
const ips = Array.from({ length: HOSTS + 2 }, (_, i) => `127.0.1.${10 + i}`);
const cert = kit.makeCertificate(work, ips);
const inventory = JSON.parse(fs.readFileSync(path.join(STAGE, 'sample-inventory.json'), 'utf8'));
const port = await kit.freePort();
const services = [];
for (let i = 0; i < HOSTS + 1; i++)
  services.push(kit.stageService({ stage: STAGE, dir: path.join(work, `s${i}`), bind: ips[i], port, ssdpPort: await kit.freePort(), inventory, cert, users: usersPath, fakebin: fake }));
const stopped = services.pop(); // started, then stopped: its address refuses
const hangKey = `${ips[HOSTS + 1]}:${port}`;
let hole = null;
let context = null;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

try {
  for (const s of [...services, stopped]) s.start();
  for (const s of [...services, stopped]) await kit.waitUp(s, 60000);
  await stopped.stop();
  hole = await kit.blackHole(ips[HOSTS + 1], port);
  context = await kit.launchChromium(chromium, path.join(work, 'profile'), cert.spki);
  const keys = [...services.map((s) => s.key), stopped.key, hangKey];
  const login = JSON.stringify({ user, password });
  const fills = [];
  const kept = {};
  const refreshes = [];
  const refreshesReachable = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const page = await context.newPage();
    // The runner's engine as the page sees it: every host pinned, its login kept.
    await page.exposeFunction('benchEngineCall', (plugin, method, argsText) => {
      const args = JSON.parse(argsText);
      if (plugin === 'hosts' && method === 'load') return JSON.stringify({ hosts: keys.map((k) => ({ url: `https://${k}`, added: true })) });
      if (plugin === 'trust' && method === 'inspect') return JSON.stringify({ state: 'pinned', fingerprint: cert.fingerprint });
      // the secret store keeps the logins and, once registered, each host's client registration
      if (plugin === 'credentials' && method === 'lookup') return JSON.stringify(args.kind === 'login' ? login : kept[`${args.service}|${args.kind}`] ?? null);
      if (plugin === 'credentials' && method === 'store') kept[`${args.service}|${args.kind}`] = args.value;
      if (plugin === 'finder') return '[]';
      if (plugin === 'trust' && method === 'authority') return 'null';
      return 'true';
    });
    await page.addInitScript(() => {
      window.orvanesEngine = { args: [], call: (p, m, a) => window.benchEngineCall(p, m, JSON.stringify(a || {})).then((t) => JSON.parse(t)) };
    });
    const t0 = Date.now();
    await page.goto(pathToFileURL(path.join(CLIENT, 'index.html')).href);
    const wait = (key, state) => page.waitForSelector(`tr[data-host="${key}"][data-state="${state}"]`, { timeout: 60000 }).then(() => Date.now() - t0);
    const readyAt = await Promise.all(services.map((s) => wait(s.key, 'ok')));
    const stoppedAt = await wait(stopped.key, 'unreachable');
    const hangAt = await wait(hangKey, 'unreachable');
    const all = Math.max(...readyAt);
    const perHost = await page.evaluate(() => window.orvanesClient.fleet.list().map((h) => h.status && h.status.ms).filter((x) => x !== undefined));
    fills.push(all);
    const r0 = Date.now();
    const since = await page.evaluate(() => Date.now());
    await page.click('#fleet-refresh');
    // the reachable rows read again (the hanging host still waits for its time-out)
    await page.waitForFunction(({ since: t, keys: ks }) => ks.every((k) => {
      const h = window.orvanesClient.fleet.hosts.get(k);
      return h && h.status && h.status.readAt && h.status.readAt.getTime() >= t && h.status.state === 'ok';
    }), { since, keys: services.map((s) => s.key) }, { timeout: 60000 });
    const reachableRefresh = Date.now() - r0;
    refreshesReachable.push(reachableRefresh);
    await page.waitForFunction(() => !/Reading/.test(document.querySelector('#fleet-updated').textContent), null, { timeout: 60000 });
    const refresh = Date.now() - r0;
    refreshes.push(refresh);
    console.log(`round ${round}: ${HOSTS} reachable hosts read in ${all} ms (first ${Math.min(...readyAt)} ms); stopped host unreachable at ${stoppedAt} ms, hanging host at ${hangAt} ms; one refresh: reachable rows ${reachableRefresh} ms, all rows ${refresh} ms (the hanging host's time-out included); one host's first reading (sign-in included) median ${median(perHost)} ms`);
    await page.close();
  }
  console.log(`fleet: median fill of ${HOSTS} hosts ${median(fills)} ms (aim: under 5000 ms), median refresh of the reachable rows ${median(refreshesReachable)} ms, of all rows ${median(refreshes)} ms`);
} finally {
  if (context) await context.close().catch(() => {});
  for (const s of services) await s.stop();
  if (hole) await hole.close();
  fs.rmSync(work, { recursive: true, force: true });
  if (!fs.readdirSync(OUT).length) fs.rmdirSync(OUT);
}

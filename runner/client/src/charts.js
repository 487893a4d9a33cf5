// Counter charts: the statistics of a phy read on an interval and drawn as rates per second over
// the last minutes (uPlot), so that a rising error count is seen rather than read. Axes in the
// units people read (bytes per second with SI prefixes, counts in whole steps, clock times); the
// tooltip gives the exact values of the reading under the pointer.
import './locale_guard.js'; // before the chart library, which reads the language when it loads
import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';
import { html } from './ui.js';
import { labelOf, formatCount } from './labels.js';

export const WINDOW_SECONDS = 600;

// The counters worth a chart, per kind of statistics: errors first, then traffic.
const PICKS = {
  FcStats: {
    errors: ['CrcErrors', 'LinkFailErrors', 'LossOfSync', 'LossOfSignal', 'InvalidTxWords'],
    traffic: ['RxBytes', 'TxBytes'],
  },
  SasStats: { errors: ['InvalidDwords', 'DisparityErrors', 'LossOfDwordSync', 'PhyResetErrors', 'CrcErrors'], traffic: [] },
  PciStats: {
    errors: ['ErrReceiver', 'ErrBadTlp', 'ErrBadDllp', 'ErrReplayTimeout', 'ErrEcrc'],
    traffic: ['TlpPostedIn', 'TlpPostedOut'],
  },
  NetStats: {
    errors: ['RxErrors.CrcErrors', 'RxErrors.TotalErrors', 'RxErrors.DroppedPackets', 'TxErrors.TotalErrors', 'TxErrors.DroppedPackets'],
    traffic: ['RxCounters.GoodBytes', 'TxCounters.GoodBytes'],
  },
};
export const STATS_KEYS = Object.keys(PICKS);

const at = (obj, path) => path.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), obj);
const num = (v) => (typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : typeof v === 'number' ? v : undefined);

export function counterLabel(path) {
  const parts = path.split('.');
  const last = labelOf(parts[parts.length - 1]);
  const lower = /^[A-Z][a-z]/.test(last) ? last[0].toLowerCase() + last.slice(1) : last;
  if (parts[0] === 'RxErrors' || parts[0] === 'RxCounters') return `Received ${lower}`;
  if (parts[0] === 'TxErrors' || parts[0] === 'TxCounters') return `Sent ${lower}`;
  return last;
}

// Which statistics a phy carries and the counters of it to chart.
export function chartPlan(phy) {
  for (const k of STATS_KEYS) {
    if (!phy[k] || typeof phy[k] !== 'object') continue;
    const has = (p) => num(at(phy[k], p)) !== undefined;
    return { key: k, errors: PICKS[k].errors.filter(has), traffic: PICKS[k].traffic.filter(has) };
  }
  return null;
}

// Appends one reading to a history: { t: [seconds], raw: {path: [values]} }, trimmed to the window.
export function addSample(hist, stats, paths, t) {
  hist.t.push(t);
  for (const p of paths) (hist.raw[p] = hist.raw[p] || []).push(num(at(stats, p)));
  while (hist.t.length && hist.t[0] < t - WINDOW_SECONDS) {
    hist.t.shift();
    for (const p of paths) hist.raw[p].shift();
  }
}

// Rates per second between readings; a counter that went down (a reset) gives no point.
export function ratesOf(hist, path) {
  const raw = hist.raw[path] || [];
  const out = [null];
  for (let i = 1; i < hist.t.length; i++) {
    const dt = hist.t[i] - hist.t[i - 1];
    const a = raw[i - 1], b = raw[i];
    out.push(dt > 0 && a !== undefined && b !== undefined && b >= a ? (b - a) / dt : null);
  }
  return out;
}

const COLORS = ['#d64541', '#e08a00', '#7b4fd6', '#1f8a8a', '#c2185b', '#2f6fdb', '#3c9a3c'];

const SI = ['', 'k', 'M', 'G', 'T', 'P', 'E'];
// A rate of bytes per second with an SI prefix: 1534000 -> "1.53 MB/s"; 0 -> "0 B/s".
export function formatByteRate(v, digits = 3) {
  if (v === null || v === undefined || !Number.isFinite(v)) return '';
  let n = Math.abs(v);
  let i = 0;
  while (n >= 1000 && i < SI.length - 1) {
    n /= 1000;
    i += 1;
  }
  const text = i === 0 ? String(Math.round(n * 100) / 100) : String(Number(n.toPrecision(digits)));
  return `${v < 0 ? '−' : ''}${text} ${SI[i]}B/s`;
}

// A rate of a count per second: whole numbers on the axis; the exact rate in the tooltip.
export const formatCountTick = (v) => (Number.isInteger(v) ? formatCount(String(v)) : '');
export const formatCountRate = (v, unit) =>
  v === null || v === undefined || !Number.isFinite(v) ? '' : `${Number.isInteger(v) ? formatCount(String(v)) : String(Math.round(v * 1000) / 1000)} ${unit}/s`;

// Clock time of a reading (seconds since the epoch), to the second.
export const clockTime = (t) => new Date(t * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });

// Steps of the axes: whole counts, powers of a thousand times 1, 2, 5 for bytes, whole seconds
// and minutes for the time.
const WHOLE_STEPS = [];
for (let p = 1; p <= 1e15; p *= 10) WHOLE_STEPS.push(p, 2 * p, 5 * p);
const TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

// The tooltip: time and exact value of every series at the reading under the pointer.
function tooltipPlugin(fmt) {
  let tip = null;
  return {
    hooks: {
      init: (u) => {
        tip = document.createElement('div');
        tip.className = 'chart-tip';
        tip.hidden = true;
        u.over.appendChild(tip);
        u.over.addEventListener('mouseleave', () => (tip.hidden = true));
      },
      setCursor: (u) => {
        const i = u.cursor.idx;
        if (i === null || i === undefined || u.data[0][i] === undefined) {
          tip.hidden = true;
          return;
        }
        tip.replaceChildren();
        const head = document.createElement('b');
        head.textContent = clockTime(u.data[0][i]);
        tip.appendChild(head);
        u.series.slice(1).forEach((s, k) => {
          const row = document.createElement('div');
          const v = u.data[k + 1][i];
          row.textContent = `${s.label}: ${v === null || v === undefined ? '—' : fmt(v)}`;
          tip.appendChild(row);
        });
        tip.hidden = false;
        const x = u.cursor.left;
        tip.style.left = `${Math.min(x + 12, u.over.clientWidth - tip.offsetWidth)}px`;
        tip.style.top = `${Math.max(0, u.cursor.top - tip.offsetHeight - 8)}px`;
      },
    },
  };
}

// One chart: series are counter paths of the history; unit is "bytes" or a word ("errors").
export function CounterChart({ id, title, hist, paths, unit, version }) {
  const box = useRef(null);
  const plot = useRef(null);
  const rows = () => [hist.t.slice(), ...paths.map((p) => ratesOf(hist, p))];
  useEffect(() => {
    if (!box.current || !paths.length) return undefined;
    const css = getComputedStyle(document.documentElement);
    const fg = css.getPropertyValue('--muted').trim() || '#666';
    const grid = css.getPropertyValue('--line').trim() || '#ddd';
    const bytes = unit === 'bytes';
    const exact = bytes ? (v) => `${formatByteRate(v, 6)} (${formatCount(String(Math.round(v)))} bytes/s)` : (v) => formatCountRate(v, unit);
    const axis = { stroke: fg, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 } };
    const opts = {
      width: Math.max(240, box.current.clientWidth),
      height: 170,
      cursor: { drag: { x: false, y: false } },
      legend: { live: false },
      plugins: [tooltipPlugin(exact)],
      scales: { x: { time: true }, y: { range: (u, lo, hi) => [0, Math.max(1, (hi || 0) * 1.15)] } },
      axes: [
        { ...axis, incrs: TIME_STEPS, space: 70, values: (u, vals) => vals.map(clockTime) },
        { ...axis, size: bytes ? 80 : 56, incrs: WHOLE_STEPS, values: (u, vals) => vals.map((v) => (bytes ? formatByteRate(v) : formatCountTick(v))) },
      ],
      series: [
        { label: 'Time', value: (u, v) => (v === null ? '' : clockTime(v)) },
        ...paths.map((p, i) => ({ label: counterLabel(p), stroke: COLORS[i % COLORS.length], width: 2, points: { size: 5 }, value: (u, v) => (v === null ? '' : exact(v)) })),
      ],
    };
    plot.current = new uPlot(opts, rows(), box.current);
    const ro = new ResizeObserver(() => plot.current && plot.current.setSize({ width: Math.max(240, box.current.clientWidth), height: 170 }));
    ro.observe(box.current);
    return () => {
      ro.disconnect();
      plot.current && plot.current.destroy();
      plot.current = null;
    };
  }, [paths.join(',')]);
  useEffect(() => {
    if (plot.current) plot.current.setData(rows());
  }, [version]);
  const data = rows();
  const points = data.slice(1).reduce((n, s) => n + s.filter((v) => v !== null).length, 0);
  const last = Object.fromEntries(paths.map((p, i) => [p, data[i + 1][data[i + 1].length - 1]]));
  return html`<figure class="chart" id=${id} data-points=${points} data-last=${JSON.stringify(last)}>
    <figcaption>${title} <span class="muted">(per second, last ${WINDOW_SECONDS / 60} minutes)</span></figcaption>
    <div class="chart-box" ref=${box} role="img" aria-label=${`${title}: ${paths.map(counterLabel).join(', ')}`}></div>
    ${points === 0 && html`<p class="muted chart-wait">Waiting for a second reading…</p>`}
  </figure>`;
}

// Changes made across hosts, one host after the other: a firmware image written to every adapter
// of one model, and a tuning profile applied. Each stops at the first failure (the hosts after it
// are left untouched) and can be stopped between hosts. Every change goes through the host's own
// Api: sent with the tag of the record read just before (If-Match), refused with the service's
// own message when the user lacks the role on that host.
import { tagOf } from './api.js';
import { errorText, savedPref, keepPref } from './ui.js';

const members = (c) => (c && Array.isArray(c.Members) && c.Members.length ? c.Members : (c && (c.Urls || c.Members)) || []);
const VERSIONS_KEY = 'fleet.imageVersions'; // image SHA-256 -> the version a write of it reported

async function sha256(file) {
  const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The version an image carries. The service takes an image as bytes and tells its version only
// by the flash version of the adapter it was written to, so the version is known after the first
// successful write of an image; it is remembered by the image's SHA-256 for later rollouts of the
// same file (no secret: a hash and a version text).
export const imageVersions = {
  get: (hash) => savedPref(VERSIONS_KEY, {})[hash],
  set(hash, version) {
    const all = savedPref(VERSIONS_KEY, {});
    all[hash] = version;
    const keys = Object.keys(all);
    for (const k of keys.slice(0, Math.max(0, keys.length - 100))) delete all[k];
    keepPref(VERSIONS_KEY, all);
  },
};

const failureOf = (e) => ({ message: errorText(e), entries: e && e.details && e.details.length ? e.details : [] });

// hosts: [{ key, api, sysUrl }] in the order to write. report(key, patch) tells a host's progress:
// { result: 'running'|'updated'|'skipped'|'failed'|'stopped', done, total, sent, note, ... };
// shouldStop() is asked before each host. Answers { version, stoppedAt, failedAt }.
export async function firmwareRollout({ hosts, model, file, report, shouldStop }) {
  const hash = await sha256(file);
  let version = imageVersions.get(hash) || null;
  const known = Boolean(version);
  let failedAt = null;
  let stoppedAt = null;
  for (let i = 0; i < hosts.length; i++) {
    const { key, api, sysUrl } = hosts[i];
    if (failedAt || shouldStop()) {
      if (!failedAt && !stoppedAt) stoppedAt = key;
      report(key, { result: 'stopped', note: failedAt ? `Not started: the rollout stopped at ${failedAt}.` : 'Not started: the rollout was stopped.' });
      continue;
    }
    const tally = { updated: 0, skipped: 0, reboot: false, versions: [] };
    report(key, { result: 'running', done: 0, total: 0, sent: 0, note: 'Reading the adapters…' });
    try {
      const targets = members(await api.get(sysUrl + '/PcieFunctions')).filter((f) => f.ModelName === model);
      if (!targets.length) throw new Error(`No adapter of the model ${model} on this host.`);
      for (let j = 0; j < targets.length; j++) {
        const f = targets[j];
        report(key, { done: j, total: targets.length, sent: 0, note: `Adapter ${f.Id}…` });
        if (version && (f.FwVersion === version || f.FlashVersion === version)) {
          tally.skipped += 1;
          continue;
        }
        if (!f.FlashMgt) throw new Error(`Adapter ${f.Id} does not take firmware updates through the service.`);
        const now = await api.get(f.Url); // the record as it is now, with its tag
        const mgt = now.FlashMgt || f.FlashMgt;
        const form = new FormData();
        form.append('JsonData', new Blob([JSON.stringify({ ...now, FlashMgt: { ...mgt, Command: 'upload' } })], { type: 'application/json' }), 'JsonData.json');
        form.append('FileData', file, file.name);
        await api.upload(mgt.Url || f.Url + '/FlashManagement', form, (sent, total) =>
          report(key, { sent: sent < 0 ? 100 : total ? (100 * sent) / total : 0, note: sent < 0 ? `Adapter ${f.Id}: writing the image…` : `Adapter ${f.Id}: sending the image…` }),
          { ifMatch: tagOf(now) });
        const after = await api.get(f.Url);
        if (!version && after.FlashVersion) {
          version = after.FlashVersion;
          imageVersions.set(hash, version);
        }
        tally.updated += 1;
        tally.versions.push(after.FlashVersion);
        if (after.FlashVersion && after.FlashVersion !== after.FwVersion) tally.reboot = true;
      }
      report(key, {
        result: tally.updated ? 'updated' : 'skipped',
        done: targets.length,
        total: targets.length,
        sent: 100,
        ...tally,
        note: tally.updated
          ? `${tally.updated} adapter${tally.updated > 1 ? 's' : ''} updated${tally.skipped ? `, ${tally.skipped} already at ${version}` : ''}${tally.reboot ? '; a reboot makes the new firmware run' : ''}.`
          : `Every adapter already runs or holds ${version}.`,
      });
    } catch (e) {
      failedAt = key;
      report(key, { result: 'failed', ...tally, ...failureOf(e), note: errorText(e) });
    }
  }
  return { version, known, failedAt, stoppedAt, hash };
}

// A tuning profile applied host by host: to the system (the saved profile, governor and tuned)
// and to all its adapters, as chosen. report(key, patch) as above with result 'applied'.
export async function profileRollout({ hosts, profile, target, report, shouldStop }) {
  let failedAt = null;
  let stoppedAt = null;
  for (const { key, api, sysUrl } of hosts) {
    if (failedAt || shouldStop()) {
      if (!failedAt && !stoppedAt) stoppedAt = key;
      report(key, { result: 'stopped', note: failedAt ? `Not started: the rollout stopped at ${failedAt}.` : 'Not started: the rollout was stopped.' });
      continue;
    }
    report(key, { result: 'running', note: 'Applying…' });
    try {
      const entries = [];
      const system = await api.get(sysUrl);
      const mgt = system.ProfileMgt;
      if (!mgt) throw new Error('This host offers no tuning profiles.');
      if (!(mgt.Profiles || []).some((p) => p.Key === profile)) throw new Error(`This host does not offer the profile ${profile}.`);
      if (target !== 'adapters') {
        const r = await api.post(mgt.Url || sysUrl + '/Profiles', { ...mgt, NewProfile: profile, Command: 'update' }, { ifMatch: tagOf(system) });
        entries.push(...((r && r.Status) || []));
      }
      if (target !== 'system') {
        const basis = await api.get(sysUrl + '/PcieFunctions');
        const r = await api.post(sysUrl + '/PcieFunctions', { ...mgt, NewProfile: profile, Command: 'update' }, { ifMatch: tagOf(basis) });
        entries.push(...((r && r.Status) || []));
      }
      const warnings = entries.filter((s) => (s.Severity || '').toLowerCase() === 'warning');
      report(key, { result: 'applied', entries, note: warnings.length ? `Applied, with ${warnings.length} warning${warnings.length > 1 ? 's' : ''}.` : 'Applied.' });
    } catch (e) {
      failedAt = key;
      report(key, { result: 'failed', ...failureOf(e), note: errorText(e) });
    }
  }
  return { failedAt, stoppedAt };
}

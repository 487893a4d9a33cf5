#!/usr/bin/env python3
# The orvane.storage collection, installed from the tarball ansible-galaxy builds (as packaged),
# with the real ansible-playbook (local connection) against the real orvanesd with the stand-in
# library. The README's playbook (integrations/ansible/examples/site.yml) reads the adapters, sets
# the MTU of a port (a veth of a private network namespace, read back from the kernel) and applies
# a tuning profile: changed the first time, not the second. Then the cases of cases.yml: check
# mode changes nothing (read back from the kernel and the service right after the task, before
# any other task runs), a change of the port between the module's read and its write is refused
# by the service (412) and the task fails with its message, a reader (ReadOnly role) reads but
# its changes fail with the service's message as it is (403), a refused value fails with the
# service's message, bad parameters are refused by Ansible's own parameter checks, a wrong
# password, a foreign certificate and a stopped service fail with a clear message and no
# traceback, firmware is written once, a drifted profile is applied again. ansible-doc shows every
# module, and every code block of the README marked with the file it shows equals that file.
#
# Each start of ansible-playbook costs seconds, so one run does it all: site.yml, a play that
# reads the kernel's view of the port, site.yml again, then cases.yml; the results are told
# apart by the number of their play.
#
# Exits 77 (skipped) only when ansible-playbook is not installed. Without a private network
# namespace (unshare refused, or ORVANES_FLEET_NO_NETNS=1) the port cases are left out and said so.
#
# Environment: ORVANES_STAGE_DIR (staged orvanesd, libpelk.so, pelk), ORVANES_TEST_OUT (work folder),
# ORVANES_SOURCE_DIR (the checkout).

import json
import os
import re
import shutil
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fleet  # noqa: E402
from change_between import ChangeBetween  # noqa: E402

SOURCE = os.environ.get('ORVANES_SOURCE_DIR') or os.path.abspath(os.path.join(HERE, '..', '..'))
STAGE = os.environ.get('ORVANES_STAGE_DIR') or os.path.join(SOURCE, 'build-test', 'bin')
OUT = os.environ.get('ORVANES_TEST_OUT') or os.path.join(SOURCE, 'build-test', 'tests', 'ansible')
COLLECTION = os.path.join(SOURCE, 'integrations', 'ansible')
SITE = os.path.join(COLLECTION, 'examples', 'site.yml')
MODULES = ('orvanes_info', 'orvanes_port', 'orvanes_firmware', 'orvanes_profile')
RESOURCE_CHANGED = 'The resource changed since it was read; read it again and repeat the change.'

failures = []


def check(what, ok, detail=''):
    print('%s: %s%s' % ('ok' if ok else 'FAIL', what, '' if ok or not detail else ' (%s)' % detail))
    if not ok:
        failures.append(what)


def readme_blocks():
    """(file named by a marker, text of the fenced block after it) for every
    <!-- file: path --> marker of README.md."""
    text = open(os.path.join(SOURCE, 'README.md')).read()
    out = []
    for m in re.finditer(r'<!-- file: (\S+) -->\s*\n```[a-z]*\n(.*?)```\n', text, re.S):
        out.append((m.group(1), m.group(2)))
    return out


def playbook(env, work, inventory, extra, book, label):
    """Runs ansible-playbook; (every task's record: task, host, play, result; stats; everything
    it printed and wrote). The records come from the callback task_results of this folder."""
    out = os.path.join(work, 'results.json')
    if os.path.exists(out):
        os.remove(out)
    argv = ['ansible-playbook', '-i', inventory, '-e', '@' + extra, book]
    r = subprocess.run(argv, env=fleet.results_env(env, out), cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=600)
    try:
        with open(out) as f:
            text = f.read()
        doc = json.loads(text)
    except (OSError, ValueError):
        print(r.stdout[-4000:], r.stderr[-4000:])
        raise RuntimeError('%s: ansible-playbook wrote no results (exit %d)' % (label, r.returncode))
    return doc['tasks'], doc.get('stats', {}), r.stdout + r.stderr + text


def by_task(records, plays):
    """Results by task name of the records whose play number is in `plays`."""
    return dict((t['task'], t['result']) for t in records if t.get('play') in plays)


def whole_run(work, site, cases):
    """The playbook of the one run (see the top); (its path, the play numbers of the first run of
    site.yml, of the kernel's view after it, of the second run, of cases.yml)."""
    with open(site) as f:
        n = len(yaml.safe_load(f))
    with open(cases) as f:
        m = len(yaml.safe_load(f))
    between = [{
        'name': 'After the first run of the README playbook',
        'hosts': 'orvanes',
        'gather_facts': False,
        'tasks': [{
            'name': 'the kernel after the first run',
            'ansible.builtin.command': {'argv': [fleet.REAL_IP, '-o', 'link', 'show', 'dev',
                                                 '{{ orvanes_data_interface }}']},
            'changed_when': False,
            'when': 'orvanes_data_interface is defined',
        }],
    }]
    book = [{'import_playbook': site}] + between + [{'import_playbook': site}, {'import_playbook': cases}]
    path = os.path.join(work, 'whole-run.yml')
    fleet.write(path, yaml.safe_dump(book, sort_keys=False))
    return path, range(0, n), range(n, n + 1), range(n + 1, 2 * n + 1), range(2 * n + 1, 2 * n + 1 + m)


def no_traceback(res):
    text = json.dumps(res)
    return 'Traceback' not in text and 'module_stderr' not in res and 'exception' not in res


def main():
    for tool in ('ansible-playbook', 'ansible-doc'):
        if not shutil.which(tool):
            print('SKIP: %s is not installed (Debian package ansible-core); the collection cannot be run' % tool)
            return 77

    interfaces = fleet.in_private_netns()
    if not interfaces and 'ORVANES_FLEET_OUTER_NETNS' not in os.environ:
        code = fleet.reexec_in_netns([sys.executable, os.path.abspath(__file__)])
        if code is not None:
            return code
    if not interfaces:
        print('note: no private network namespace here (unshare refused, or ORVANES_FLEET_NO_NETNS=1); '
              'the port cases, which change a real interface, are left out')

    os.makedirs(OUT, exist_ok=True)
    fl = fleet.Fleet(STAGE, OUT, count=1, interfaces=interfaces)
    work = fl.dir
    try:
        svc = fl.instances[0]
        # The service starts while the collection is built and installed.
        svc.start()
        collections = os.path.join(work, 'collections')
        env = fleet.ansible_env(work, collections)
        fleet.install_collection(COLLECTION, work, env)
        svc.wait_listening()
        run_all(fl, svc, env, work, interfaces)
    finally:
        fl.stop()
    print('%d failure(s)' % len(failures))
    return 1 if failures else 0


def run_all(fl, svc, env, work, interfaces):
    # ---- ansible-doc (beside the playbook run, checked after it) and the README ----
    doc_out, doc_err = os.path.join(work, 'ansible-doc.out'), os.path.join(work, 'ansible-doc.err')
    with open(doc_out, 'w') as o, open(doc_err, 'w') as e:
        doc = subprocess.Popen(['ansible-doc'] + ['orvane.storage.' + m for m in MODULES], env=env, cwd=work,
                               stdin=subprocess.DEVNULL, stdout=o, stderr=e)
    try:
        run_playbooks(fl, svc, env, work, interfaces)
    finally:
        code = doc.wait(timeout=300)
    with open(doc_out) as o, open(doc_err) as e:
        text, err = o.read(), e.read()
    check('ansible-doc shows the four modules of the installed collection', code == 0, err[-2000:])
    for m in MODULES:
        check('ansible-doc of %s has options, examples and return values' % m,
              ('ORVANE.STORAGE.' + m.upper()) in text and 'EXAMPLES:' in text
              and 'RETURN VALUES:' in text and '= password' in text)


def run_playbooks(fl, svc, env, work, interfaces):
    blocks = readme_blocks()
    check('README shows the example playbook', any(f == 'integrations/ansible/examples/site.yml' for f, _ in blocks))
    for name, text in blocks:
        path = os.path.join(SOURCE, name)
        check('README block equals %s' % name, os.path.isfile(path) and open(path).read() == text)

    # ---- inventory, secrets, images ----
    image = os.path.join(work, 'fc3202-4.2.8.bin')
    fleet.write(image, 'PELKFW:4.2.8\n' + 'x' * 4096)
    bad_image = os.path.join(work, 'not-firmware.bin')
    fleet.write(bad_image, 'this is no firmware image\n')
    host_vars = {
        'ansible_connection': 'local',
        'ansible_python_interpreter': '/usr/bin/python3',
        'orvanes_api_host': '127.0.0.1',
        'orvanes_api_port': svc.port,
        'orvanes_ca_file': fl.pki.ca,
        'orvanes_ca_path': os.path.join(svc.dir, 'ca-on-host.pem'),
        'orvanes_other_ca_file': fl.pki.other_ca,
        'orvanes_closed_port': fleet.free_port(),
        'orvanes_profile': 'tarvikHighThroughput',
        'orvanes_image': image,
        'orvanes_bad_image': bad_image,
        'orvanes_governor_file': svc.governor_file,
    }
    proxy = None
    if interfaces:
        host_vars.update(orvanes_data_interface=svc.iface, orvanes_data_function=svc.function_id,
                         orvanes_ip_tool=fleet.REAL_IP, orvanes_ethtool_tool=fleet.REAL_ETHTOOL)
        proxy = ChangeBetween(svc.port, fl.pki, fl.user, fl.password, '/PcieFunctions/%s/Ports/0' % svc.function_id)
        tag = proxy.port_tag()
        check('the service answers an entity tag (ETag) for the port', bool(tag), tag)
        if tag:
            host_vars.update(orvanes_proxy_port=proxy.port)
        else:
            proxy.server.server_close()
            proxy = None
    inventory = os.path.join(work, 'inventory.json')
    fleet.write(inventory, json.dumps({'orvanes': {'hosts': {svc.name: host_vars}}}))
    secrets = os.path.join(work, 'secrets.json')
    wrong = 'Wrong-%s' % fl.password[::-1]
    fleet.write(secrets, json.dumps({'orvanes_user': fl.user, 'orvanes_password': fl.password,
                                     'orvanes_wrong_password': wrong, 'orvanes_reader': fl.reader,
                                     'orvanes_reader_password': fl.reader_password}), 0o600)
    outputs = []

    # ---- the one run ----
    book, first_plays, between_plays, second_plays, case_plays = whole_run(work, SITE, os.path.join(HERE, 'cases.yml'))
    if proxy:
        proxy.start()
    try:
        records, stats, out = playbook(env, work, inventory, secrets, book, 'site.yml, site.yml again, cases.yml')
    finally:
        if proxy:
            proxy.stop()
    outputs.append(out)

    # ---- the README's playbook, twice ----
    first = by_task(records, first_plays)
    between = by_task(records, between_plays)
    info = first.get('Read the adapters', {})
    check('site.yml: the adapters read, as plain results (no facts)', not info.get('failed')
          and bool(info.get('functions')) and 'ansible_facts' not in info, json.dumps(info)[:1500])
    ids = [f.get('id') for f in info.get('functions', [])]
    check('the results list the stand-in functions', {'0123', '0200', '0300', '0400'} <= set(ids), ids)
    fw = dict((f.get('function'), f.get('version')) for f in info.get('firmware', []))
    check('the results carry firmware versions', fw.get('0123') == '4.2.7' and fw.get('0400') == '22.36.1010', fw)
    check('the results carry the system', info.get('system', {}).get('url', '').startswith('/api/v1/Systems/'),
          info.get('system'))
    check('site.yml: the profile applied', first.get('Tuning profile', {}).get('changed') is True,
          json.dumps(first.get('Tuning profile'))[:1500])
    if interfaces:
        port_info = [p for p in info.get('ports', []) if p.get('interface') == svc.iface]
        check('the results show the interface port with its MTU',
              len(port_info) == 1 and port_info[0]['settings'].get('mtu') == 1500, port_info)
        res = first.get('Data port settings', {})
        check('site.yml: MTU applied, changed', res.get('changed') is True and not res.get('failed'),
              json.dumps(res)[:2000] + svc.read_log())
        link = between.get('the kernel after the first run', {}).get('stdout', '')
        check('the kernel shows the new MTU', ' mtu 9000 ' in link, link)
        persisted = os.path.join(svc.root, 'etc/sysconfig/network-scripts/ifcfg-' + svc.iface)
        check('the MTU is kept for the next boot',
              os.path.isfile(persisted) and 'MTU=9000' in open(persisted).read())

    second = by_task(records, second_plays)
    check('site.yml again: the adapters read', not second.get('Read the adapters', {}).get('failed'))
    check('site.yml again: profile not changed', second.get('Tuning profile', {}).get('changed') is False,
          json.dumps(second.get('Tuning profile'))[:1500])
    if interfaces:
        check('site.yml again: MTU not changed', second.get('Data port settings', {}).get('changed') is False,
              json.dumps(second.get('Data port settings'))[:1500])

    # ---- the cases ----
    cases = by_task(records, case_plays)

    def res(name):
        return cases.get(name, {})

    def failed_with(name, *parts):
        r = res(name)
        msg = r.get('msg', '')
        check('%s: fails with %s' % (name, ' / '.join(parts)),
              r.get('failed') is True and all(p in msg for p in parts) and no_traceback(r), json.dumps(r)[:1500])

    if interfaces:
        r = res('port check mode')
        diff = r.get('diff') or {}
        diff = diff[0] if isinstance(diff, list) and diff else diff
        check('check mode: reports the change', r.get('changed') is True
              and r.get('changes', {}).get('mtu') == {'before': 9000, 'after': 1500}, json.dumps(r)[:1500])
        check('check mode: diff shows before and after',
              diff.get('before', {}).get('mtu') == 9000 and diff.get('after', {}).get('mtu') == 1500, diff)
        r = res('check mode wrote nothing')
        check('check mode: right after it, the kernel and the service keep MTU 9000 and TSO on',
              r.get('failed') is not True and not r.get('skipped'), json.dumps(r)[:1500])
    if proxy:
        r = res('port changed between read and write')
        check('a change between read and write: the task fails with the service message',
              r.get('failed') is True and r.get('msg') == RESOURCE_CHANGED and r.get('http_status') == 412
              and no_traceback(r), json.dumps(r)[:1500] + ' proxy errors: %s' % proxy.errors)
        check('a change between read and write: the module sent If-Match with the tag it read',
              len(proxy.if_match_seen) == 1 and proxy.if_match_seen[0].startswith('"'), proxy.if_match_seen)
        offloads = res('kernel offloads after the refused change').get('stdout', '')
        check('a change between read and write: nothing written (TSO on), the other change kept',
              'tcp-segmentation-offload: on' in offloads and len(proxy.changed) == 1
              and ('generic-receive-offload: %s' % ('on' if proxy.changed[0][2] else 'off')) in offloads,
              offloads[:800] + ' %s' % proxy.changed)
    if interfaces:
        check('port tso off: changed', res('port tso off').get('changed') is True, json.dumps(res('port tso off'))[:1500])
        check('port tso off again (with mtu 9000): not changed', res('port tso off again').get('changed') is False,
              json.dumps(res('port tso off again'))[:1500])
        check('the kernel shows TSO off', 'tcp-segmentation-offload: off' in svc.features(), svc.features()[:600])
        check('port by function id with a token: not changed', res('port by function id').get('changed') is False
              and not res('port by function id').get('failed'), json.dumps(res('port by function id'))[:1500])
        failed_with('port value the service refuses', 'MTU value in wrong format.')
        check('refused value leaves the kernel at MTU 9000', ' mtu 9000 ' in svc.link(), svc.link())
    failed_with('port setting the port does not offer', 'does not offer the setting mtu')
    failed_with('port unknown interface', 'nosuch0')
    failed_with('port mtu not a number', 'mtu', "<class 'str'>", 'int')
    failed_with('port without interface or function', 'one of the following is required: interface, function')
    check('info as a reader: reads', bool(res('info as a reader').get('functions')) and not res('info as a reader').get('failed'),
          json.dumps(res('info as a reader'))[:800])
    for name, needs in (('port change as a reader', 'Administrator'), ('profile as a reader', 'Administrator')):
        r = res(name)
        if interfaces or name != 'port change as a reader':
            text = 'This request needs the %s role; user "%s" has the ReadOnly role.' % (needs, fl.reader)
            check('%s: fails with the service message as it is' % name, r.get('failed') is True and r.get('msg') == text
                  and r.get('http_status') == 403 and no_traceback(r), json.dumps(r)[:1500])
    failed_with('info wrong password', 'refused the credentials of user admin', '401')
    failed_with('info wrong password with a token', 'refused the user name or password', 'invalid_grant')
    failed_with('info certificate of another CA', 'could not be verified against the CA file')
    failed_with('info stopped service', 'Cannot connect to the Orvane Storage service', 'Is orvanesd running')

    r = res('firmware check mode')
    check('firmware check mode: would change, nothing written', r.get('changed') is True
          and r.get('after', {}).get('flash_version') == '4.2.7', json.dumps(r)[:1500])
    r = res('firmware update')
    check('firmware update: written, reboot required', r.get('changed') is True
          and r.get('after', {}).get('flash_version') == '4.2.8' and r.get('reboot_required') is True, json.dumps(r)[:1500])
    r = res('firmware update again')
    check('firmware update again: not changed', r.get('changed') is False and not r.get('failed'), json.dumps(r)[:1500])
    r = res('firmware image the service refuses')
    check('firmware refused: the service message', r.get('failed') is True and 'The service refused' in r.get('msg', '')
          and bool(r.get('service_status')) and no_traceback(r), json.dumps(r)[:1500])
    failed_with('firmware of an adapter without updates', 'offers no firmware update')

    r = res('profile drifted')
    check('profile drifted: applied again with the drift named', r.get('changed') is True
          and any('CPU governor is powersave, expected performance.' in d for d in r.get('drift', [])),
          json.dumps(r)[:1500])
    check('the governor is set again', open(svc.governor_file).read().strip() == 'performance')
    check('profile again: not changed', res('profile again').get('changed') is False, json.dumps(res('profile again'))[:1500])
    r = res('profile check mode')
    check('profile check mode: would change', r.get('changed') is True and r.get('before') == 'tarvikHighThroughput',
          json.dumps(r)[:800])
    after = res('info after the cases')
    check('profile check mode saved nothing', after.get('system', {}).get('saved_profile') == 'tarvikHighThroughput',
          after.get('system'))
    check('credentials from the environment', bool(res('info credentials from the environment').get('functions')),
          json.dumps(res('info credentials from the environment'))[:800])

    check('the passwords show nowhere in the output',
          not any(fl.password in o or fl.reader_password in o or 'Wrong-' in o for o in outputs))
    check('the service still runs', svc.proc.poll() is None, svc.read_log())


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
# The work of bench/ansible/run.sh (see there). Arguments: stage folder, work folder.
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'ansible'))
import fleet  # noqa: E402

HOSTS = int(os.environ.get('HOSTS', '20'))
FORKS = [int(f) for f in os.environ.get('FORKS', '1 5 20').split()]
AUTH = os.environ.get('AUTH', 'basic')

PLAY = '''- hosts: fleet
  gather_facts: false
  tasks:
    - name: port
      orvane.storage.orvanes_port:
        interface: "{{ iface }}"
        mtu: "{{ bench_mtu }}"
        host: 127.0.0.1
        port: "{{ api_port }}"
        user: "{{ orvanes_user }}"
        password: "{{ orvanes_password }}"
        ca_path: "{{ ca }}"
        auth: "{{ bench_auth }}"
      when: not noop | bool
    - name: noop
      ansible.builtin.set_fact:
        seen: true
      when: noop | bool
'''


def playbook(env, work, forks, mtu, noop):
    argv = ['ansible-playbook', '-i', os.path.join(work, 'inventory.json'), '-f', str(forks),
            '-e', '@' + os.path.join(work, 'secrets.json'),
            '-e', 'bench_mtu=%d noop=%s bench_auth=%s' % (mtu, noop, AUTH), os.path.join(work, 'bench.yml')]
    results = os.path.join(work, 'results.json')
    start = time.monotonic()
    r = subprocess.run(argv, env=fleet.results_env(env, results), cwd=work,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    try:
        with open(results) as f:
            stats = json.load(f).get('stats', {})
    except (OSError, ValueError):
        stats = {}
    changed = sum(s.get('changed', 0) for s in stats.values())
    failed = sum(s.get('failures', 0) + s.get('unreachable', 0) for s in stats.values())
    if r.returncode != 0 or failed:
        raise RuntimeError('playbook failed (forks %d, mtu %d):\n%s\n%s' % (forks, mtu, r.stdout[-3000:], r.stderr[-2000:]))
    return wall, changed


def main():
    stage, out = sys.argv[1], sys.argv[2]
    if not fleet.in_private_netns():
        code = fleet.reexec_in_netns([sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
        if code is None:
            print('ansible: no private network namespace can be made here (unshare refused)', file=sys.stderr)
            return 1
        return code
    fl = fleet.Fleet(stage, out, count=HOSTS, interfaces=True)
    try:
        fl.start()
        work = fl.dir
        env = fleet.ansible_env(work, os.path.join(work, 'collections'))
        fleet.install_collection(os.path.join(SOURCE, 'integrations', 'ansible'), work, env)
        hosts = dict((s.name, {'ansible_connection': 'local', 'iface': s.iface, 'api_port': s.port,
                               'ca': fl.pki.ca}) for s in fl.instances)
        fleet.write(os.path.join(work, 'inventory.json'), json.dumps({'fleet': {'hosts': hosts}}))
        fleet.write(os.path.join(work, 'secrets.json'),
                    json.dumps({'orvanes_user': fl.user, 'orvanes_password': fl.password}), 0o600)
        fleet.write(os.path.join(work, 'bench.yml'), PLAY)
        print('ansible: orvanes_port (auth %s) over %d orvanesd instances on loopback, interface scan on a veth each;'
              ' ansible-core %s, %d cores' % (AUTH, HOSTS, ansible_version(env), os.cpu_count()))
        print('%6s  %12s %12s  %12s %12s  %12s' % ('forks', 'change s', 'change/host', 'same s', 'same/host', 'noop/host'))
        mtu = 1500
        for forks in FORKS:
            mtu = 9000 if mtu == 1500 else 1500
            wall_change, changed = playbook(env, work, forks, mtu, False)
            if changed != HOSTS:
                raise RuntimeError('%d of %d hosts changed' % (changed, HOSTS))
            wall_same, changed = playbook(env, work, forks, mtu, False)
            if changed != 0:
                raise RuntimeError('%d hosts changed on the second run' % changed)
            wall_noop, _ = playbook(env, work, forks, mtu, True)
            print('%6d  %12.2f %12.3f  %12.2f %12.3f  %12.3f' % (
                forks, wall_change, wall_change / HOSTS, wall_same, wall_same / HOSTS, wall_noop / HOSTS))
            for s in fl.instances:
                if (' mtu %d ' % mtu) not in s.link():
                    raise RuntimeError('%s: the kernel does not show MTU %d' % (s.iface, mtu))
    finally:
        fl.stop()
    return 0


def ansible_version(env):
    r = subprocess.run(['ansible-playbook', '--version'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, env=env)
    first = (r.stdout.splitlines() or [''])[0]
    return first.split('core ')[-1].rstrip(']') if 'core' in first else '?'


if __name__ == '__main__':
    sys.exit(main())

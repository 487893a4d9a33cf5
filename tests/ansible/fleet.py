# A fleet of orvanesd instances on loopback for the Ansible test and benchmark.
#
# Each instance is the staged service (its own folder with the executable, the stand-in library
# and tool beside it, settings, temporary folder and stand-in state) on its own loopback port, with
# the interface scan on (ORVANES_DISC_METHOD=3) over a host tree that shows one Mellanox adapter
# whose interface is a real veth of the private network namespace the caller runs in. The service
# reads and changes that interface with the real ip, ethtool and ifconfig; only the PCI identity
# (sysfs device files, ethtool -i/-P) comes from the tree, and ifdown/ifup are small stand-ins
# that set the link down and up with ip. cpupower and tuned-adm are stand-ins that keep their
# state in the host tree, so a tuning profile can be applied and read back.
#
# All files live below one folder the caller names (never /tmp); stop() ends every process and
# removes it.

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REAL_ETHTOOL = shutil.which('ethtool', path='/usr/sbin:/sbin:/usr/bin:/bin') or '/usr/sbin/ethtool'
REAL_IP = shutil.which('ip', path='/usr/sbin:/sbin:/usr/bin:/bin') or '/usr/sbin/ip'
MLX_BUS = '0000:3b:00.0'


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def _netns():
    try:
        return os.readlink('/proc/self/ns/net')
    except OSError:
        return None


def in_private_netns():
    """True when this process runs in the network namespace reexec_in_netns made for it (which
    names the namespace it came from), so that interfaces may be added and removed freely."""
    outer = os.environ.get('ORVANES_FLEET_OUTER_NETNS', '')
    here = _netns()
    return bool(re.match(r'^net:\[\d+\]$', outer)) and here is not None and here != outer


def reexec_in_netns(argv):
    """Runs argv again inside a new network namespace (as root: unshare -n; otherwise with a user
    namespace, unshare -rn). Returns its exit code, or None when no namespace can be made (or
    ORVANES_FLEET_NO_NETNS=1 asks to do without)."""
    outer = _netns()
    if os.environ.get('ORVANES_FLEET_NO_NETNS') == '1' or not outer or not shutil.which('unshare'):
        return None
    base = ['unshare', '--net'] if os.geteuid() == 0 else ['unshare', '--user', '--map-root-user', '--net']
    probe = run(base + ['true'])
    if probe.returncode != 0:
        return None
    env = dict(os.environ, ORVANES_FLEET_OUTER_NETNS=outer)
    return subprocess.call(base + argv, env=env)


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)
    os.chmod(path, mode)


class Pki(object):
    """A CA, a server certificate it signed for 127.0.0.1 and localhost (shared by every
    instance), and a second CA that signed nothing of the fleet."""

    def __init__(self, folder, p12_password):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca = os.path.join(folder, 'ca.pem')
        self.other_ca = os.path.join(folder, 'other-ca.pem')
        self.p12 = os.path.join(folder, 'server.p12')
        for name, out in (('Orvane test CA', self.ca), ('Someone else', self.other_ca)):
            key = out[:-4] + '.key'
            self._ok(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                      '-nodes', '-days', '2', '-subj', '/CN=' + name, '-addext', 'basicConstraints=critical,CA:TRUE',
                      '-addext', 'keyUsage=critical,keyCertSign', '-keyout', key, '-out', out])
        key, csr, crt = (os.path.join(folder, n) for n in ('server.key', 'server.csr', 'server.pem'))
        ext = os.path.join(folder, 'server.ext')
        write(ext, 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n'
                   'extendedKeyUsage=serverAuth\n')
        self._ok(['openssl', 'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                  '-subj', '/CN=localhost', '-keyout', key, '-out', csr])
        self._ok(['openssl', 'x509', '-req', '-in', csr, '-CA', self.ca, '-CAkey', self.ca[:-4] + '.key',
                  '-CAcreateserial', '-days', '2', '-extfile', ext, '-out', crt])
        pw = os.path.join(folder, 'p12pass')
        write(pw, p12_password, 0o600)
        self._ok(['openssl', 'pkcs12', '-export', '-inkey', key, '-in', crt, '-passout', 'file:' + pw,
                  '-out', self.p12])

    @staticmethod
    def _ok(argv):
        r = run(argv)
        if r.returncode != 0:
            raise RuntimeError('%s failed: %s' % (' '.join(argv[:3]), r.stderr))


class Instance(object):
    def __init__(self, fleet, index):
        self.fleet = fleet
        self.index = index
        self.name = 'svc%02d' % index
        self.dir = os.path.join(fleet.dir, self.name)
        self.bin = os.path.join(self.dir, 'bin')
        self.root = os.path.join(self.dir, 'root')
        self.fake = os.path.join(self.dir, 'fakebin')
        self.etc = os.path.join(self.dir, 'etc')
        self.iface = 'ens%df0' % (10 + index)
        self.perm_mac = '0c:42:a1:00:%02x:%02x' % (index // 256, index % 256)
        self.function_id = self.perm_mac.replace(':', '')
        self.port = free_port()
        self.ssdp_port = free_port(socket.SOCK_DGRAM)
        self.proc = None
        self.log = os.path.join(self.dir, 'orvanesd.log')
        self.governor_file = os.path.join(self.root, 'sys/devices/system/cpu/cpu0/cpufreq/scaling_governor')
        self._install()
        self._host_tree()

    def _install(self):
        stage = self.fleet.stage
        for d in (self.bin, self.etc, self.fake, os.path.join(self.dir, 'tmp')):
            os.makedirs(d, exist_ok=True)
        for f in ('orvanesd', 'libpelk.so', 'pelk', 'sample-inventory.json'):
            src, dst = os.path.join(stage, f), os.path.join(self.bin, f)
            try:
                os.link(src, dst)
            except OSError:
                shutil.copy2(src, dst)
        shutil.copy2(self.fleet.pki.p12, os.path.join(self.bin, 'server.p12'))
        write(os.path.join(self.etc, 'roles.json'), json.dumps({'Users': {self.fleet.reader: 'ReadOnly'}}), 0o600)

    def _host_tree(self):
        r = self.root
        write(os.path.join(r, 'etc/os-release'), 'NAME="Rocky Linux"\nVERSION_ID="9.3"\nID="rocky"\n'
                                                  'ID_LIKE="rhel centos fedora"\n')
        os.makedirs(os.path.join(r, 'etc/sysconfig/network-scripts'), exist_ok=True)
        os.makedirs(os.path.join(r, 'etc/NetworkManager/dispatcher.d'), exist_ok=True)
        write(os.path.join(self.fake, 'ifdown'), '#!/bin/sh\nexec %s link set dev "$1" down\n' % REAL_IP, 0o755)
        write(os.path.join(self.fake, 'ifup'), '#!/bin/sh\nexec %s link set dev "$1" up\n' % REAL_IP, 0o755)
        gov = self.governor_file
        write(gov, 'powersave\n')
        tuned = os.path.join(self.dir, 'tuned-profile')
        write(os.path.join(self.fake, 'cpupower'),
              '#!/bin/sh\n[ "$1" = frequency-set ] && [ "$2" = -g ] && echo "$3" > %s\n' % gov, 0o755)
        write(os.path.join(self.fake, 'tuned-adm'),
              '#!/bin/sh\ncase "$1" in\n'
              '  profile) echo "$2" > %s ;;\n'
              '  active) echo "Current active profile: $(cat %s 2>/dev/null || echo balanced)" ;;\n'
              '  *) exit 1 ;;\nesac\n' % (tuned, tuned), 0o755)
        if self.fleet.interfaces:
            self._interface()

    def _interface(self):
        """The adapter of the tree, whose interface is a new veth of this network namespace."""
        r, i = self.root, self.iface
        net = os.path.join(r, 'sys/class/net', i)
        write(os.path.join(net, 'address'), self.perm_mac + '\n')
        write(os.path.join(net, 'operstate'), 'up\n')
        write(os.path.join(net, 'speed'), '100000\n')
        os.makedirs(os.path.join(net, 'statistics'), exist_ok=True)
        dev = os.path.join(r, 'sys/devices', MLX_BUS)
        for name, value in (('vendor', '0x15b3'), ('device', '0x1017'), ('subsystem_vendor', '0x1f3a'),
                            ('subsystem_device', '0x0202'), ('class', '0x020000'), ('revision', '0x01'),
                            ('current_link_speed', '8.0 GT/s PCIe'), ('max_link_speed', '8.0 GT/s PCIe'),
                            ('current_link_width', '8'), ('max_link_width', '8')):
            write(os.path.join(dev, name), value + '\n')
        os.symlink('../../../devices/' + MLX_BUS, os.path.join(net, 'device'))
        # ethtool: the PCI identity of the tree's adapter, everything else from the real tool.
        write(os.path.join(self.fake, 'ethtool'),
              '#!/bin/sh\n'
              'if [ "$1" = -i ] && [ "$2" = %s ]; then\n'
              '  printf "driver: mlx5_core\\nversion: 6.1.0\\nfirmware-version: 16.35.2000\\n'
              'bus-info: %s\\nsupports-statistics: yes\\n"; exit 0\n'
              'fi\n'
              'if [ "$1" = -P ] && [ "$2" = %s ]; then echo "Permanent address: %s"; exit 0; fi\n'
              'exec %s "$@"\n' % (i, MLX_BUS, i, self.perm_mac, REAL_ETHTOOL), 0o755)
        run([REAL_IP, 'link', 'add', i, 'type', 'veth', 'peer', 'name', i + 'p'])
        run([REAL_IP, 'link', 'set', i, 'up'])

    def env(self):
        e = {
            'PATH': self.fake + ':/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin',
            'HOME': self.dir,
            'LANG': 'C.UTF-8',
            'ORVANES_PORT': str(self.port),
            'ORVANES_BIND': '127.0.0.1',
            'ORVANES_SSDP_PORT': str(self.ssdp_port),
            'ORVANES_ETC_DIR': self.etc,
            'ORVANES_TMP_DIR': os.path.join(self.dir, 'tmp'),
            'ORVANES_P12_PASSWORD': self.fleet.p12_password,
            'ORVANES_TOKEN_KEY': 'fleet-token-key-0123456789abcdef0123456789abcdef',
            'ORVANES_CLIENT_SECRET': 'fleet-client-secret-01234567',
            'PELK_USERS_FILE': self.fleet.users_file,
            'PELK_SIM_STATE': os.path.join(self.dir, 'pelk_state.json'),
            'PELK_SIM_INVENTORY': os.path.join(self.bin, 'sample-inventory.json'),
            'ASAN_OPTIONS': 'detect_leaks=0',
        }
        e['ORVANES_HOST_ROOT'] = self.root
        if self.fleet.interfaces:
            e['ORVANES_DISC_METHOD'] = '3'
        return e

    def start(self):
        out = open(self.log, 'w')
        self.proc = subprocess.Popen([os.path.join(self.bin, 'orvanesd')], env=self.env(), stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.STDOUT, cwd=self.dir)
        out.close()

    def wait_listening(self, limit=60.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                break
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        raise RuntimeError('%s did not start listening on %d:\n%s' % (self.name, self.port, self.read_log()))

    def read_log(self):
        try:
            with open(self.log) as f:
                return f.read()[-4000:]
        except OSError:
            return ''

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc = None

    def link(self):
        """The kernel's one-line view of the interface (ip -o link show)."""
        return run([REAL_IP, '-o', 'link', 'show', 'dev', self.iface]).stdout

    def features(self):
        return run([REAL_ETHTOOL, '-k', self.iface]).stdout


class Fleet(object):
    """`count` instances below a new folder in `base`. `interfaces` needs a private network
    namespace (see reexec_in_netns). Every instance knows two users: `user` (no role given, so
    the default role, Administrator) and `reader` with the ReadOnly role (roles.json)."""

    def __init__(self, stage, base, count=1, interfaces=True, user='admin', password=None, reader='reader'):
        self.stage = stage
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix='fleet-', dir=base)
        self.interfaces = interfaces
        self.instances = []
        try:
            self.p12_password = 'fleet-%d-p12' % os.getpid()
            self.pki = Pki(os.path.join(self.dir, 'pki'), self.p12_password)
            self.user = user
            self.password = password or 'Fleet-pw-%d' % os.getpid()
            self.reader = reader
            self.reader_password = 'Reader-pw-%d' % os.getpid()
            self.users_file = os.path.join(self.dir, 'pelk_users')
            lines = ''
            for name, pw in ((user, self.password), (reader, self.reader_password)):
                hashed = run(['openssl', 'passwd', '-6', '-stdin'], input=pw).stdout.strip()
                lines += '%s:%s\n' % (name, hashed)
            write(self.users_file, lines, 0o600)
            if interfaces:
                run([REAL_IP, 'link', 'set', 'lo', 'up'])
            self.instances = [Instance(self, n) for n in range(count)]
        except BaseException:
            self.stop()
            raise

    def start(self):
        for s in self.instances:
            s.start()
        for s in self.instances:
            s.wait_listening()

    def stop(self):
        for s in self.instances:
            s.stop()
            if self.interfaces:
                run([REAL_IP, 'link', 'del', s.iface])
        shutil.rmtree(self.dir, ignore_errors=True)


def ansible_env(work, collections):
    """Environment of ansible-playbook and ansible-doc: its own configuration, collections path
    and temporary folders below `work`, nothing from the user's home."""
    tmp = os.path.join(work, 'ansible-tmp')
    os.makedirs(tmp, exist_ok=True)
    cfg = os.path.join(work, 'ansible.cfg')
    write(cfg, '[defaults]\ninterpreter_python = /usr/bin/python3\nretry_files_enabled = false\n'
               'host_key_checking = false\n')
    env = dict(os.environ)
    env.update({
        'HOME': work,
        'TMPDIR': tmp,
        'ANSIBLE_CONFIG': cfg,
        'ANSIBLE_COLLECTIONS_PATH': collections,
        'ANSIBLE_LOCAL_TEMP': os.path.join(tmp, 'local'),
        'ANSIBLE_REMOTE_TEMP': os.path.join(tmp, 'remote'),
        'ANSIBLE_NOCOLOR': '1',
        'ANSIBLE_DEPRECATION_WARNINGS': 'false',
        'ANSIBLE_LOCALHOST_WARNING': 'false',
        'ANSIBLE_PYTHON_INTERPRETER': '/usr/bin/python3',
        'LC_ALL': 'C.UTF-8',
    })
    for k in ('ORVANES_USER', 'ORVANES_PASSWORD', 'ORVANES_CA_PATH'):
        env.pop(k, None)
    return env


def results_env(env, path):
    """`env` with the stdout callback that writes every task's result to `path` as JSON."""
    return dict(env, ANSIBLE_CALLBACK_PLUGINS=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'callback_plugins'),
                ANSIBLE_STDOUT_CALLBACK='task_results', ORVANES_TASK_RESULTS=path)


def install_collection(source, work, env):
    """Builds the collection's tarball as the package does (ansible-galaxy collection build) and
    installs it into a collections path below `work`; returns that path."""
    dist = os.path.join(work, 'dist')
    path = os.path.join(work, 'collections')
    r = run(['ansible-galaxy', 'collection', 'build', '--force', '--output-path', dist, source], env=env)
    if r.returncode != 0:
        raise RuntimeError('ansible-galaxy collection build failed:\n' + r.stdout + r.stderr)
    tars = [f for f in os.listdir(dist) if f.endswith('.tar.gz')]
    r = run(['ansible-galaxy', 'collection', 'install', '--force', '-p', path, os.path.join(dist, tars[0])], env=env)
    if r.returncode != 0:
        raise RuntimeError('ansible-galaxy collection install failed:\n' + r.stdout + r.stderr)
    return path

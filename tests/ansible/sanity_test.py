#!/usr/bin/env python3
# The checks of `ansible-test sanity` on the orvane.storage collection (integrations/ansible),
# run from a copy laid out as ansible_collections/orvane/storage. ansible-test's own runner builds
# its environments from downloads, so this runs its checkers directly, from the installed
# ansible-core and Debian's packages, with ansible-test's own configurations and ignore lists:
#
#   validate-modules                with its argument check: each module loaded and its
#                                   declared options checked (python3-voluptuous)
#   pep8                            pycodestyle with ansible-test's line length and ignore list
#   pylint                          ansible-test's collection configuration and its plugins, by
#                                   context (modules, module_utils, the rest)
#   yamllint                        ansible-test's yamllinter (YAML files and the documentation
#                                   blocks of the plugins)
#   compile                         on every Python here that ansible-core 2.14 supports for
#                                   the code (modules and module_utils: 2.7, 3.5-3.11; the rest:
#                                   the controller's 3.9-3.11)
#   import                          ansible-test's importer, modules and module_utils in a
#                                   virtual environment with nothing but ansible-core, on every
#                                   Python here that has venv
#   ansible-doc                     every module documents without a warning
#   code-smell                      ansible-test's small checks (boilerplate, shebangs, no assert,
#                                   runtime metadata, line endings, ...)
#   ignores                         the collection's tests/sanity/ignore-X.Y.txt, if it has one,
#                                   is applied as ansible-test applies it
#
# Checks ansible-test would run that cannot run here are named in the output with the reason
# (the changelog lint needs antsibull-changelog, which Debian does not package).
#
# Exit: 0 when every check ran clean, 1 with findings, 77 (skipped) only when a checker cannot run
# on this machine at all (ansible-core or one of the Debian packages above missing).
#
# Environment: ORVANES_SOURCE_DIR (the checkout), ORVANES_TEST_OUT (work folder).

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get('ORVANES_SOURCE_DIR') or os.path.abspath(os.path.join(HERE, '..', '..'))
OUT = os.environ.get('ORVANES_TEST_OUT') or os.path.join(SOURCE, 'build-test', 'tests', 'ansible')
COLLECTION = os.path.join(SOURCE, 'integrations', 'ansible')
NAMESPACE, NAME = 'orvane', 'storage'
# validate-modules' switch that loads each module and checks its declared options against its
# documentation, by the unambiguous start of its name (the tool's argument parser takes that).
ARGUMENT_CHECK = '--arg'

# Python versions ansible-core 2.14 supports: on the controller, and for modules on targets.
CONTROLLER_VERSIONS = ('3.9', '3.10', '3.11')
TARGET_VERSIONS = ('2.7', '3.5', '3.6', '3.7', '3.8') + CONTROLLER_VERSIONS

# Code-smell checks left to their own entries below (or that need tools Debian lacks).
CODE_SMELL_ELSEWHERE = {'changelog'}


class CannotRun(Exception):
    """A checker that cannot run on this machine."""


def _vkey(version):
    return tuple(int(n) for n in version.split('.'))


def run(argv, **kw):
    kw.setdefault('stdout', subprocess.PIPE)
    kw.setdefault('stderr', subprocess.PIPE)
    return subprocess.run(argv, text=True, **kw)


def find_ansible_python():
    """(python, ansible package folder, ansible_test package folder) of the Python that imports
    ansible-core (Debian's /usr/bin/python3 where another python3 comes first on PATH)."""
    candidates = [sys.executable, '/usr/bin/python3']
    playbook = shutil.which('ansible-playbook')
    if playbook:
        with open(playbook, 'rb') as f:
            first = f.readline().decode('utf-8', 'replace')
        if first.startswith('#!'):
            candidates.insert(0, first[2:].strip().split()[0])
    for py in candidates:
        if not py or not os.path.exists(py):
            continue
        r = run([py, '-c', 'import ansible, ansible_test, os; '
                 'print(os.path.dirname(ansible.__file__)); print(os.path.dirname(ansible_test.__file__))'])
        if r.returncode == 0:
            lib, test = r.stdout.split()
            return py, lib, test
    return None


def python_versions():
    """{version: interpreter} of the Pythons installed here (on PATH, in /usr/bin, or built by
    pyenv) that ansible-core supports."""
    found = {}
    pyenv = os.environ.get('PYENV_ROOT') or os.path.expanduser('~/.pyenv')
    for v in TARGET_VERSIONS:
        built = sorted(glob.glob(os.path.join(pyenv, 'versions', v + '.*', 'bin', 'python' + v)))
        for cand in [shutil.which('python' + v), '/usr/bin/python' + v] + built:
            if not cand or not os.path.exists(cand):
                continue
            r = run([cand, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'])
            if r.returncode == 0 and r.stdout.strip() == v:
                found[v] = cand
                break
    return found


class Sanity(object):
    def __init__(self, py, ansible_lib, ansible_test, work):
        self.py = py
        self.ansible_lib = ansible_lib
        self.sanity_root = os.path.join(ansible_test, '_util', 'controller', 'sanity')
        self.target_root = os.path.join(ansible_test, '_util', 'target', 'sanity')
        self.work = work
        self.root = os.path.join(work, 'collections')
        self.coll = os.path.join(self.root, 'ansible_collections', NAMESPACE, NAME)
        shutil.copytree(COLLECTION, self.coll, ignore=shutil.ignore_patterns('__pycache__', '*.pyc', '*.tar.gz'))
        self.files = sorted(os.path.relpath(os.path.join(d, f), self.coll)
                            for d, _, fs in os.walk(self.coll) for f in fs)
        self.version = self._galaxy()['version']
        self.findings = []   # (test, path, line, code, message)
        self.notes = []
        self.cannot = []
        self.env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=self.root, HOME=work, ANSIBLE_NOCOLOR='1',
                        ANSIBLE_LOCAL_TEMP=os.path.join(work, 'ansible-tmp'),
                        ANSIBLE_DEPRECATION_WARNINGS='true', PYTHONDONTWRITEBYTECODE='1')

    def _galaxy(self):
        r = run([self.py, '-c', 'import sys, json, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))',
                 os.path.join(self.coll, 'galaxy.yml')])
        return json.loads(r.stdout)

    # ---- helpers ----

    def py_files(self, under=None):
        return [f for f in self.files if f.endswith('.py') and (under is None or f.startswith(under + '/'))]

    def target_code(self, path):
        """Code that runs on managed hosts (modules and module_utils), which supports old Pythons."""
        return path.startswith('plugins/modules/') or path.startswith('plugins/module_utils/')

    def add(self, test, path, line, code, message):
        self.findings.append((test, path, int(line or 0), code or '', message.strip()))

    def parse_lines(self, test, text, pattern=r'^(?P<path>[^:]+):(?P<line>\d+):(?P<col>\d+): (?P<msg>.*)$'):
        for line in text.splitlines():
            m = re.match(pattern, line)
            if m:
                d = m.groupdict()
                code = d.get('code') or ''
                self.add(test, os.path.relpath(os.path.join(self.coll, d['path']), self.coll), d.get('line'), code, d['msg'])
            elif line.strip():
                self.add(test, '', 0, '', line)

    def checker(self, argv, what, env=None, stdin=None, ok=(0,)):
        r = run(argv, cwd=self.coll, env=env or self.env, input=stdin)
        if r.returncode not in ok or r.stderr.strip():
            raise RuntimeError('%s exited %d: %s%s' % (what, r.returncode, r.stderr[-3000:], r.stdout[-1000:]))
        return r.stdout

    def module_import(self, name):
        r = run([self.py, '-c', 'import ' + name])
        if r.returncode != 0:
            raise CannotRun('the Python module %s is missing (%s)' % (name, r.stderr.strip().splitlines()[-1]))

    # ---- the checks ----

    def validate_modules(self):
        self.module_import('voluptuous')
        mods = self.py_files('plugins/modules')
        argv = [self.py, os.path.join(self.sanity_root, 'validate-modules', 'validate.py'), '--format', 'json',
                ARGUMENT_CHECK, '--collection', 'ansible_collections/%s/%s' % (NAMESPACE, NAME),
                '--collection-version', self.version] + mods
        out = self.checker(argv, 'validate-modules', ok=(0, 3))
        for path, res in sorted(json.loads(out or '{}').items()):
            for e in res.get('errors', []):
                self.add('validate-modules', path, e.get('line'), e.get('code'), e.get('msg', ''))

    def pep8(self):
        self.module_import('pycodestyle')
        with open(os.path.join(self.sanity_root, 'pep8', 'current-ignore.txt')) as f:
            ignore = sorted(line.strip() for line in f if line.strip() and not line.startswith('#'))
        argv = [self.py, '-m', 'pycodestyle', '--max-line-length', '160', '--config', '/dev/null',
                '--ignore', ','.join(ignore)] + self.py_files()
        out = self.checker(argv, 'pycodestyle', ok=(0, 1))
        self.parse_lines('pep8', out, r'^(?P<path>[^:]*):(?P<line>\d+):(?P<col>\d+): (?P<code>[WE]\d{3}) (?P<msg>.*)$')

    def pylint(self):
        self.module_import('pylint')
        plugin_dir = os.path.join(self.sanity_root, 'pylint', 'plugins')
        plugins = sorted(os.path.splitext(p)[0] for p in os.listdir(plugin_dir)
                         if p.endswith('.py') and p != '__init__.py')
        rcfile = os.path.join(self.sanity_root, 'pylint', 'config', 'collection.cfg')
        home = os.path.join(self.work, 'pylint')
        os.makedirs(home, exist_ok=True)
        env = dict(self.env, PYLINTHOME=home,
                   PYTHONPATH=os.pathsep.join([plugin_dir, self.root]),
                   ANSIBLE_TEST_MODULES_PATH=os.path.join(self.coll, 'plugins', 'modules') + os.sep,
                   ANSIBLE_TEST_MODULE_UTILS_PATH=os.path.join(self.coll, 'plugins', 'module_utils') + os.sep)
        rest = [f for f in self.py_files() if not f.startswith(('plugins/modules/', 'plugins/module_utils/'))]
        for context, paths in (('modules', self.py_files('plugins/modules')),
                               ('module_utils', self.py_files('plugins/module_utils')), ('collection', rest)):
            if not paths:
                continue
            argv = [self.py, '-m', 'pylint', '--jobs', '0', '--reports', 'n', '--max-line-length', '160',
                    '--max-complexity', '20', '--rcfile', rcfile, '--output-format', 'json',
                    '--load-plugins', ','.join(sorted(plugins + ['pylint.extensions.mccabe'])),
                    '--collection-name', '%s.%s' % (NAMESPACE, NAME), '--collection-version', self.version] + paths
            r = run(argv, cwd=self.coll, env=env)
            if r.returncode >= 32 or r.stderr.strip():
                raise RuntimeError('pylint (%s) exited %d: %s' % (context, r.returncode, r.stderr[-3000:]))
            for m in json.loads(r.stdout or '[]'):
                self.add('pylint', m['path'], m['line'], m['symbol'], '%s (%s)' % (m['message'], context))

    def yamllint(self):
        self.module_import('yamllint')
        yml = [f for f in self.files if os.path.splitext(f)[1] in ('.yml', '.yaml')]
        docs = [f for f in self.py_files('plugins') if not f.startswith('plugins/module_utils/')
                and os.path.basename(f) != '__init__.py']
        out = self.checker([self.py, os.path.join(self.sanity_root, 'yamllint', 'yamllinter.py')], 'yamllinter',
                           stdin='\n'.join(yml + docs))
        for m in json.loads(out)['messages']:
            self.add('yamllint', m['path'], m['line'], m['code'], m['message'])

    def compile(self, versions):
        script = os.path.join(self.target_root, 'compile', 'compile.py')
        for v, py in sorted(versions.items(), key=lambda i: _vkey(i[0])):
            paths = [f for f in self.py_files() if v in CONTROLLER_VERSIONS or self.target_code(f)]
            out = self.checker([py, script] + paths, 'compile (Python %s)' % v)
            for line in out.splitlines():
                self.add('compile', line.split(':', 1)[0], 0, 'python' + v, line)
        self.notes.append('compile ran on Python %s' % ', '.join(sorted(versions, key=_vkey)))
        missing = [v for v in TARGET_VERSIONS if v not in versions]
        if missing:
            self.notes.append('compile: no Python %s on this machine' % ', '.join(missing))

    def import_test(self, versions):
        """ansible-test's importer in a virtual environment that holds nothing but ansible-core (a
        folder with the ansible package), as modules run on a managed host."""
        importer = os.path.join(self.target_root, 'import', 'importer.py')
        pypath = os.path.join(self.work, 'import-path')
        os.makedirs(pypath, exist_ok=True)
        if not os.path.exists(os.path.join(pypath, 'ansible')):
            os.symlink(self.ansible_lib, os.path.join(pypath, 'ansible'))
        yaml_to_json = os.path.join(os.path.dirname(self.sanity_root), 'tools', 'yaml_to_json.py')
        paths = self.py_files('plugins/modules') + self.py_files('plugins/module_utils')
        ran, without = [], []
        for v, py in sorted(versions.items(), key=lambda i: _vkey(i[0])):
            venv = os.path.join(self.work, 'venv-%s' % v)
            r = run([py, '-m', 'venv', '--without-pip', venv])
            if r.returncode != 0:
                without.append(v)
                continue
            tmp = os.path.join(self.work, 'import-tmp-%s' % v)
            os.makedirs(tmp, exist_ok=True)
            env = dict(self.env, PYTHONPATH=pypath, SANITY_TEMP_PATH=tmp, SANITY_IMPORTER_TYPE='module',
                       SANITY_COLLECTION_FULL_NAME='%s.%s' % (NAMESPACE, NAME), SANITY_EXTERNAL_PYTHON=self.py,
                       SANITY_YAML_TO_JSON=yaml_to_json, ANSIBLE_CONTROLLER_MIN_PYTHON_VERSION=CONTROLLER_VERSIONS[0])
            r = run([os.path.join(venv, 'bin', 'python'), importer], cwd=self.coll, env=env, input='\n'.join(paths))
            if r.returncode not in (0, 10) or r.stderr.strip():
                raise RuntimeError('import (Python %s) exited %d: %s' % (v, r.returncode, r.stderr[-3000:]))
            self.parse_lines('import', r.stdout)
            ran.append(v)
        self.notes.append('import (modules, module_utils) ran on Python %s' % ', '.join(sorted(ran, key=_vkey)))
        if without:
            self.notes.append('import: Python %s here has no venv module (ansible-test would install '
                              'virtualenv from PyPI)' % ', '.join(without))
        self.notes.append('import of the doc fragment (a controller plugin): not run; ansible-test '
                          'imports plugins in a virtual environment with Jinja2 and PyYAML from PyPI')

    def ansible_doc(self):
        mods = ['%s.%s.%s' % (NAMESPACE, NAME, os.path.splitext(os.path.basename(m))[0])
                for m in self.py_files('plugins/modules')]
        doc = shutil.which('ansible-doc')
        if not doc:
            raise CannotRun('ansible-doc is not installed')
        r = run([doc, '-t', 'module', '--json'] + mods, cwd=self.work, env=self.env)
        if r.returncode != 0 or r.stderr.strip():
            self.add('ansible-doc', '', 0, '', 'ansible-doc exited %d: %s' % (r.returncode, r.stderr.strip()))

    def code_smell(self):
        folder = os.path.join(self.sanity_root, 'code-smell')
        text_ext = ('.py', '.yml', '.yaml', '.md', '.txt', '.json', '.cfg', '.rst', '.ini', '.sh', '.j2')
        ran = []
        for cfg in sorted(glob.glob(os.path.join(folder, '*.json'))):
            name = os.path.splitext(os.path.basename(cfg))[0]
            if name in CODE_SMELL_ELSEWHERE:
                continue
            with open(cfg) as f:
                conf = json.load(f)
            paths = list(self.files)
            if conf.get('include_directories'):
                paths += sorted({os.path.dirname(p) + '/' for p in self.files if os.path.dirname(p)})
            if not conf.get('all_targets'):
                if conf.get('text'):
                    paths = [p for p in paths if p.endswith(text_ext) or p.endswith('/')]
                if conf.get('extensions'):
                    paths = [p for p in paths if os.path.splitext(p)[1] in conf['extensions']]
                if conf.get('prefixes'):
                    paths = [p for p in paths if p.startswith(tuple(conf['prefixes']))]
                if conf.get('files'):
                    paths = [p for p in paths if os.path.basename(p) in conf['files']]
                if conf.get('py2_compat'):
                    paths = [p for p in paths if self.target_code(p)]
            if not paths and not conf.get('no_targets'):
                continue
            argv = [self.py, os.path.join(folder, name + '.py')]
            if conf.get('all_targets') or not conf.get('no_targets'):
                argv += paths
            env = dict(self.env, PYTHONPATH=self.root)
            out = self.checker(argv, 'code-smell %s' % name, env=env, ok=(0, 1))
            pattern = (r'^(?P<path>[^:]*):(?P<line>\d+):(?P<col>\d+): (?P<msg>.*)$'
                       if conf.get('output') == 'path-line-column-message' else r'^(?P<path>[^:]*): (?P<msg>.*)$')
            before = len(self.findings)
            self.parse_lines(name, out, pattern)
            for i in range(before, len(self.findings)):
                t, p, l, c, m = self.findings[i]
                self.findings[i] = (name, p, l, c or name, m)
            ran.append(name)
        self.notes.append('code-smell checks run: %s' % ', '.join(ran))

    def changelog(self):
        """The changelog lint is antsibull-changelog's (PyPI only); what can be checked here is
        that every fragment is a mapping of known sections to lists of texts."""
        sections = {'major_changes', 'minor_changes', 'breaking_changes', 'deprecated_features', 'removed_features',
                    'security_fixes', 'bugfixes', 'known_issues', 'trivial', 'release_summary'}
        check = ('import sys, json, yaml\n'
                 'print(json.dumps([yaml.safe_load(open(p)) for p in sys.argv[1:]]))')
        frags = sorted(f for f in self.files if f.startswith('changelogs/fragments/') and f.endswith(('.yml', '.yaml')))
        if frags:
            r = run([self.py, '-c', check] + frags, cwd=self.coll)
            for path, doc in zip(frags, json.loads(r.stdout)):
                if not isinstance(doc, dict):
                    self.add('changelog', path, 0, 'fragment', 'not a mapping of sections')
                    continue
                for k, v in doc.items():
                    if k not in sections:
                        self.add('changelog', path, 0, 'section', 'unknown section %s' % k)
                    elif k == 'release_summary':
                        if not isinstance(v, str):
                            self.add('changelog', path, 0, 'section', 'release_summary is not a text')
                    elif not isinstance(v, list) or not all(isinstance(e, str) for e in v):
                        self.add('changelog', path, 0, 'section', '%s is not a list of texts' % k)
        self.notes.append("changelog: ansible-test's lint needs antsibull-changelog, which Debian does not "
                          'package; fragment sections were checked instead')

    def ignores(self):
        """Drops the findings the collection's ignore file for this ansible-core lists
        (`path test[:code]` per line), as ansible-test does; an entry that matches nothing is a
        finding itself."""
        r = run([self.py, '-c', 'import ansible.release as r; print(".".join(r.__version__.split(".")[:2]))'])
        name = 'tests/sanity/ignore-%s.txt' % r.stdout.strip()
        path = os.path.join(self.coll, name)
        if not os.path.exists(path):
            return
        entries = []
        with open(path) as f:
            for n, line in enumerate(f, 1):
                line = line.split('#', 1)[0].strip()
                if line:
                    target, _, test = line.partition(' ')
                    test, _, code = test.strip().partition(':')
                    entries.append((n, target, test, code))
        used = set()
        kept = []
        for finding in self.findings:
            test, fpath, _, code, _ = finding
            hit = [e for e in entries if e[1] == fpath and e[2] == test and (not e[3] or e[3] == code)]
            used.update(e[0] for e in hit)
            if not hit:
                kept.append(finding)
        self.findings = kept
        for n, target, test, code in entries:
            if n not in used:
                self.add('ignores', name, n, 'A102', 'Ignoring "%s" on "%s" is unnecessary' % (code or test, target))


def main():
    found = find_ansible_python()
    if not found:
        print('SKIP: ansible-core (with ansible-test) is not installed (Debian package ansible-core); '
              'the collection cannot be checked')
        return 77
    py, lib, test_lib = found
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix='sanity-', dir=OUT)
    try:
        s = Sanity(py, lib, test_lib, work)
        print('collection %s.%s %s, checked with %s (ansible-core in %s)' % (NAMESPACE, NAME, s.version, py, lib))
        versions = python_versions()
        checks = [
            ('validate-modules', s.validate_modules), ('pep8', s.pep8), ('pylint', s.pylint),
            ('yamllint', s.yamllint), ('compile', lambda: s.compile(versions)),
            ('import', lambda: s.import_test(versions)), ('ansible-doc', s.ansible_doc),
            ('code-smell', s.code_smell), ('changelog', s.changelog),
        ]
        for name, fn in checks:
            before = len(s.findings)
            try:
                fn()
            except CannotRun as e:
                s.cannot.append('%s: %s' % (name, e))
                print('CANNOT RUN: %s: %s' % (name, e))
                continue
            print('%s: %d finding(s)' % (name, len(s.findings) - before))
        s.ignores()
        for note in s.notes:
            print('note: ' + note)
        for test, path, line, code, msg in s.findings:
            print('FINDING %s %s:%d %s %s' % (test, path, line, code, msg))
        print('%d finding(s)' % len(s.findings))
        if s.findings:
            return 1
        if s.cannot:
            print('SKIP: these checks cannot run on this machine: ' + '; '.join(s.cannot))
            return 77
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())

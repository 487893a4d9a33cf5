# -*- coding: utf-8 -*-
# Shared HTTPS client of the orvane.storage modules: connection options, Basic or bearer-token
# login, certificate checks against a CA file, conditional writes (a change carries the entity tag
# of the record the module read in the same run), and one way to turn every failure (a refusal of
# the service, refused credentials, a stopped service, a certificate that does not verify) into
# a plain message for fail_json.
#
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import binascii
import errno
import json
import os
import socket
import ssl

from ansible.module_utils.basic import env_fallback
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.module_utils.six.moves.urllib.error import HTTPError, URLError
from ansible.module_utils.six.moves.urllib.parse import urlencode
from ansible.module_utils.urls import open_url

try:
    from ansible.module_utils.urls import SSLValidationError
except ImportError:  # pragma: no cover - every supported ansible-core has it
    SSLValidationError = ssl.SSLError

API_ROOT = '/api/v1'
DEFAULT_PORT = 40501

# What a client sends to register for bearer tokens; the service accepts only these values.
_REGISTRATION = {'ClientType': 'public', 'ProductId': 'orvanes', 'ProductName': 'Orvane Storage'}


def connection_argument_spec():
    """The options every module of the collection takes (documented in the doc fragment
    orvane.storage.connection)."""
    return dict(
        host=dict(type='str'),
        port=dict(type='int', default=DEFAULT_PORT),
        user=dict(type='str', required=True, fallback=(env_fallback, ['ORVANES_USER'])),
        password=dict(type='str', required=True, no_log=True,
                      fallback=(env_fallback, ['ORVANES_PASSWORD'])),
        auth=dict(type='str', default='basic', choices=['basic', 'token']),
        ca_path=dict(type='path', fallback=(env_fallback, ['ORVANES_CA_PATH'])),
        validate_certs=dict(type='bool', default=True),
        timeout=dict(type='int', default=60),
    )


class OrvanesError(Exception):
    """A failure with a message meant for the operator. `status` is the list of status entries
    the service answered with (Message, Severity, Id), when it answered with one."""

    def __init__(self, msg, http_status=None, status=None, url=None):
        super(OrvanesError, self).__init__(msg)
        self.msg = msg
        self.http_status = http_status
        self.status = status or []
        self.url = url

    def fail_args(self):
        args = dict(msg=self.msg)
        if self.http_status is not None:
            args['http_status'] = self.http_status
        if self.status:
            args['service_status'] = self.status
        if self.url:
            args['url'] = self.url
        return args


def status_messages(record):
    """The "Message" texts of a record's status entries."""
    if not isinstance(record, dict):
        return []
    return [to_text(s.get('Message', '')) for s in record.get('Status') or [] if isinstance(s, dict)]


def status_entries(record, severities):
    if not isinstance(record, dict):
        return []
    return [s for s in record.get('Status') or []
            if isinstance(s, dict) and s.get('Severity') in severities]


def _reason_text(reason):
    if isinstance(reason, ssl.SSLCertVerificationError):
        return to_native(reason.verify_message or reason)
    return to_native(getattr(reason, 'strerror', None) or reason)


class OrvanesClient(object):
    """Talks to one orvanesd. Paths are absolute paths of the service (/api/v1/...)."""

    def __init__(self, module):
        self.module = module
        p = module.params
        host = p.get('host') or socket.getfqdn()
        self.host = host
        self.port = p.get('port') or DEFAULT_PORT
        shown = '[%s]' % host if ':' in host and not host.startswith('[') else host
        self.base = 'https://%s:%d' % (shown, self.port)
        self.user = p.get('user')
        self.password = p.get('password')
        self.auth = p.get('auth') or 'basic'
        self.ca_path = p.get('ca_path')
        self.validate_certs = p.get('validate_certs', True)
        self.timeout = p.get('timeout') or 60
        self._token = None
        self._client_id = None
        self._system = None
        self._functions = None
        # Entity tag of every record read in this run, by path: a change of that record sends it
        # back (If-Match), so the service refuses the change when the record changed meanwhile.
        self._etags = {}
        if not self.validate_certs:
            module.warn('validate_certs is false: the certificate of %s is not checked, so '
                        'anyone between here and the service can read the password.' % self.base)
        if self.ca_path and not os.path.isfile(self.ca_path):
            raise OrvanesError('ca_path %s is not a readable file.' % self.ca_path)

    # ---- requests ----

    def _open(self, method, path, data=None, headers=None, basic=False, timeout=None):
        """One request; (status, body as text, entity tag or None). Raises OrvanesError for every
        failure to get an answer."""
        url = self.base + path
        limit = timeout or self.timeout
        try:
            resp = open_url(url, data=data, headers=headers or {}, method=method,
                            timeout=limit, validate_certs=self.validate_certs,
                            ca_path=self.ca_path, url_username=self.user if basic else None,
                            url_password=self.password if basic else None,
                            force_basic_auth=basic, follow_redirects='none', use_proxy=False,
                            use_netrc=False, http_agent='orvane.storage')
            return resp.getcode(), to_text(resp.read(), errors='surrogate_or_strict'), resp.info().get('ETag')
        except HTTPError as e:
            try:
                body = to_text(e.read(), errors='surrogate_or_strict')
            except Exception:  # pylint: disable=broad-except
                body = ''
            return e.code, body, None
        except SSLValidationError as e:
            raise OrvanesError(self._cert_message(to_native(e)), url=url)
        except URLError as e:
            raise OrvanesError(self._connect_message(e.reason, limit), url=url)
        except socket.timeout:
            raise OrvanesError('The service at %s did not answer within %d s.' % (self.base, limit), url=url)
        except (ssl.SSLError, socket.error, OSError) as e:
            raise OrvanesError(self._connect_message(e, limit), url=url)

    def _cert_message(self, reason):
        against = ('the CA file %s' % self.ca_path) if self.ca_path else "this host's trusted CAs"
        return ('The certificate of the service at %s could not be verified against %s: %s. '
                'Give the CA that signed it (or the service certificate itself) in ca_path.'
                % (self.base, against, reason))

    def _connect_message(self, reason, limit):
        if isinstance(reason, ssl.SSLCertVerificationError) or (
                isinstance(reason, ssl.SSLError) and 'CERTIFICATE_VERIFY_FAILED' in to_native(reason)):
            return self._cert_message(_reason_text(reason))
        if isinstance(reason, socket.timeout):
            return 'The service at %s did not answer within %d s.' % (self.base, limit)
        if isinstance(reason, socket.gaierror):
            return 'Cannot resolve the host name %s: %s.' % (self.host, _reason_text(reason))
        code = getattr(reason, 'errno', None)
        if code in (errno.ECONNREFUSED, errno.ECONNRESET):
            return ('Cannot connect to the Orvane Storage service at %s: %s. Is orvanesd running '
                    'and listening on that address?' % (self.base, _reason_text(reason)))
        return 'Cannot talk to the Orvane Storage service at %s: %s.' % (self.base, _reason_text(reason))

    def _auth_headers(self):
        if self.auth == 'token':
            if self._token is None:
                self._login()
            return {'authorization': 'Bearer ' + self._token, 'tarvik-client-id': self._client_id}, False
        return {}, True

    def _login(self):
        """Registers as a client and exchanges the login for a bearer token (one credential
        check for the whole module run)."""
        code, body = self._open('POST', API_ROOT + '/RegisterClient', data=json.dumps(_REGISTRATION),
                                headers={'content-type': 'application/json'})[:2]
        reg = self._decode(body)
        if code != 200 or not isinstance(reg, dict) or 'ClientId' not in reg:
            raise self._refusal(code, reg, body, 'client registration')
        form = urlencode({'client_id': reg['ClientId'], 'client_secret': reg.get('ClientSecret', ''),
                          'scope': 'global', 'grant_type': 'password', 'username': self.user,
                          'password': self.password})
        code, body = self._open('POST', API_ROOT + '/AuthGrant', data=form,
                                headers={'content-type': 'application/x-www-form-urlencoded'})[:2]
        grant = self._decode(body)
        if code == 400 and isinstance(grant, dict) and grant.get('error') == 'invalid_grant':
            raise OrvanesError('The service at %s refused the user name or password of user %s '
                               '(invalid_grant).' % (self.base, self.user), http_status=code)
        if code != 200 or not isinstance(grant, dict) or 'access_token' not in grant:
            detail = grant.get('error') if isinstance(grant, dict) else body[:200]
            raise OrvanesError('The service at %s refused a token (%s, HTTP %d).'
                               % (self.base, detail, code), http_status=code)
        self._token = grant['access_token']
        self._client_id = reg['ClientId']

    @staticmethod
    def _decode(body):
        try:
            return json.loads(body) if body else None
        except ValueError:
            return None

    def _refusal(self, code, record, body, what, url=None):
        if code == 401:
            return OrvanesError('The service at %s refused the credentials of user %s (HTTP 401).'
                                % (self.base, self.user), http_status=code)
        msgs = status_messages(record)
        if code in (403, 412) and msgs:
            # A missing role, or a record that changed since this run read it: the service's own
            # words say what to do (ask for the role; run the task again, which reads afresh).
            return OrvanesError(' '.join(msgs), http_status=code, status=record.get('Status'), url=url)
        if msgs:
            return OrvanesError('The service refused %s: %s' % (what, ' '.join(msgs)),
                                http_status=code, status=record.get('Status'))
        text = (body or '').strip()[:300]
        return OrvanesError('The service refused %s (HTTP %d)%s' % (what, code, ': ' + text if text else '.'),
                            http_status=code)

    def call(self, method, path, body=None, what=None, timeout=None, raw=None, content_type=None, etag=None):
        """A request with credentials; the decoded JSON answer of a 200. Any other answer is an
        OrvanesError carrying the service's status messages. `etag`: the entity tag the change
        is conditional on (If-Match). The entity tag of a GET is kept for etag(path)."""
        headers, basic = self._auth_headers()
        if etag:
            headers['if-match'] = etag
        data = None
        if raw is not None:
            data = raw
            headers['content-type'] = content_type
        elif body is not None:
            data = json.dumps(body)
            headers['content-type'] = 'application/json'
        code, text, tag = self._open(method, path, data=data, headers=headers, basic=basic, timeout=timeout)
        record = self._decode(text)
        if code != 200:
            raise self._refusal(code, record, text, what or '%s %s' % (method, path), url=path)
        if method == 'GET':
            self._etags[path] = tag
        if record is None:
            raise OrvanesError('The service answered %s %s with something that is not JSON.'
                               % (method, path), http_status=code)
        return record

    def get(self, path, what=None):
        return self.call('GET', path, what=what or 'to read %s' % path)

    def etag(self, path):
        """The entity tag of the record at `path` as this run last read it (None when it was not
        read, or the service gives none)."""
        return self._etags.get(path)

    def post(self, path, body, what=None, etag=None):
        return self.call('POST', path, body=body, what=what or 'the change of %s' % path, etag=etag)

    def post_multipart(self, path, parts, what=None, timeout=None, etag=None):
        content_type, data = multipart_body(parts)
        return self.call('POST', path, raw=data, content_type=content_type, what=what, timeout=timeout, etag=etag)

    # ---- resources ----

    def system_path(self):
        """The path of the one system the service manages, from the API root (no credentials
        needed there)."""
        if self._system is None:
            code, text = self._open('GET', API_ROOT)[:2]
            root = self._decode(text)
            if code != 200 or not isinstance(root, dict):
                raise self._refusal(code, root, text, 'to read the API root')
            try:
                self._system = root['Systems']['Urls'][0]['Url']
            except (KeyError, IndexError, TypeError):
                raise OrvanesError('The API root of %s lists no system.' % self.base)
        return self._system

    def functions_path(self):
        return self.system_path() + '/PcieFunctions'

    def functions(self, refresh=False):
        """Every PCIe function with its ports, phys and connectors (read once unless `refresh`)."""
        if self._functions is None or refresh:
            answer = self.get(self.functions_path(), what='to list the PCIe functions')
            self._functions = answer.get('Members') or []
        return self._functions

    def function_path(self, function_id):
        return '%s/PcieFunctions/%s' % (self.system_path(), function_id)


def multipart_body(parts):
    """multipart/form-data of `parts`, a list of (name, content type, bytes, file name or None).
    Bytes go as they are (no transfer encoding), as the service reads them."""
    blobs = [p[2] for p in parts]
    while True:
        boundary = 'orvanes-' + to_native(binascii.hexlify(os.urandom(16)))
        marker = boundary.encode('ascii')
        if not any(marker in b for b in blobs):
            break
    out = []
    for name, ctype, data, filename in parts:
        disp = 'form-data; name="%s"' % name
        if filename:
            safe = ''.join(c for c in filename if c not in '"\\\r\n') or 'image'
            disp += '; filename="%s"' % safe
        head = '--%s\r\nContent-Disposition: %s\r\nContent-Type: %s\r\n\r\n' % (boundary, disp, ctype)
        out.append(head.encode('utf-8'))
        out.append(data)
        out.append(b'\r\n')
    out.append(('--%s--\r\n' % boundary).encode('ascii'))
    return 'multipart/form-data; boundary=%s' % boundary, b''.join(out)


def find_port_by_interface(functions, interface):
    """(function record, port record) of the port whose InterfaceName is `interface`."""
    for f in functions:
        for p in f.get('Ports') or []:
            if p.get('InterfaceName') == interface:
                return f, p
    return None, None


def run_module(module, body):
    """Runs body(client) and turns an OrvanesError into fail_json."""
    try:
        client = OrvanesClient(module)
        body(client)
    except OrvanesError as e:
        module.fail_json(**e.fail_args())


# Port settings the modules name, and the parameter key the service gives each.
PORT_SETTINGS = (
    ('mtu', 'interface-mtu'),
    ('flow_control', 'interface-flow-control'),
    ('gro', 'interface-gro'),
    ('gso', 'interface-gso'),
    ('lro', 'interface-lro'),
    ('tso', 'interface-tso'),
    ('arfs', 'interface-arfs'),
    ('rss_hash_function', 'interface-rss-function'),
)


def port_settings(port):
    """{setting name: current value} of the settings a port record offers."""
    by_key = dict((k, n) for n, k in PORT_SETTINGS)
    out = {}
    for param in port.get('Parameters') or []:
        name = by_key.get(param.get('Key'))
        if name and 'CurrVal' in param:
            out[name] = param['CurrVal']
    return out

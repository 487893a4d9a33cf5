# A TLS proxy on loopback in front of one orvanesd for the Ansible test: it passes every request
# through unchanged, except that the first POST to the watched port that carries If-Match waits
# while the proxy changes that port itself (GRO switched, as another administrator might between
# the module's read and its write). The module's change then reaches the service with the tag of
# a record that no longer is, which the service must refuse.
#
# The proxy presents the fleet's server certificate and checks the service's against the fleet's
# CA; the login of its own change is the fleet's.

import base64
import http.client
import json
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_HOP_HEADERS = {'connection', 'keep-alive', 'transfer-encoding', 'content-length', 'host'}


class ChangeBetween(object):
    def __init__(self, service_port, pki, user, password, port_suffix):
        self.service_port = service_port
        self.port_suffix = port_suffix
        self.auth = 'Basic ' + base64.b64encode(('%s:%s' % (user, password)).encode()).decode()
        self.client_ctx = ssl.create_default_context(cafile=pki.ca)
        self.changed = []        # (path, gro before, gro set) of the proxy's own change
        self.if_match_seen = []  # If-Match of the watched POSTs
        self.errors = []
        self._tried = False
        self._lock = threading.Lock()
        server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_ctx.load_cert_chain(pki.folder + '/server.pem', pki.folder + '/server.key')
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.0'

            def log_message(self, *args):
                pass

            def _pass(self):
                length = int(self.headers.get('content-length') or 0)
                body = self.rfile.read(length) if length else None
                watched = self.command == 'POST' and self.path.endswith(owner.port_suffix)
                if watched and self.headers.get('if-match'):
                    with owner._lock:
                        owner.if_match_seen.append(self.headers.get('if-match'))
                        if not owner._tried:
                            owner._tried = True
                            try:
                                owner._change(self.path)
                            except (OSError, ValueError, RuntimeError) as e:
                                owner.errors.append(str(e))
                headers = dict((k, v) for k, v in self.headers.items() if k.lower() not in _HOP_HEADERS)
                status, answer_headers, answer = owner._request(self.command, self.path, body, headers)
                self.send_response(status)
                for k, v in answer_headers:
                    if k.lower() not in _HOP_HEADERS:
                        self.send_header(k, v)
                self.send_header('Content-Length', str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            do_GET = do_POST = do_PUT = do_DELETE = _pass

        self.server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.server.socket = server_ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def _request(self, method, path, body, headers):
        conn = http.client.HTTPSConnection('127.0.0.1', self.service_port, context=self.client_ctx, timeout=60)
        try:
            conn.request(method, path, body=body, headers=headers)
            resp = conn.getresponse()
            return resp.status, resp.getheaders(), resp.read()
        finally:
            conn.close()

    def _change(self, path):
        """Switches GRO of the port at `path`, as a second administrator would."""
        status, _, text = self._request('GET', path, None, {'authorization': self.auth})
        port = json.loads(text)
        for param in port.get('Parameters') or []:
            if param.get('Key') != 'interface-gro':
                continue
            value = not param.get('CurrVal')
            if param.get('Stores'):
                for store in param['Stores']:
                    store['NewVal'] = value
            else:
                param['NewDynVal'] = value
            status, _, text = self._request('POST', path, json.dumps(port).encode(),
                                            {'authorization': self.auth, 'content-type': 'application/json'})
            if status != 200:
                raise RuntimeError('the change between read and write was refused: %d %s' % (status, text[:300]))
            self.changed.append((path, param.get('CurrVal'), value))
            return
        raise RuntimeError('%s offers no GRO setting to change' % path)

    def port_tag(self):
        """The entity tag the service answers for the watched port (None: it gives none, so it
        knows no conditional changes)."""
        status, _, text = self._request('GET', '/api/v1', None, {})
        system = json.loads(text)['Systems']['Urls'][0]['Url']
        status, headers, _ = self._request('GET', system + self.port_suffix, None, {'authorization': self.auth})
        if status != 200:
            raise RuntimeError('reading the port answered %d' % status)
        return dict((k.lower(), v) for k, v in headers).get('etag')

    def start(self):
        self._thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self._thread.join(timeout=10)

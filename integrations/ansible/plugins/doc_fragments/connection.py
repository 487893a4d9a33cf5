# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The connection options every orvane.storage module takes.
    DOCUMENTATION = r'''
options:
  host:
    description:
      - Name or address of the host whose Orvane Storage service (orvanesd) the module talks to.
      - By default the fully qualified name of the host the module runs on, which is the name
        the certificate made by the orvanes package is issued for.
      - The certificate of the service must name this host unless I(validate_certs=false).
    type: str
  port:
    description: HTTPS port of the service.
    type: int
    default: 40501
  user:
    description:
      - User name of the service's login.
      - When not given, the environment variable C(ORVANES_USER) of the host the module runs on.
    type: str
    required: true
  password:
    description:
      - Password of that user. Never logged or shown.
      - When not given, the environment variable C(ORVANES_PASSWORD).
    type: str
    required: true
  auth:
    description:
      - C(basic) sends the login with every request.
      - C(token) registers as a client, exchanges the login for a bearer token once and sends the
        token with the following requests, so the login is checked once per module run.
    type: str
    choices: [basic, token]
    default: basic
  ca_path:
    description:
      - PEM file of the certificate authority that signed the service's certificate; for a
        self-signed certificate, the certificate itself. Read on the host the module runs on.
      - When not given, the environment variable C(ORVANES_CA_PATH), else the system's trusted
        authorities.
    type: path
  validate_certs:
    description:
      - Check the service's certificate. Only switch this off on a network you trust completely;
        without the check, anyone in between can read the password.
    type: bool
    default: true
  timeout:
    description:
      - Seconds to wait for each answer of the service.
      - The same in every module of the collection, so C(module_defaults) can set it for all of
        them; M(orvane.storage.orvanes_firmware) has I(write_timeout) for the upload of an image.
    type: int
    default: 60
notes:
  - The module talks HTTPS to the service's REST API (C(/api/v1)); it needs no Python packages
    beyond ansible-core.
  - A refusal of the service fails the task with the service's own message, in C(msg) and, as
    status entries, in C(service_status); C(http_status) holds the HTTP status.
  - A change is conditional on the record the module read in the same task (HTTP If-Match with
    the record's entity tag). When the record changed in between, the service refuses the change
    (HTTP 412), nothing is written, and the task fails with the service's message; running the
    task again reads the record afresh.
  - A user whose role does not allow the request (HTTP 403) fails the task with the service's
    message, which names the role needed.
  - All modules of the collection are in the action group C(orvane.storage.orvanes), so the
    connection options can be set once with C(module_defaults).
'''

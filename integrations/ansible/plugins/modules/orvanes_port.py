#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: orvanes_port
short_description: Bring the settings of a network port to a wanted state
version_added: "1.0.0"
description:
  - Sets the MTU, the ethtool settings (flow control, GRO, GSO, LRO, TSO, RSS hash function) and
    aRFS of one network port through the Orvane Storage service (orvanesd) of a host. The service
    applies each change to the running interface and keeps it across reboots.
  - Compares every given setting with the port's current value and posts only the ones that
    differ, so the task reports C(changed) only when something changed.
  - Settings left out are not touched. A setting the port does not offer fails the task, naming
    the settings it offers.
  - Values are checked by the service; a value it refuses fails the task with its message.
author: Orvane Storage team (@orvane)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - orvane.storage.connection
options:
  interface:
    description:
      - Name of the port's operating-system interface, for example C(ens1f0). The same name on
        many hosts reaches the same port of each, whatever its function id.
      - One of I(interface) or I(function) is required.
    type: str
  function:
    description: Id of the PCIe function, as the service names it (see M(orvane.storage.orvanes_info)).
    type: str
  port_id:
    description: Number of the port of I(function).
    type: str
    default: "0"
  mtu:
    description: Maximum transmission unit in bytes.
    type: int
  flow_control:
    description: Pause frames sent and honoured.
    type: bool
  gro:
    description: Generic receive offload.
    type: bool
  gso:
    description: Generic segmentation offload.
    type: bool
  lro:
    description: Large receive offload (offered where the port has no GRO setting).
    type: bool
  tso:
    description: TCP segmentation offload.
    type: bool
  arfs:
    description: Accelerated receive flow steering (also sets the interrupt affinity).
    type: bool
  rss_hash_function:
    description: Hash function of receive side scaling.
    type: str
    choices: [toeplitz, xor]
attributes:
  check_mode:
    support: full
    details: Reads the port and reports what would change; posts nothing.
  diff_mode:
    support: full
    details: Shows the given settings before and after.
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Jumbo frames and no GRO on the storage network port of every host
  orvane.storage.orvanes_port:
    interface: ens1f0
    mtu: 9000
    gro: false
    ca_path: /etc/orvanes-ca.pem
    user: admin
    password: "{{ orvanes_password }}"

- name: A port named by its function id
  orvane.storage.orvanes_port:
    function: 0c42a1000001
    port_id: "0"
    rss_hash_function: toeplitz
'''

RETURN = r'''
changes:
  description: The settings that differed, with the value before and the wanted value.
  returned: always
  type: dict
  sample: {mtu: {before: 1500, after: 9000}}
settings:
  description: Every setting the port offers, as read after the change (before it, in check mode).
  returned: success
  type: dict
  sample: {mtu: 9000, gro: false, gso: true, tso: true}
url:
  description: The port's resource.
  returned: success
  type: str
  sample: /api/v1/Systems/db-07/PcieFunctions/0c42a1000001/Ports/0
interface:
  description: The port's interface name.
  returned: success
  type: str
  sample: ens1f0
'''

import copy

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvane.storage.plugins.module_utils.orvanes_api import (
    PORT_SETTINGS, OrvanesError, connection_argument_spec, find_port_by_interface,
    port_settings, run_module)


def _same(current, wanted):
    """Whether a setting's current value is the wanted one. A flag equals only a flag (Python
    holds True == 1); numbers compare by value, so an MTU read as 9000.0 is 9000."""
    if isinstance(wanted, bool) or isinstance(current, bool):
        return isinstance(current, bool) and isinstance(wanted, bool) and current == wanted
    return current == wanted


def _locate(client, params):
    """(port path, port record) of the port the parameters name."""
    if params['interface']:
        function, port = find_port_by_interface(client.functions(), params['interface'])
        if port is None:
            raise OrvanesError('No port of the service at %s has the interface %s.'
                               % (client.base, params['interface']))
        path = port.get('Url') or '%s/Ports/%s' % (client.function_path(function.get('Id')), port.get('Id'))
    else:
        path = '%s/Ports/%s' % (client.function_path(params['function']), params['port_id'])
    return path, client.get(path, what='to read port %s' % path)


def main():
    argument_spec = connection_argument_spec()
    argument_spec.update(
        interface=dict(type='str'),
        function=dict(type='str'),
        port_id=dict(type='str', default='0'),
        mtu=dict(type='int'),
        flow_control=dict(type='bool'),
        gro=dict(type='bool'),
        gso=dict(type='bool'),
        lro=dict(type='bool'),
        tso=dict(type='bool'),
        arfs=dict(type='bool'),
        rss_hash_function=dict(type='str', choices=['toeplitz', 'xor']),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_one_of=[('interface', 'function')],
                           mutually_exclusive=[('interface', 'function')])
    wanted = dict((name, module.params[name]) for name, dummy in PORT_SETTINGS if module.params[name] is not None)

    def body(client):
        path, port = _locate(client, module.params)
        current = port_settings(port)
        missing = sorted(n for n in wanted if n not in current)
        if missing:
            raise OrvanesError('%s (%s) does not offer the setting%s %s; it offers: %s.' % (
                path, port.get('InterfaceName') or 'no interface', 's' if len(missing) > 1 else '',
                ', '.join(missing), ', '.join(sorted(current)) or 'none'))
        changes = dict((n, {'before': current[n], 'after': v})
                       for n, v in wanted.items() if not _same(current[n], v))
        result = dict(changed=bool(changes), changes=changes, url=path,
                      interface=port.get('InterfaceName'))
        if module._diff:
            result['diff'] = {
                'before_header': path, 'after_header': path,
                'before': dict((n, current[n]) for n in wanted),
                'after': dict((n, wanted[n]) for n in wanted),
            }
        if not changes or module.check_mode:
            result['settings'] = current
            module.exit_json(**result)

        request = copy.deepcopy(port)
        keys = dict((k, n) for n, k in PORT_SETTINGS)
        for param in request.get('Parameters') or []:
            name = keys.get(param.get('Key'))
            if name not in changes:
                continue
            stores = param.get('Stores') or []
            if stores:
                for store in stores:
                    store['NewVal'] = wanted[name]
            else:
                param['NewDynVal'] = wanted[name]
        # Conditional on the port as read above: a change made meanwhile (by another task or a
        # person) is refused rather than silently overwritten.
        after = client.post(path, request, what='the port settings of %s' % path, etag=client.etag(path))
        result['settings'] = port_settings(after)
        for name in changes:
            if name in result['settings'] and not _same(result['settings'][name], wanted[name]):
                module.warn('The service accepted %s=%s for %s but reads %s afterwards.'
                            % (name, wanted[name], path, result['settings'][name]))
        module.exit_json(**result)

    run_module(module, body)


if __name__ == '__main__':
    main()

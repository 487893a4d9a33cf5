#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: orvanes_info
short_description: Read the system, PCIe functions, ports and firmware versions of an Orvane Storage host
version_added: "1.0.0"
description:
  - Reads, from the Orvane Storage service (orvanesd) of a host, the computer system, every PCIe
    adapter function with its ports, and the firmware versions, and returns them as results
    (C(register) the task to use them).
  - Changes nothing; runs in check mode as well.
  - Before version 2.0.0 the results were returned as the fact C(orvanes).
author: Orvane Storage team (@orvane)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - orvane.storage.connection
options:
  full:
    description:
      - Also return the service's own records (the system and every function with its ports,
        phys and connectors) in C(records).
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    details: Reads only, in check mode as well.
  diff_mode:
    support: N/A
    details: Reads only.
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Read the adapters of every host
  orvane.storage.orvanes_info:
    ca_path: /etc/orvanes-ca.pem
    user: admin
    password: "{{ orvanes_password }}"
  register: orvanes

- name: Firmware versions by model
  ansible.builtin.debug:
    msg: "{{ item.function }} {{ item.model }}: {{ item.version }}"
  loop: "{{ orvanes.firmware }}"

- name: Ports whose link is down
  ansible.builtin.debug:
    msg: "{{ orvanes.ports | selectattr('state', 'in', ['Link Down', 'Offline']) | map(attribute='url') | list }}"
'''

RETURN = r'''
system:
  description: The computer system.
  returned: success
  type: dict
  sample:
    id: db-07
    url: /api/v1/Systems/db-07
    os_name: Debian GNU/Linux
    os_version: "12"
    cpu_type: "Intel(R) Xeon(R) Gold 6338 (x64)"
    performance_mode: true
    hyper_threading: true
    saved_profile: tarvikHighThroughput
    issues: []
functions:
  description: Every PCIe adapter function.
  returned: success
  type: list
  elements: dict
  sample:
    - id: "0123"
      url: /api/v1/Systems/db-07/PcieFunctions/0123
      model: Tarvik FC-3202 32Gb Fibre Channel HBA
      adapter_type: 9
      disc_method: tarvikDriver
      serial: FC3202A0123
      firmware_version: 4.2.7
      flash_version: 4.2.7
      driver: tarvikfc
      driver_version: 4.2.7.1
      interface: null
      pci_link: {current_width: 4, max_width: 8, current_speed: 3, max_speed: 4}
      ports: ["0", "1"]
      issues: []
ports:
  description: Every port of every function, with the settings it offers.
  returned: success
  type: list
  elements: dict
  sample:
    - function: 0c42a1000001
      id: "0"
      url: /api/v1/Systems/db-07/PcieFunctions/0c42a1000001/Ports/0
      interface: ens1f0
      protocol: net
      state: Link Up
      link_speed: "100000"
      settings: {mtu: 9000, gro: true, gso: true, tso: true}
firmware:
  description: The firmware of every function; C(pending) is a flashed version that runs after a reboot.
  returned: success
  type: list
  elements: dict
  sample:
    - {function: "0123", model: Tarvik FC-3202 32Gb Fibre Channel HBA, version: 4.2.7, pending: null}
records:
  description: The service's own records, with I(full=true).
  type: dict
  returned: when I(full=true)
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvane.storage.plugins.module_utils.orvanes_api import (
    connection_argument_spec, port_settings, run_module)


def _issues(record):
    return [i.get('Message') for i in record.get('DiagIssues') or [] if isinstance(i, dict)]


def _system_fact(s):
    return {
        'id': s.get('Id'),
        'url': s.get('Url'),
        'os_name': s.get('OsName'),
        'os_version': s.get('OsVersion'),
        'cpu_type': s.get('CpuType'),
        'performance_mode': s.get('PerformanceMode'),
        'hyper_threading': s.get('HyperThreading'),
        'saved_profile': (s.get('ProfileMgt') or {}).get('SavedProfile'),
        'issues': _issues(s),
    }


def _function_fact(f):
    return {
        'id': f.get('Id'),
        'url': f.get('Url'),
        'model': f.get('ModelName'),
        'adapter_type': f.get('AdapterType'),
        'disc_method': f.get('DiscMethod'),
        'serial': f.get('SerialNumber'),
        'firmware_version': f.get('FwVersion'),
        'flash_version': f.get('FlashVersion'),
        'driver': f.get('DriverName'),
        'driver_version': f.get('DriverVersion'),
        'interface': f.get('InterfaceName'),
        'pci_link': {
            'current_width': f.get('PciCurrLinkWidth'),
            'max_width': f.get('PciMaxLinkWidth'),
            'current_speed': f.get('PciCurrLinkSpeed'),
            'max_speed': f.get('PciMaxLinkSpeed'),
        },
        'ports': [p.get('Id') for p in f.get('Ports') or []],
        'issues': _issues(f),
    }


def _port_fact(f, p):
    return {
        'function': f.get('Id'),
        'id': p.get('Id'),
        'url': p.get('Url'),
        'interface': p.get('InterfaceName'),
        'protocol': p.get('Protocol'),
        'state': p.get('PortState'),
        'link_speed': p.get('LinkSpeed'),
        'settings': port_settings(p),
    }


def main():
    argument_spec = connection_argument_spec()
    argument_spec.update(full=dict(type='bool', default=False))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    def body(client):
        system = client.get(client.system_path(), what='to read the system')
        functions = client.functions()
        results = {
            'system': _system_fact(system),
            'functions': [_function_fact(f) for f in functions],
            'ports': [_port_fact(f, p) for f in functions for p in f.get('Ports') or []],
            'firmware': [{
                'function': f.get('Id'),
                'model': f.get('ModelName'),
                'version': f.get('FwVersion'),
                'pending': f.get('FlashVersion') if f.get('FlashVersion') not in (None, f.get('FwVersion')) else None,
            } for f in functions],
        }
        if module.params['full']:
            results['records'] = {'system': system, 'functions': functions}
        module.exit_json(changed=False, **results)

    run_module(module, body)


if __name__ == '__main__':
    main()

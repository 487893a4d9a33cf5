#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: orvanes_profile
short_description: Apply a tuning profile to a host and its adapters
version_added: "1.0.0"
description:
  - Applies a performance tuning profile through the Orvane Storage service (orvanesd) of a host,
    to the operating system (CPU frequency governor, tuned profile) and to the maker's adapters
    (interrupt coalescing).
  - The service saves the profile and reports, on every read, where the system or an adapter
    has drifted from it. The module does nothing when the profile is the saved one and nothing
    has drifted; otherwise it applies the profile to the system and then to the adapters.
author: Orvane Storage team
extends_documentation_fragment:
  - orvane.storage.connection
options:
  name:
    description: The profile, by its key.
    type: str
    required: true
    choices: [sysDefault, tarvikHighThroughput, tarvikHighIops, tarvikTapeHighThroughput, tarvikLowLatency]
attributes:
  check_mode:
    support: full
    details: Reads the saved profile and the drift; applies nothing.
  diff_mode:
    support: full
    details: Shows the saved profile before and after.
'''

EXAMPLES = r'''
- name: High throughput on the backup servers
  orvane.storage.orvanes_profile:
    name: tarvikHighThroughput
'''

RETURN = r'''
before:
  description: The saved profile before the task (null when none).
  returned: success
  type: str
  sample: sysDefault
applied_to:
  description: Where the profile was applied (would be, in check mode); empty without a change.
  returned: success
  type: list
  elements: str
  sample: [system, adapters]
drift:
  description:
    - Why the profile is applied again although it is the saved one, in the service's words
      (a system setting that differs, an adapter setting saved with another value).
  returned: success
  type: list
  elements: str
  sample: ["CPU governor is powersave, expected performance."]
pending:
  description:
    - Adapter settings saved as the profile wants that do not run yet (they follow when the
      adapter applies its saved settings, after a reboot where C(reboot_required) says so).
  returned: success
  type: list
  elements: str
  sample: ["0123: Interrupt Coalescing is 2, expected 0"]
reboot_required:
  description: An adapter runs the profile's settings only after a reboot.
  returned: success
  type: bool
warnings_from_service:
  description: Warnings of the service while applying (a tool that failed, for example).
  returned: when applied
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvane.storage.plugins.module_utils.orvanes_api import (
    OrvanesError, connection_argument_spec, run_module, status_entries, status_messages)


def _system_drift(system):
    """Messages of the system's drift from the saved profile (governor, tuned profile): applying
    the profile again sets them."""
    sts = system.get('ProfileSts') or {}
    return status_messages(sts) if sts.get('IsChanged') else []


def _adapter_state(function):
    """(drift, pending, reboot) of an adapter. Applying a profile saves the adapter's settings, so
    only a saved value that differs from the profile is drift; a running value that differs
    follows the saved one when the adapter applies it (after a reboot, where the status says so)."""
    sts = function.get('ProfileSts') or {}
    msgs = status_messages(sts) if sts.get('IsChanged') else []
    drift = [m for m in msgs if ' saved is ' in m]
    pending = [m for m in msgs if ' saved is ' not in m]
    return drift, pending, bool(sts.get('RebootRequired'))


def _adapters_after(client, result, profile, refresh):
    """Adds what the adapters still wait for under `profile` (None: not known yet)."""
    pending, reboot = [], False
    if profile is not None:
        for f in client.functions(refresh):
            _, waiting, needs_reboot = _adapter_state(f)
            pending += ['%s: %s' % (f.get('Id'), m) for m in waiting]
            reboot = reboot or needs_reboot
    result.update(pending=pending, reboot_required=reboot)


def main():
    argument_spec = connection_argument_spec()
    argument_spec.update(
        name=dict(type='str', required=True,
                  choices=['sysDefault', 'tarvikHighThroughput', 'tarvikHighIops',
                           'tarvikTapeHighThroughput', 'tarvikLowLatency']),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    name = module.params['name']

    def body(client):
        sys_path = client.system_path()
        system = client.get(sys_path, what='to read the system')
        mgt = system.get('ProfileMgt')
        if not isinstance(mgt, dict):
            raise OrvanesError('The service at %s offers no tuning profiles.' % client.base)
        saved = mgt.get('SavedProfile')
        drift = []
        if saved == name:
            drift += _system_drift(system)
            for f in client.functions():
                drift += ['%s: %s' % (f.get('Id'), m) for m in _adapter_state(f)[0]]
        todo = saved != name or bool(drift)
        result = dict(changed=todo, before=saved, drift=drift,
                      applied_to=['system', 'adapters'] if todo else [])
        if module._diff:
            result['diff'] = {'before': {'profile': saved}, 'after': {'profile': name}}
        if not todo or module.check_mode:
            _adapters_after(client, result, name if saved == name else None, False)
            module.exit_json(**result)

        request = dict((k, v) for k, v in mgt.items() if k in ('Url', 'Id', 'Commands'))
        request.update(Command='update', NewProfile=name)
        warnings = []
        answer = client.post(sys_path + '/Profiles', request, what='the profile %s for the system' % name)
        warnings += [w.get('Message', '') for w in status_entries(answer, ('warning',))]
        request['Url'] = sys_path + '/PcieFunctions'
        answer = client.post(sys_path + '/PcieFunctions', request, what='the profile %s for the adapters' % name)
        warnings += [w.get('Message', '') for w in status_entries(answer, ('warning',))]
        for w in warnings:
            module.warn(w)
        result['warnings_from_service'] = warnings
        _adapters_after(client, result, name, True)
        module.exit_json(**result)

    run_module(module, body)


if __name__ == '__main__':
    main()

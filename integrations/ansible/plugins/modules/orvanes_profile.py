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
  description: Why the profile is applied again although it is the saved one.
  returned: success
  type: list
  elements: str
  sample: ["CPU governor is powersave, expected performance."]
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


def _drifted(record):
    """(drifted, messages, reboot pending) of a record's profile status. A status that only
    waits for a reboot (the saved values match, the running ones follow after the reboot) is
    no drift: applying the profile again would change nothing."""
    sts = record.get('ProfileSts') or {}
    msgs = status_messages(sts)
    reboot = bool(sts.get('RebootRequired'))
    saved_differs = any(' saved is ' in m for m in msgs)
    return bool(sts.get('IsChanged')) and (saved_differs or not reboot), msgs, reboot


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
        reboot = False
        if saved == name:
            changed, why, reboot = _drifted(system)
            drift += why if changed else []
            for f in client.functions():
                changed, why, pending = _drifted(f)
                reboot = reboot or pending
                drift += ['%s: %s' % (f.get('Id'), m) for m in why] if changed else []
        todo = saved != name or bool(drift)
        result = dict(changed=todo, before=saved, drift=drift, reboot_required=reboot,
                      applied_to=['system', 'adapters'] if todo else [])
        if module._diff:
            result['diff'] = {'before': {'profile': saved}, 'after': {'profile': name}}
        if not todo or module.check_mode:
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
        result['reboot_required'] = any(_drifted(f)[2] for f in client.functions())
        module.exit_json(**result)

    run_module(module, body)


if __name__ == '__main__':
    main()

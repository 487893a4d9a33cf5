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
  - The service saves the profile and reports, on every read, whether the system has drifted
    from it. The module does nothing when the profile is the saved one, the system has not
    drifted and every adapter has the profile's settings saved; otherwise it applies the profile
    to the system and then to the adapters.
  - An adapter whose saved settings are the profile's but whose running ones are not yet (they
    follow when the adapter applies its saved settings, after a reboot where the adapter needs
    one) is not a reason to apply the profile again; the result lists it under C(pending).
  - Applying to the system is conditional on the system as the module read it in the same task;
    when it changed in between, the service refuses and the task fails with its message.
author: Orvane Storage team (@orvane)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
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
  platform:
    platforms: posix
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
    - Why the profile is applied again although it is the saved one; empty otherwise. A system
      that drifted is described in the service's words (a system setting that differs); an
      adapter setting saved with another value than the profile's names the values.
  returned: success
  type: list
  elements: str
  sample: ["CPU governor is powersave, expected performance.", "0123: Interrupt Coalescing saved as 2, the profile sets 0"]
pending:
  description:
    - Adapter settings saved as the profile wants that do not run yet (they follow when the
      adapter applies its saved settings, after a reboot where C(reboot_required) says so).
  returned: success
  type: list
  elements: str
  sample: ["0123: Interrupt Coalescing is 2, the profile sets 0"]
reboot_required:
  description: An adapter runs the profile's settings only after a reboot (as the service marks it).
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


PROFILES = ['sysDefault', 'tarvikHighThroughput', 'tarvikHighIops', 'tarvikTapeHighThroughput', 'tarvikLowLatency']

# The adapter settings a profile sets, by parameter key: the value of each profile (None: the
# parameter's default value). Profiles not named take `other`.
ADAPTER_SETTINGS = {
    'IntCoalescing': {'sysDefault': None, 'tarvikHighIops': 1, 'other': 0},
}

# Stores of an adapter parameter, in the order the service picks the one it saves to.
_STORE_ORDER = (2, 1, 0)  # device, system (device), system (global)


def _system_drifted(system):
    """Whether the system (governor, tuned profile) drifted from the saved profile: the flag of
    its profile state. Applying the profile again sets them."""
    return bool((system.get('ProfileSts') or {}).get('IsChanged'))


def _store(param):
    stores = [s for s in param.get('Stores') or [] if isinstance(s, dict)]
    for store_id in _STORE_ORDER:
        for s in stores:
            if s.get('Id') == store_id:
                return s
    return None


def _same(a, b):
    # A flag equals only a flag (Python holds True == 1); numbers compare by value.
    if isinstance(a, bool) or isinstance(b, bool):
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    return a == b


def _adapter_state(function, name):
    """(drift, pending) of an adapter under the profile `name`, from its parameters' values.
    Applying a profile saves the adapter's settings, so only a saved value that differs from the
    profile's is drift; a running value that differs while the saved one is right is pending (it
    follows the saved one when the adapter applies it). An adapter the service keeps no profile
    state for is not tuned by profiles."""
    if not isinstance(function.get('ProfileSts'), dict):
        return [], []
    drift, pending = [], []
    for param in function.get('Parameters') or []:
        values = ADAPTER_SETTINGS.get(param.get('Key')) if isinstance(param, dict) else None
        store = _store(param) if values else None
        if store is None:
            continue
        wanted = values.get(name, values['other'])
        if wanted is None:
            wanted = param.get('DefVal')
        label = '%s: %s' % (function.get('Id'), param.get('FriendlyName') or param.get('Key'))
        saved = store.get('SavedVal', param.get('DefVal'))
        if not _same(saved, wanted):
            drift.append('%s saved as %s, the profile sets %s' % (label, saved, wanted))
        elif not _same(param.get('CurrVal'), wanted):
            pending.append('%s is %s, the profile sets %s' % (label, param.get('CurrVal'), wanted))
    return drift, pending


def _adapters_pending(functions, name):
    """(pending settings, reboot required) of the adapters under the saved profile `name`."""
    pending, reboot = [], False
    for f in functions:
        pending += _adapter_state(f, name)[1]
        reboot = reboot or bool((f.get('ProfileSts') or {}).get('RebootRequired'))
    return pending, reboot


def main():
    argument_spec = connection_argument_spec()
    argument_spec.update(
        name=dict(type='str', required=True, choices=PROFILES),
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
        drift, adapter_drift = [], False
        if saved == name:
            if _system_drifted(system):
                drift += status_messages(system.get('ProfileSts'))
            for f in client.functions():
                found = _adapter_state(f, name)[0]
                adapter_drift = adapter_drift or bool(found)
                drift += found
        todo = saved != name or _system_drifted(system) or adapter_drift
        result = dict(changed=todo, before=saved, drift=drift,
                      applied_to=['system', 'adapters'] if todo else [])
        if module._diff:
            result['diff'] = {'before': {'profile': saved}, 'after': {'profile': name}}
        if not todo or module.check_mode:
            # What the adapters wait for is known only under the saved profile.
            pending, reboot = _adapters_pending(client.functions(), name) if saved == name else ([], False)
            result.update(pending=pending, reboot_required=reboot)
            module.exit_json(**result)

        request = dict((k, v) for k, v in mgt.items() if k in ('Url', 'Id', 'Commands'))
        request.update(Command='update', NewProfile=name)
        warnings = []
        # Conditional on the system as read above: a profile applied meanwhile by someone else
        # is refused rather than overwritten.
        answer = client.post(sys_path + '/Profiles', request, what='the profile %s for the system' % name,
                             etag=client.etag(sys_path))
        warnings += [w.get('Message', '') for w in status_entries(answer, ('warning',))]
        # The adapters' records carry their state under the saved profile, which the step above
        # may just have changed; a tag read before it would no longer match. Where the saved
        # profile stays the same, their records read above decided, and the change is
        # conditional on them.
        request['Url'] = client.functions_path()
        etag = client.etag(client.functions_path()) if saved == name else None
        answer = client.post(client.functions_path(), request, what='the profile %s for the adapters' % name,
                             etag=etag)
        warnings += [w.get('Message', '') for w in status_entries(answer, ('warning',))]
        for w in warnings:
            module.warn(w)
        pending, reboot = _adapters_pending(client.functions(refresh=True), name)
        result.update(warnings_from_service=warnings, pending=pending, reboot_required=reboot)
        module.exit_json(**result)

    run_module(module, body)


if __name__ == '__main__':
    main()

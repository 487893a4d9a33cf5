#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: orvanes_firmware
short_description: Update the firmware of an adapter from an image file when its version differs
version_added: "1.0.0"
description:
  - Uploads a firmware image to the Orvane Storage service (orvanesd) of a host, which writes it
    to one PCIe adapter function.
  - Does nothing when the function already runs I(version), or has it written and waiting for a
    reboot, unless I(force=true).
  - Most adapters run the new firmware only after a reboot; the result says when one is needed,
    from the versions the function reports (the version running and the one in flash).
  - The upload is conditional on the function as the module read it in the same task; when the
    function changed in between, the service refuses the upload and the task fails with its message.
author: Orvane Storage team (@orvane)
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - orvane.storage.connection
options:
  function:
    description:
      - Id of the PCIe function, as the service names it (see M(orvane.storage.orvanes_info)).
      - One of I(function) or I(interface) is required.
    type: str
  interface:
    description: The function that has this operating-system interface, for example C(ens1f0).
    type: str
  src:
    description:
      - The firmware image, a file on the host the module runs on (copy it there first, for
        example with M(ansible.builtin.copy)).
    type: path
    required: true
  version:
    description: The firmware version the image holds.
    type: str
    required: true
  force:
    description: Write the image even when the function reports I(version) already.
    type: bool
    default: false
  write_timeout:
    description:
      - Seconds to wait for the service's answer to the upload, which writes the image to the
        adapter; writing firmware takes minutes.
      - The other requests of the task wait I(timeout) seconds, as in every module.
    type: int
    default: 1800
    version_added: 2.0.0
attributes:
  check_mode:
    support: full
    details: Reads the function and reports whether the image would be written; uploads nothing.
  diff_mode:
    support: none
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Copy the image to the hosts
  ansible.builtin.copy:
    src: files/fc3202-4.2.8.bin
    dest: /var/tmp/fc3202-4.2.8.bin
    mode: "0600"

- name: Firmware 4.2.8 on the Fibre Channel adapter
  orvane.storage.orvanes_firmware:
    function: "0123"
    src: /var/tmp/fc3202-4.2.8.bin
    version: 4.2.8
  register: fw

- name: Reboot where the new firmware waits for one
  ansible.builtin.reboot:
  when: fw.reboot_required
'''

RETURN = r'''
before:
  description: The function's firmware before the task.
  returned: success
  type: dict
  sample: {version: 4.2.7, flash_version: 4.2.7}
after:
  description: The function's firmware after the update (as before in check mode or without a change).
  returned: success
  type: dict
  sample: {version: 4.2.7, flash_version: 4.2.8}
reboot_required:
  description:
    - The function does not run I(version) yet. After an update, it runs another version; without
      an update, I(version) is in flash and waits for a reboot.
  returned: success
  type: bool
messages:
  description: The service's messages about the update, as it wrote them (for people; the module decides nothing from them).
  returned: when the image was written
  type: list
  elements: str
  sample: ["A reboot is required for the update to take effect."]
url:
  description: The function's resource.
  returned: success
  type: str
'''

import copy
import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text
from ansible_collections.orvane.storage.plugins.module_utils.orvanes_api import (
    OrvanesError, connection_argument_spec, find_port_by_interface, run_module, status_entries,
    status_messages)


def _firmware(f):
    return {'version': f.get('FwVersion'), 'flash_version': f.get('FlashVersion')}


def _version(f, key):
    value = f.get(key)
    return None if value is None else to_text(value)


def _has(f, version):
    """The function runs `version`, or has it in flash."""
    return version in (_version(f, 'FwVersion'), _version(f, 'FlashVersion'))


def _in_flash_only(f, version):
    """`version` is written to flash but does not run yet (it runs after a reboot)."""
    return _version(f, 'FlashVersion') == version and _version(f, 'FwVersion') != version


def main():
    argument_spec = connection_argument_spec()
    argument_spec.update(
        function=dict(type='str'),
        interface=dict(type='str'),
        src=dict(type='path', required=True),
        version=dict(type='str', required=True),
        force=dict(type='bool', default=False),
        write_timeout=dict(type='int', default=1800),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_one_of=[('function', 'interface')],
                           mutually_exclusive=[('function', 'interface')])
    p = module.params

    def body(client):
        if not os.path.isfile(p['src']) or not os.access(p['src'], os.R_OK):
            raise OrvanesError('The image %s is not a readable file on this host.' % p['src'])
        if p['interface']:
            func, port = find_port_by_interface(client.functions(), p['interface'])
            if func is None:
                raise OrvanesError('No function of the service at %s has the interface %s.'
                                   % (client.base, p['interface']))
            path = func.get('Url') or client.function_path(func.get('Id'))
        else:
            path = client.function_path(p['function'])
        func = client.get(path, what='to read the function %s' % path)
        flash = func.get('FlashMgt')
        if not isinstance(flash, dict):
            raise OrvanesError('%s (%s) offers no firmware update.' % (path, func.get('ModelName') or 'adapter'))
        result = dict(url=path, before=_firmware(func), after=_firmware(func),
                      reboot_required=_in_flash_only(func, p['version']))
        if _has(func, p['version']) and not p['force']:
            module.exit_json(changed=False, **result)
        if module.check_mode:
            module.exit_json(changed=True, **result)

        request = copy.deepcopy(func)
        request['FlashMgt']['Command'] = 'upload'
        with open(p['src'], 'rb') as image:
            data = image.read()
        answer = client.post_multipart(
            path + '/FlashManagement',
            [('JsonData', 'application/json', json.dumps(request).encode('utf-8'), None),
             ('FileData', 'application/octet-stream', data, os.path.basename(p['src']))],
            what='the firmware update of %s' % path, timeout=p['write_timeout'], etag=client.etag(path))
        errors = status_entries(answer, ('error', 'alert', 'critical'))
        if errors:
            raise OrvanesError('The service refused the firmware update of %s: %s'
                               % (path, ' '.join(e.get('Message', '') for e in errors)), status=answer.get('Status'))
        after = client.get(path, what='to read the function %s' % path)
        if not _has(after, p['version']):
            module.warn('The service accepted the image for %s, but the function reads firmware %s (in flash: %s) '
                        'afterwards, not %s.' % (path, _version(after, 'FwVersion'), _version(after, 'FlashVersion'),
                                                 p['version']))
        result.update(after=_firmware(after), messages=status_messages(answer),
                      reboot_required=_version(after, 'FwVersion') != p['version'])
        module.exit_json(changed=True, **result)

    run_module(module, body)


if __name__ == '__main__':
    main()

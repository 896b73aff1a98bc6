#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: device_info
short_description: List the devices of a test bench and the firmware a folder offers them
version_added: "1.0.0"
description:
  - Runs C(pelkoflash_headless list) on the bench and returns its rows, the same rows as the
    firmware update wizard shows. Cards are found through the CAN library, network devices by a
    DNS-SD scan of the bench's own networks.
  - Never changes anything on the bench or its devices.
options:
  folder:
    description:
      - The firmware folder on the bench (C(qz_firm/qz_flash.ini), the card folders and their
        index files).
    type: path
    required: true
  scan_timeout:
    description: How long to scan for network devices, in milliseconds.
    type: int
    default: 2000
  executable:
    description:
      - The headless program, by name (looked up on the bench's C(PATH)) or by path.
    type: str
    default: pelkoflash_headless
attributes:
  check_mode:
    support: full
    description: Lists in check mode just the same; nothing is ever changed.
  diff_mode:
    support: none
    description: Nothing changes, so there is nothing to compare.
requirements:
  - pelkoflash_headless installed on the bench
author:
  - pelkoflash developers
"""

EXAMPLES = r"""
- name: Read what the bench has
  pelkoflash.fleet.device_info:
    folder: /opt/pelkoflash/firmware
  register: bench

- name: Show the devices that would be updated
  ansible.builtin.debug:
    msg: "{{ bench.devices | selectattr('updatable') | rejectattr('up_to_date') | map(attribute='name') }}"
"""

RETURN = r"""
devices:
  description: The rows of the bench's device list, in the list's order.
  returned: always
  type: list
  elements: dict
  contains:
    row: {description: Position in the list., type: int}
    kind: {description: C(card) or C(network)., type: str}
    name: {description: The device's name as listed., type: str}
    number: {description: Card number or network device index., type: str}
    serial: {description: Serial number as listed., type: str}
    family: {description: C(zbusy), C(zbusyr), C(zbusf), C(zbusl) or C(qzdll)., type: str}
    firmware: {description: The firmware the device runs., type: str}
    offered: {description: The firmware the folder offers (empty or C(missing) when none)., type: str}
    updatable: {description: The folder can update the device., type: bool}
    up_to_date: {description: Updatable and already on the offered firmware., type: bool}
    reason: {description: Why it cannot be updated (empty when it can)., type: str}
    release_notes: {description: The folder has release notes for it., type: bool}
  sample:
    - {row: 0, kind: card, name: Pelko PCIe Duo, number: "0", serial: "10417", family: zbusy,
       firmware: 2.1.0, offered: 2.2.5, updatable: true, up_to_date: false, reason: "",
       release_notes: true}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelkoflash.fleet.plugins.module_utils.headless_report import (
    ReportError,
    device_rows,
    list_command,
    parse_report,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            folder=dict(type="path", required=True),
            scan_timeout=dict(type="int", default=2000),
            executable=dict(type="str", default="pelkoflash_headless"),
        ),
        supports_check_mode=True,
    )
    executable = module.get_bin_path(module.params["executable"], required=True)
    rc, stdout, stderr = module.run_command(
        list_command(executable, module.params["folder"], module.params["scan_timeout"]))
    try:
        report = parse_report(rc, stdout, stderr)
    except ReportError as error:
        module.fail_json(msg=str(error), rc=rc, stderr=stderr)
    module.exit_json(changed=False, devices=device_rows(report), errors=report.get("errors", []))


if __name__ == "__main__":
    main()

#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: firmware
short_description: Bring the devices of a test bench to the firmware a folder offers
version_added: "1.0.0"
description:
  - Runs C(pelkoflash_headless update) on the bench. It lists the devices as the firmware update
    wizard does and programs, one after the other and with the wizard's programming run, every
    selected updatable device that does not already run the offered firmware.
  - Every programmed device is read again after its restart; it counts as C(updated) only when
    it then runs the offered firmware, otherwise it failed at step C(restart) or C(verify).
  - Reports C(changed) when a device was programmed, also when it then failed its check; a second
    run against up-to-date devices is not changed.
  - The task fails when a selected device failed or was not found; the per-device results are
    returned all the same.
options:
  folder:
    description:
      - The firmware folder on the bench (C(qz_firm/qz_flash.ini), the card folders and their
        index files). Copy it to the bench first.
    type: path
    required: true
  serials:
    description:
      - Only the devices with these serial numbers, as listed by M(pelkoflash.fleet.device_info).
        A serial number that matches no device makes the task fail.
    type: list
    elements: str
    default: []
  types:
    description:
      - Only devices of these families (C(zbusy), C(zbusyr), C(zbusf), C(zbusl), C(qzdll)), kinds
        (C(card), C(network)) or names. Combined with O(serials), a device matching either is
        selected. Without both, every updatable device is.
    type: list
    elements: str
    default: []
  scan_timeout:
    description: How long each scan for network devices lasts, in milliseconds.
    type: int
    default: 2000
  restart_timeout:
    description:
      - How long to wait for each updated network device to answer again after its restart, in
        milliseconds. C(0) skips the wait; the devices are then reported failed at step C(restart).
    type: int
    default: 120000
  force:
    description: Program the selected devices even when they already run the offered firmware.
    type: bool
    default: false
  executable:
    description:
      - The headless program, by name (looked up on the bench's C(PATH)) or by path.
    type: str
    default: pelkoflash_headless
attributes:
  check_mode:
    support: full
    description: Scans and reports what would be programmed; programs nothing.
  diff_mode:
    support: full
    description: Shows the firmware of each device concerned before and after (planned in check mode).
requirements:
  - pelkoflash_headless installed on the bench
author:
  - pelkoflash developers
"""

EXAMPLES = r"""
- name: Update every updatable device of the bench
  pelkoflash.fleet.firmware:
    folder: /opt/pelkoflash/firmware

- name: Update two devices only
  pelkoflash.fleet.firmware:
    folder: /opt/pelkoflash/firmware
    serials: ["10417", "100231"]

- name: Update the network devices, scanning longer
  pelkoflash.fleet.firmware:
    folder: /opt/pelkoflash/firmware
    types: [network]
    scan_timeout: 4000
"""

RETURN = r"""
devices:
  description: One result per selected device or unmatched serial number.
  returned: always
  type: list
  elements: dict
  contains:
    status:
      description:
        - C(updated), C(failed), C(not_found), C(current) (already on the offered firmware),
          C(skipped) (cannot be updated, not asked for by serial) or C(would_update) (check mode).
      type: str
    serial: {description: Serial number (null for a serial that matched nothing)., type: str}
    name: {description: The device's name as listed., type: str}
    kind: {description: C(card) or C(network)., type: str}
    family: {description: The device family., type: str}
    selector: {description: The selection that matched nothing (not_found only)., type: str}
    firmware_before: {description: Firmware before the run., type: str}
    firmware_offered: {description: Firmware the folder offers., type: str}
    firmware_after: {description: Firmware read back after the device's restart (null when not read)., type: str}
    programmed: {description: The run programmed the device (it was changed)., type: bool}
    step: {description: Where a failed device failed (programming, firmware lookup, not started, restart, verify, plan, scan)., type: str}
    message: {description: Why it failed or was passed over., type: str}
    log: {description: The programming run's log lines for the device., type: list, elements: str}
updated:
  description: Serial numbers of the devices programmed.
  returned: always
  type: list
  elements: str
would_update:
  description: Serial numbers of the devices that would be programmed (check mode).
  returned: always
  type: list
  elements: str
failed_devices:
  description: Serial numbers of the devices that failed.
  returned: always
  type: list
  elements: str
not_found:
  description: Serial numbers asked for that no device has.
  returned: always
  type: list
  elements: str
summary:
  description: Counts by status.
  returned: always
  type: dict
  sample: {updated: 5, failed: 0, not_found: 0, current: 0, would_update: 0, skipped: 2}
rc:
  description: Exit status of pelkoflash_headless.
  returned: always
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pelkoflash.fleet.plugins.module_utils.headless_report import (
    ReportError,
    firmware_result,
    parse_report,
    update_command,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            folder=dict(type="path", required=True),
            serials=dict(type="list", elements="str", default=[]),
            types=dict(type="list", elements="str", default=[]),
            scan_timeout=dict(type="int", default=2000),
            restart_timeout=dict(type="int", default=120000),
            force=dict(type="bool", default=False),
            executable=dict(type="str", default="pelkoflash_headless"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    executable = module.get_bin_path(p["executable"], required=True)
    command = update_command(executable, p["folder"], p["scan_timeout"], p["serials"], p["types"],
                             dry_run=module.check_mode, force=p["force"],
                             restart_timeout=p["restart_timeout"])
    rc, stdout, stderr = module.run_command(command)
    try:
        report = parse_report(rc, stdout, stderr)
    except ReportError as error:
        module.fail_json(msg=str(error), rc=rc, stderr=stderr)
    failed, result = firmware_result(report, rc, module.check_mode)
    if not module._diff:
        result.pop("diff")
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()

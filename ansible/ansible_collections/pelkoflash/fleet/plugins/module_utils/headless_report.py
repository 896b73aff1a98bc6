# -*- coding: utf-8 -*-
# Runs pelkoflash_headless on the managed bench and turns its JSON report into module results.
# Every decision (which devices, which firmware, what happened) is the program's; this file only
# maps its report into Ansible's terms.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

PROGRAM = "pelkoflash_headless"

# The program's exit statuses.
EXIT_SUCCESS = 0
EXIT_DEVICE_FAILED = 1
EXIT_USAGE = 2
EXIT_NOT_FOUND = 3
EXIT_FOLDER_UNUSABLE = 4


class ReportError(Exception):
    """The program gave no usable report."""


def list_command(executable, folder, scan_timeout):
    return [executable, "list", "--json", "--folder", folder, "--scan-timeout", str(scan_timeout)]


def update_command(executable, folder, scan_timeout, serials, types, dry_run, force,
                   restart_timeout=None):
    command = [executable, "update", "--json", "--folder", folder,
               "--scan-timeout", str(scan_timeout)]
    if restart_timeout is not None:
        command += ["--restart-timeout", str(restart_timeout)]
    for serial in serials or []:
        command += ["--serial", str(serial)]
    for kind in types or []:
        command += ["--type", str(kind)]
    if dry_run:
        command.append("--dry-run")
    if force:
        command.append("--force")
    return command


def parse_report(rc, stdout, stderr):
    """The program's JSON report; ReportError when there is none (usage, unusable folder,
    crash), with the program's own words."""
    if rc in (EXIT_USAGE, EXIT_FOLDER_UNUSABLE) or not stdout.strip():
        raise ReportError("%s exited with status %d: %s" % (PROGRAM, rc, (stderr or stdout).strip()))
    try:
        report = json.loads(stdout)
    except ValueError as error:
        raise ReportError("%s printed no valid JSON (exit status %d): %s" % (PROGRAM, rc, error))
    if not isinstance(report, dict) or not isinstance(report.get("devices"), list):
        raise ReportError("%s printed JSON without a device list (exit status %d)" % (PROGRAM, rc))
    return report


def device_rows(report):
    """device_info's rows: the program's rows as they are."""
    return report["devices"]


def _label(entry):
    device = entry.get("device")
    if not device:
        return entry.get("selector", "?")
    return "%s %s" % (device.get("name", ""), device.get("serial", ""))


def _result_of(entry):
    device = entry.get("device") or {}
    return {
        "status": entry.get("status"),
        "serial": device.get("serial"),
        "name": device.get("name"),
        "kind": device.get("kind"),
        "family": device.get("family"),
        "selector": entry.get("selector"),
        "firmware_before": entry.get("firmware_before"),
        "firmware_offered": entry.get("firmware_offered"),
        "firmware_after": entry.get("firmware_after"),
        "programmed": bool(entry.get("programmed")),
        "step": entry.get("step", ""),
        "message": entry.get("message", ""),
        "log": entry.get("log", []),
    }


def _diff(entries, check_mode):
    """Versions before and after of the devices the run was about (planned, updated, failed)."""
    before, after = [], []
    for entry in entries:
        status = entry.get("status")
        if status not in ("updated", "would_update", "failed") or not entry.get("device"):
            continue
        label = _label(entry)
        old = entry.get("firmware_before") or ""
        if status == "would_update":
            new = entry.get("firmware_offered") or ""
        elif entry.get("programmed"):
            # What the device was read back as after its restart, never what was offered.
            new = entry.get("firmware_after") or "unknown"
        else:
            new = old
        before.append("%s: %s\n" % (label, old))
        after.append("%s: %s\n" % (label, new))
    return {"before": "".join(before), "after": "".join(after),
            "before_header": "firmware", "after_header": "firmware (planned)" if check_mode else "firmware"}


def firmware_result(report, rc, check_mode):
    """(failed, result) of the firmware module from the program's update report."""
    entries = report["devices"]
    summary = report.get("summary", {})
    results = [_result_of(entry) for entry in entries]

    def serials(status):
        return [r["serial"] if r["serial"] is not None else r["selector"]
                for r in results if r["status"] == status]

    updated = serials("updated")
    would_update = serials("would_update")
    failed = serials("failed")
    not_found = serials("not_found")
    # Any device the run programmed was changed, whether or not it then verified.
    programmed = [r for r in results if r["programmed"]]
    result = {
        "changed": bool(would_update) if check_mode else bool(programmed),
        "devices": results,
        "updated": updated,
        "would_update": would_update,
        "failed_devices": failed,
        "not_found": not_found,
        "summary": summary,
        "rc": rc,
        "diff": _diff(entries, check_mode),
    }
    problems = ["%s (%s%s)" % (_label(e), e.get("step") + ": " if e.get("step") else "", e.get("message", ""))
                for e in entries if e.get("status") in ("failed", "not_found")]
    # A report that claims success while the program said otherwise is not taken at its word.
    is_failed = bool(failed or not_found or rc != EXIT_SUCCESS)
    if is_failed:
        if problems:
            result["msg"] = "%d device(s) updated and verified, %d failed, %d not found: %s" % (
                len(updated), len(failed), len(not_found), "; ".join(problems))
        else:
            result["msg"] = "%s exited with status %d" % (PROGRAM, rc)
    elif check_mode:
        result["msg"] = "%d device(s) would be updated" % len(would_update)
    else:
        result["msg"] = "%d device(s) updated and verified, %d already current" % (
            len(updated), summary.get("current", 0))
    return is_failed, result

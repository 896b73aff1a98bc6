#!/usr/bin/env python3
"""The Ansible modules' logic without devices: the program's report mapped to results, check
mode, diff output and the error paths. The modules run as Ansible runs them (a module file with
its arguments), against a stand-in for pelkoflash_headless that prints a given report.

usage: module_test.py COLLECTIONS_ROOT   (the folder that holds ansible_collections/)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, ROOT)
MODULES = os.path.join(ROOT, "ansible_collections", "pelkoflash", "fleet", "plugins", "modules")

from ansible_collections.pelkoflash.fleet.plugins.module_utils import headless_report as hr  # noqa: E402

STAND_IN = """#!/bin/sh
printf '%s\\n' "$@" > "{dir}/argv"
cat "{dir}/stdout"
cat "{dir}/stderr" >&2
exit $(cat "{dir}/rc")
"""


def device(serial, name="Pelko PCIe Duo", kind="card", family="zbusy", firmware="2.1.0",
           offered="2.2.5", updatable=True):
    return {"row": 0, "kind": kind, "name": name, "number": "0", "serial": serial,
            "family": family, "firmware": firmware, "offered": offered, "updatable": updatable,
            "up_to_date": updatable and firmware == offered, "reason": "", "release_notes": True}


def entry(status, serial, before="2.1.0", offered="2.2.5", after=None, step="", message="",
          programmed=None, **kw):
    return {"status": status, "device": device(serial, firmware=before, offered=offered, **kw),
            "firmware_before": before, "firmware_offered": offered, "firmware_after": after,
            "programmed": status == "updated" if programmed is None else programmed,
            "step": step, "message": message, "log": []}


def not_found(selector):
    return {"status": "not_found", "device": None, "selector": selector, "firmware_after": None,
            "step": "scan", "message": "no listed device matches " + selector, "log": []}


def report(*entries):
    summary = {k: 0 for k in ("updated", "failed", "not_found", "current", "would_update", "skipped")}
    for e in entries:
        summary[e["status"]] += 1
    return {"folder": "/f", "dry_run": False, "changed": summary["updated"] > 0,
            "summary": summary, "devices": list(entries), "log": [], "notices": [], "errors": []}


class ResultMapping(unittest.TestCase):
    def test_outcomes(self):
        updated = entry("updated", "1", after="2.2.5")
        current = entry("current", "2", before="2.2.5")
        failed = entry("failed", "3", step="plan", message="cannot be updated")
        other_version = entry("failed", "6", after="9.9.9", step="verify", programmed=True,
                              message="came back with firmware 9.9.9, not 2.2.5")
        not_back = entry("failed", "7", step="restart", programmed=True, message="did not come back")
        missing = not_found("serial=9")
        would = entry("would_update", "4")
        # name, report entries, exit status, check mode: failed, changed, message part
        cases = [
            ("updated and current", [updated, current], 0, False, False, True, "1 device(s) updated"),
            ("all current: not changed", [current], 0, False, False, False, "0 device(s) updated"),
            ("a failure fails the task, the update still counts", [updated, failed], 1, False, True,
             True, "plan: cannot be updated"),
            ("a programmed device that failed its check is changed", [other_version, current], 1,
             False, True, True, "verify: came back with firmware 9.9.9"),
            ("a programmed device that did not come back is changed", [not_back], 1, False, True,
             True, "restart: did not come back"),
            ("a missing device fails the task", [updated, missing], 3, False, True, True,
             "serial=9 (scan: no listed device"),
            ("a missing device fails the task whatever the exit status", [missing], 0, False, True,
             False, "0 failed, 1 not found"),
            ("check mode: changed when something would be programmed", [would, current], 0, True,
             False, True, "1 device(s) would be updated"),
            ("check mode: nothing to do", [current], 0, True, False, False, "0 device(s) would"),
            ("a non-zero exit is never taken as success", [updated], 1, False, True, True,
             "exited with status 1"),
        ]
        for name, entries, rc, check, want_failed, want_changed, text in cases:
            with self.subTest(name):
                is_failed, result = hr.firmware_result(report(*entries), rc, check)
                self.assertEqual(is_failed, want_failed)
                self.assertEqual(result["changed"], want_changed)
                self.assertIn(text, result["msg"])

    def test_per_device_lists(self):
        _, result = hr.firmware_result(report(
            entry("updated", "1", after="2.2.5"), entry("failed", "3"), not_found("serial=9"),
            entry("current", "5")), 1, False)
        self.assertEqual(result["updated"], ["1"])
        self.assertEqual(result["failed_devices"], ["3"])
        self.assertEqual(result["not_found"], ["serial=9"])
        self.assertEqual([d["status"] for d in result["devices"]],
                         ["updated", "failed", "not_found", "current"])

    def test_diff_shows_versions_before_and_after(self):
        entries = [entry("updated", "1", after="2.2.5"), entry("failed", "3"),
                   entry("failed", "4", after="9.9.9", step="verify", programmed=True),
                   entry("failed", "7", step="restart", programmed=True),
                   entry("current", "5", before="2.2.5"), entry("skipped", "6", updatable=False)]
        diff = hr.firmware_result(report(*entries), 1, False)[1]["diff"]
        self.assertEqual(diff["before"], "".join("Pelko PCIe Duo %s: 2.1.0\n" % s for s in "1347"))
        # After: the version read back, never the one offered; "unknown" when none was read.
        self.assertEqual(diff["after"], "Pelko PCIe Duo 1: 2.2.5\nPelko PCIe Duo 3: 2.1.0\n"
                                        "Pelko PCIe Duo 4: 9.9.9\nPelko PCIe Duo 7: unknown\n")
        planned = hr.firmware_result(report(entry("would_update", "4")), 0, True)[1]["diff"]
        self.assertEqual((planned["before"], planned["after"]),
                         ("Pelko PCIe Duo 4: 2.1.0\n", "Pelko PCIe Duo 4: 2.2.5\n"))

    def test_reports_that_cannot_be_used(self):
        cases = [
            ("usage", 2, '{"devices": []}', "exited with status 2"),
            ("unusable folder", 4, "", "exited with status 4: no folder"),
            ("not JSON", 1, "Segmentation fault", "no valid JSON"),
            ("no device list", 0, '{"devices": 3}', "without a device list"),
            ("nothing printed", 0, "", "exited with status 0"),
        ]
        for name, rc, stdout, text in cases:
            with self.subTest(name):
                with self.assertRaises(hr.ReportError) as raised:
                    hr.parse_report(rc, stdout, "no folder")
                self.assertIn(text, str(raised.exception))

    def test_commands(self):
        self.assertEqual(hr.update_command("/p", "/f", 2000, ["1", "2"], ["network"], True, False),
                         ["/p", "update", "--json", "--folder", "/f", "--scan-timeout", "2000",
                          "--serial", "1", "--serial", "2", "--type", "network", "--dry-run"])
        self.assertEqual(hr.update_command("/p", "/f", 2000, [], [], False, False, restart_timeout=0),
                         ["/p", "update", "--json", "--folder", "/f", "--scan-timeout", "2000",
                          "--restart-timeout", "0"])
        self.assertEqual(hr.list_command("/p", "/f", 500),
                         ["/p", "list", "--json", "--folder", "/f", "--scan-timeout", "500"])


class ModulesAsAnsibleRunsThem(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pf-module-")
        self.program = os.path.join(self.dir, "pelkoflash_headless")
        with open(self.program, "w") as f:
            f.write(STAND_IN.format(dir=self.dir))
        os.chmod(self.program, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def program_answers(self, rc, stdout, stderr=""):
        for name, content in (("rc", str(rc)), ("stdout", stdout), ("stderr", stderr)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(content)

    def run_module(self, name, args, check=False, diff=False):
        args = dict(args, executable=self.program)
        path = os.path.join(self.dir, "args.json")
        with open(path, "w") as f:
            json.dump({"ANSIBLE_MODULE_ARGS": dict(args, _ansible_check_mode=check,
                                                   _ansible_diff=diff)}, f)
        env = dict(os.environ, PYTHONPATH=ROOT)
        out = subprocess.run([sys.executable, os.path.join(MODULES, name + ".py"), path],
                             capture_output=True, text=True, env=env, timeout=30)
        try:
            return json.loads(out.stdout)
        except ValueError:
            self.fail(f"module printed no JSON: {out.stdout!r} {out.stderr!r}")

    def argv(self):
        with open(os.path.join(self.dir, "argv")) as f:
            return f.read().split("\n")[:-1]

    def test_firmware_check_mode_asks_for_a_dry_run_and_shows_the_plan(self):
        self.program_answers(0, json.dumps(report(entry("would_update", "4"))))
        result = self.run_module("firmware", {"folder": "/bench/fw", "serials": ["4"]},
                                 check=True, diff=True)
        self.assertIn("--dry-run", self.argv())
        self.assertEqual(self.argv()[-3:], ["--serial", "4", "--dry-run"])
        self.assertTrue(result["changed"])
        self.assertNotIn("failed", result)
        self.assertEqual(result["diff"]["after"], "Pelko PCIe Duo 4: 2.2.5\n")

    def test_firmware_failure_fails_the_task_with_per_device_results(self):
        self.program_answers(1, json.dumps(report(entry("updated", "1", after="2.2.5"),
                                                  entry("failed", "3", step="programming",
                                                        message="start refused"))))
        result = self.run_module("firmware", {"folder": "/bench/fw"})
        self.assertNotIn("--dry-run", self.argv())
        self.assertTrue(result["failed"])
        self.assertTrue(result["changed"])
        self.assertEqual(result["failed_devices"], ["3"])
        self.assertNotIn("diff", result)

    def test_firmware_unusable_folder(self):
        self.program_answers(4, "", "pelkoflash_headless: firmware folder /x is not a folder")
        result = self.run_module("firmware", {"folder": "/x"})
        self.assertTrue(result["failed"])
        self.assertIn("/x is not a folder", result["msg"])

    def test_device_info_never_changes_and_lists_in_check_mode(self):
        rows = [device("1"), device("2", updatable=False)]
        self.program_answers(0, json.dumps({"folder": "/f", "devices": rows, "errors": []}))
        for check in (False, True):
            with self.subTest(check_mode=check):
                result = self.run_module("device_info", {"folder": "/f"}, check=check)
                self.assertFalse(result["changed"])
                self.assertEqual(result["devices"], rows)
                self.assertEqual(self.argv()[:2], ["list", "--json"])

    def test_missing_program(self):
        self.program_answers(0, json.dumps({"folder": "/f", "devices": [], "errors": []}))
        result = self.run_module("device_info", {"folder": "/f"})
        self.assertFalse(result.get("failed"))
        os.unlink(self.program)
        result = self.run_module("device_info", {"folder": "/f"})
        self.assertTrue(result["failed"])
        self.assertIn("pelkoflash_headless", result["msg"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

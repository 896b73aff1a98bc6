#!/usr/bin/env python3
"""pelkoflash_headless against a bench of simulated devices (root: network namespaces).

usage: headless_test.py BIN_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from bench import Bench, demo_plan, skip_unless_root

BIN_DIR = None
DUO, SOLO, QUAD, LOGGER = "10417", "20233", "30871", "40007"
GATEWAY_A, GATEWAY_B, BRIDGE = "100231", "100874", "300012"


class HeadlessAgainstBench(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pf-headless-")
        cls.bench = Bench("bench", cls.work, BIN_DIR, demo_plan())

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    network_changed = True

    def fresh_devices(self, faults=None):
        """Devices on their planned firmware; the network devices are restarted only when an
        earlier case may have changed them."""
        self.bench.set_faults(faults or {})
        self.bench.start_devices(network=HeadlessAgainstBench.network_changed)
        HeadlessAgainstBench.network_changed = False

    def headless(self, *args):
        result = self.bench.run([os.path.join(BIN_DIR, "pelkoflash_headless")] + list(args) +
                                ["--folder", self.bench.firmware, "--scan-timeout", "2000", "--json"])
        HeadlessAgainstBench.network_changed |= "--dry-run" not in args and args[0] == "update"
        try:
            report = json.loads(result.stdout)
        except json.JSONDecodeError:
            self.fail(f"not JSON (exit {result.returncode}): {result.stdout!r} {result.stderr!r}")
        return result.returncode, report

    def statuses(self, report):
        return {(d["device"]["serial"] if d["device"] else d["selector"]): d["status"]
                for d in report["devices"]}

    def test_list_shows_the_wizards_rows_for_the_demo_folder(self):
        self.fresh_devices()
        status, report = self.headless("list")
        self.assertEqual(status, 0)
        self.assertTrue(report["network_library"].endswith("/libqz_api.so"))
        rows = report["devices"]
        # Cards first, in the CAN library's order, then the network devices of the scan.
        self.assertEqual([r["kind"] for r in rows], ["card"] * 4 + ["network"] * 3)
        got = {r["serial"]: (r["name"], r["family"], r["firmware"], r["offered"], r["updatable"])
               for r in rows}
        self.assertEqual(got, {
            QUAD: ("Pelko Mini PCIe Quad", "zbusf", "3.0.12", "3.1.0", True),
            DUO: ("Pelko PCIe Duo", "zbusy", "2.1.0", "2.2.5", True),
            LOGGER: ("Pelko Logger", "zbusy", "1.0.4", "", False),
            SOLO: ("Pelko USB Solo", "zbusyr", "1.8.3", "1.9.0", True),
            GATEWAY_A: ("Gateway A", "qzdll", "1.3.0", "1.4.0", True),
            GATEWAY_B: ("Gateway B", "qzdll", "1.2.7", "1.4.0", True),
            BRIDGE: ("Bridge T1", "qzdll", "0.9.1", "missing", False),
        })
        reasons = {r["serial"]: r["reason"] for r in rows if not r["updatable"]}
        self.assertEqual(reasons[LOGGER], "no firmware folder serves this device")
        self.assertIn("qz_firm/qz_flash.ini", reasons[BRIDGE])

    def test_update_cases(self):
        everything = {QUAD: "updated", DUO: "updated", SOLO: "updated", GATEWAY_A: "updated",
                      GATEWAY_B: "updated", LOGGER: "skipped", BRIDGE: "skipped"}
        # name, lab faults, arguments, exit status, statuses by serial (or selector),
        # serials that must then run the offered firmware
        cases = [
            ("dry run programs nothing", {}, ["--dry-run"], 0,
             {**everything, **{s: "would_update" for s in (QUAD, DUO, SOLO, GATEWAY_A, GATEWAY_B)}},
             []),
            ("everything updatable", {}, [], 0, everything,
             [QUAD, DUO, SOLO, GATEWAY_A, GATEWAY_B]),
            ("subset by serial and type", {}, ["--serial", DUO, "--type", "zbusf", "--serial", GATEWAY_B],
             0, {DUO: "updated", QUAD: "updated", GATEWAY_B: "updated"}, [DUO, QUAD, GATEWAY_B]),
            ("a failing card stops the cards after it, not the network devices",
             {int(DUO): {"start_call_fails": True}}, [], 1,
             {**everything, DUO: "failed", SOLO: "failed"}, [QUAD, GATEWAY_A, GATEWAY_B]),
            ("a device asked for but missing", {}, ["--serial", GATEWAY_A, "--serial", "99999"], 3,
             {GATEWAY_A: "updated", "serial=99999": "not_found"}, [GATEWAY_A]),
            ("a device that cannot be updated, asked for by serial", {}, ["--serial", LOGGER], 1,
             {LOGGER: "failed"}, []),
        ]
        reports = {}
        for name, faults, args, want_status, want, updated in cases:
            with self.subTest(name):
                self.fresh_devices(faults)
                status, report = self.headless("update", *args)
                reports[name] = report
                self.assertEqual(self.statuses(report), want)
                self.assertEqual(status, want_status)
                self.assertEqual(report["exit_status"], want_status)
                self.assertEqual(report["changed"], any(v == "updated" for v in want.values()))
                # Read back through the devices: the updated ones and no other changed.
                expected = self.bench.planned_versions(updated=False)
                offered = self.bench.planned_versions(updated=True)
                for serial in updated:
                    expected[serial] = offered[serial]
                self.assertEqual(self.bench.read_versions(), expected)
                for device in report["devices"]:
                    if device["status"] == "updated":
                        self.assertEqual(device["firmware_after"], device["firmware_offered"])

        with self.subTest("failure details"):
            report = reports[cases[3][0]]
            failed = {d["device"]["serial"]: d for d in report["devices"] if d["status"] == "failed"}
            self.assertEqual(failed[DUO]["step"], "programming")
            self.assertTrue(failed[DUO]["message"])
            self.assertTrue(failed[DUO]["log"])
            self.assertEqual(failed[SOLO]["step"], "not started")

        with self.subTest("a second run finds everything current"):
            self.fresh_devices()
            self.headless("update")
            status, report = self.headless("update")
            self.assertEqual(status, 0)
            self.assertFalse(report["changed"])
            self.assertEqual(report["summary"]["current"], 5)
            self.assertEqual(report["summary"]["updated"], 0)


class NamesThatAreNotUtf8(unittest.TestCase):
    """Folder names are bytes: the JSON report is written whatever they hold."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pf-headless-bytes-")
        cls.bench = Bench("bench", cls.work, BIN_DIR, demo_plan())

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_report_replaces_bytes_that_are_not_utf8(self):
        self.bench.start_devices(network=True)
        folder = os.fsdecode(os.path.join(os.fsencode(self.work), b"firmware-\xff"))
        shutil.copytree(self.bench.firmware, folder, symlinks=True)
        result = self.bench.run([os.path.join(BIN_DIR, "pelkoflash_headless"), "list",
                                 "--folder", folder, "--scan-timeout", "2000", "--json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertTrue(report["folder"].endswith("/firmware-\ufffd"), report["folder"])
        self.assertEqual(len(report["devices"]), 7)


class CommandLine(unittest.TestCase):
    """What needs no devices: usage, help and an unusable folder."""

    def run_program(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "pelkoflash_headless")] + list(args),
                              capture_output=True, text=True, timeout=30)

    def test_exit_statuses(self):
        cases = [
            (["update", "--no-such-option"], 2),
            ([], 2),
            (["list", "--folder", "/nonexistent/firmware"], 4),
            (["update", "--dry-run", "--folder", "/nonexistent/firmware"], 4),
            (["--help"], 0),
            (["update", "--help"], 0),
        ]
        for args, want in cases:
            with self.subTest(" ".join(args)):
                self.assertEqual(self.run_program(*args).returncode, want)

    def test_help_documents_the_exit_statuses_and_selection(self):
        text = self.run_program("--help").stdout
        self.assertIn("EXIT STATUS", text)
        for line in ("0  every selected device", "1  a selected device failed",
                     "3  a selected device was not found", "4  the firmware folder"):
            self.assertIn(line, text)
        update = self.run_program("update", "--help").stdout
        for option in ("--serial", "--type", "--dry-run", "--json", "--scan-timeout"):
            self.assertIn(option, update)


if __name__ == "__main__":
    BIN_DIR = os.path.abspath(sys.argv.pop(1))
    skip_unless_root()
    unittest.main(verbosity=2)

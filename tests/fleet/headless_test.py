#!/usr/bin/env python3
"""pelkoflash_headless against a bench of simulated devices (root: network namespaces).

usage: headless_test.py BIN_DIR
"""
import contextlib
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


@contextlib.contextmanager
def replaced_files(folder, files):
    """Replaces files of the firmware folder (None removes one) for the time of a case."""
    saved = {}
    for name, content in files.items():
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            saved[path] = f.read()
        if content is None:
            os.unlink(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    try:
        yield
    finally:
        for path, content in saved.items():
            with open(path, "wb") as f:
                f.write(content)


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
    network_faulty = False

    def fresh_devices(self, faults=None, network_faults=None):
        """Devices on their planned firmware; the network devices are restarted only when an
        earlier case may have changed them or their settings change."""
        self.bench.set_faults(faults or {})
        restart = HeadlessAgainstBench.network_changed or bool(network_faults) or \
            HeadlessAgainstBench.network_faulty
        self.bench.start_devices(network=restart)
        HeadlessAgainstBench.network_changed = False
        HeadlessAgainstBench.network_faulty = bool(network_faults)

    def headless(self, *args):
        result = self.bench.run([os.path.join(BIN_DIR, "pelkoflash_headless")] + list(args) +
                                ["--folder", self.bench.firmware, "--scan-timeout", "2000", "--json"])
        HeadlessAgainstBench.network_changed |= "--dry-run" not in args and args[0] == "update"
        try:
            report = json.loads(result.stdout)
        except json.JSONDecodeError:
            self.fail(f"not JSON (exit {result.returncode}): {result.stdout!r} {result.stderr!r}")
        return result.returncode, report

    @staticmethod
    def statuses(report):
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
        self.run_update_cases(self, self.bench, self.fresh_devices, self.headless)

    @staticmethod
    def run_update_cases(test, bench, fresh_devices, headless):
        """The update table against one bench (its network devices restart after an update)."""
        everything = {QUAD: "updated", DUO: "updated", SOLO: "updated", GATEWAY_A: "updated",
                      GATEWAY_B: "updated", LOGGER: "skipped", BRIDGE: "skipped"}
        networks = {GATEWAY_A: "updated", GATEWAY_B: "updated", BRIDGE: "skipped"}
        image = os.path.join("qz_firm", "gateway_1_4_0.bin")
        other_version = b"QZFW9.9.9\n" + bytes(4000)
        # name, lab and network faults, firmware files replaced (None: removed), arguments,
        # exit status, statuses by serial (or selector), steps of the failed devices, changed,
        # versions the devices then run where they differ from the plan
        cases = [
            ("dry run programs nothing", {}, {}, {}, ["--dry-run"], 0,
             {**everything, **{s: "would_update" for s in (QUAD, DUO, SOLO, GATEWAY_A, GATEWAY_B)}},
             {}, False, {}),
            ("everything updatable", {}, {}, {}, [], 0, everything, {}, True,
             {s: "offered" for s in (QUAD, DUO, SOLO, GATEWAY_A, GATEWAY_B)}),
            ("subset by serial, with leading zeros, and type", {}, {}, {},
             ["--serial", DUO, "--type", "zbusf", "--serial", "000" + GATEWAY_B], 0,
             {DUO: "updated", QUAD: "updated", GATEWAY_B: "updated"}, {}, True,
             {s: "offered" for s in (DUO, QUAD, GATEWAY_B)}),
            ("a failing card stops the cards after it, not the network devices",
             {int(DUO): {"start_call_fails": True}}, {}, {}, [], 1,
             {**everything, DUO: "failed", SOLO: "failed"},
             {DUO: "programming", SOLO: "not started"}, True,
             {s: "offered" for s in (QUAD, GATEWAY_A, GATEWAY_B)}),
            ("a failing finalize", {}, {int(GATEWAY_A): {"finalize_status": 3}}, {},
             ["--type", "network"], 1, {**networks, GATEWAY_A: "failed"},
             {GATEWAY_A: "programming"}, True, {GATEWAY_B: "offered"}),
            ("an image that holds another version", {}, {}, {image: other_version},
             ["--type", "network"], 1, {**networks, GATEWAY_A: "failed", GATEWAY_B: "failed"},
             {GATEWAY_A: "verify", GATEWAY_B: "verify"}, True,
             {GATEWAY_A: "9.9.9", GATEWAY_B: "9.9.9"}),
            ("an empty image touches no device", {}, {}, {image: b""}, ["--type", "network"], 1,
             {**networks, GATEWAY_A: "failed", GATEWAY_B: "failed"},
             {GATEWAY_A: "firmware lookup", GATEWAY_B: "firmware lookup"}, False, {}),
            ("an image the index names but that is missing touches no device", {}, {},
             {image: None}, ["--type", "network"], 1,
             {**networks, GATEWAY_A: "failed", GATEWAY_B: "failed"},
             {GATEWAY_A: "firmware lookup", GATEWAY_B: "firmware lookup"}, False, {}),
            ("a device asked for but missing", {}, {}, {}, ["--serial", GATEWAY_A, "--serial", "99999"],
             3, {GATEWAY_A: "updated", "serial=99999": "not_found"}, {}, True,
             {GATEWAY_A: "offered"}),
            ("a device that cannot be updated, asked for by serial", {}, {}, {}, ["--serial", LOGGER],
             1, {LOGGER: "failed"}, {LOGGER: "plan"}, False, {}),
            ("a card image the index names but that is missing touches no card", {}, {},
             {os.path.join("pcie", "quad_3_1_0.img"): None}, ["--serial", QUAD], 1,
             {QUAD: "failed"}, {QUAD: "firmware lookup"}, False, {}),
        ]
        reports = {}
        for name, faults, network_faults, files, args, want_status, want, steps, changed, after in cases:
            with test.subTest(name), replaced_files(bench.firmware, files):
                bench.set_network_faults(network_faults)
                fresh_devices(faults, network_faults)
                status, report = headless("update", *args)
                reports[name] = report
                test.assertEqual(HeadlessAgainstBench.statuses(report), want)
                test.assertEqual(status, want_status)
                test.assertEqual(report["exit_status"], want_status)
                test.assertEqual(report["changed"], changed)
                got_steps = {d["device"]["serial"]: d["step"] for d in report["devices"]
                             if d["status"] == "failed"}
                test.assertEqual(got_steps, steps)
                # Read back through the devices: the updated ones and no other changed.
                expected = bench.planned_versions(updated=False)
                offered = bench.planned_versions(updated=True)
                for serial, version in after.items():
                    expected[serial] = offered[serial] if version == "offered" else version
                test.assertEqual(bench.read_versions(), expected)
                for device in report["devices"]:
                    if device["status"] == "updated":
                        test.assertEqual(device["firmware_after"], device["firmware_offered"])
                    elif device.get("programmed") and device["step"] == "verify":
                        test.assertEqual(device["firmware_after"], "9.9.9")
        bench.set_network_faults({})

        with test.subTest("failure details"):
            report = reports[cases[3][0]]
            failed = {d["device"]["serial"]: d for d in report["devices"] if d["status"] == "failed"}
            test.assertTrue(failed[DUO]["message"])
            test.assertTrue(failed[DUO]["log"])
            empty = {d["device"]["serial"]: d for d in reports[cases[6][0]]["devices"]}
            test.assertIn("is empty", empty[GATEWAY_A]["message"])
            test.assertFalse(empty[GATEWAY_A]["programmed"])
            missing = {d["device"]["serial"]: d for d in reports[cases[7][0]]["devices"]}
            test.assertIn("is missing", missing[GATEWAY_A]["message"])

        with test.subTest("a second run finds everything current"):
            fresh_devices()
            headless("update")
            status, report = headless("update")
            test.assertEqual(status, 0)
            test.assertFalse(report["changed"])
            test.assertEqual(report["summary"]["current"], 5)
            test.assertEqual(report["summary"]["updated"], 0)


class SlowRestart(unittest.TestCase):
    """Network devices that stay silent for 3 s when they restart: the update waits for them,
    and a wait shorter than the restart reports them as not back."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pf-headless-slow-")
        cls.bench = Bench("slow", cls.work, BIN_DIR, demo_plan(), reboot_ms=3000)

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def update(self, *args):
        self.bench.start_devices()
        result = self.bench.run([os.path.join(BIN_DIR, "pelkoflash_headless"), "update", "--json",
                                 "--folder", self.bench.firmware, "--scan-timeout", "2000",
                                 "--type", "network"] + list(args))
        return result.returncode, json.loads(result.stdout)

    def test_the_wait_follows_the_restart_or_gives_up_after_its_time(self):
        # name, arguments, exit status, step and firmware after of both gateways
        cases = [
            ("waits for the restart", [], 0, "", "1.4.0"),
            ("a wait shorter than the restart", ["--restart-timeout", "1000"], 1, "restart", None),
            ("no wait", ["--no-wait"], 1, "restart", None),
        ]
        for name, args, want_status, step, after in cases:
            with self.subTest(name):
                status, report = self.update(*args)
                self.assertEqual(status, want_status)
                self.assertTrue(report["changed"])
                gateways = [d for d in report["devices"] if d["device"]["serial"] in (GATEWAY_A, GATEWAY_B)]
                self.assertEqual(len(gateways), 2)
                for device in gateways:
                    self.assertEqual(device["step"], step)
                    self.assertEqual(device["firmware_after"], after)
                    self.assertTrue(device["programmed"])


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

    def setUp(self):
        self.too_deep = tempfile.mkdtemp(prefix="pf-headless-deep-")
        os.makedirs(os.path.join(self.too_deep, "release", "qz_firm"))
        with open(os.path.join(self.too_deep, "release", "qz_firm", "qz_flash.ini"), "w") as f:
            f.write("[Index]\n")

    def tearDown(self):
        shutil.rmtree(self.too_deep, ignore_errors=True)

    def run_program(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "pelkoflash_headless")] + list(args),
                              capture_output=True, text=True, timeout=30)

    def test_exit_statuses(self):
        cases = [
            (["update", "--no-such-option"], 2),
            ([], 2),
            (["list", "--folder", "/nonexistent/firmware"], 4),
            (["update", "--dry-run", "--folder", "/nonexistent/firmware"], 4),
            # a release unpacked one folder too deep: no index file where the update looks
            (["update", "--folder", self.too_deep], 4),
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
        for option in ("--serial", "--type", "--dry-run", "--json", "--scan-timeout",
                       "--restart-timeout", "--no-wait"):
            self.assertIn(option, update)


if __name__ == "__main__":
    BIN_DIR = os.path.abspath(sys.argv.pop(1))
    skip_unless_root()
    unittest.main(verbosity=2)

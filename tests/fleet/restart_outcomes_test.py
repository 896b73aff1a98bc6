#!/usr/bin/env python3
"""pelkoflash_headless updating network devices that restart after their update, one for each
way a device can end (verified, came back with another version, failing finalize, never came
back), read back through the devices afterwards. One run per restart time and mDNS backend (the
embedded engine, or avahi-daemon on the bench's own system bus as on a Debian desktop); root.

usage: restart_outcomes_test.py BIN_DIR REBOOT_MS embedded|daemon
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

from bench import Bench, restart_outcomes_plan, skip_unless_root

BIN_DIR = None
REBOOT_MS = 300
MDNS = "embedded"
# Long enough for a device that comes back on a loaded machine (restart, probing, a scan),
# short enough not to drag the one that never does.
WAIT_BEYOND_REBOOT_MS = 8000
GATEWAY_A, GATEWAY_B, GATEWAY_C, BRIDGE = "100231", "100874", "100990", "300012"


class RestartOutcomes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pf-restart-outcomes-")
        cls.bench = Bench("outcomes", cls.work, BIN_DIR, restart_outcomes_plan(),
                          reboot_ms=REBOOT_MS, mdns=MDNS)

    @classmethod
    def tearDownClass(cls):
        cls.bench.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_each_device_ends_as_what_it_answers_after_its_restart(self):
        self.bench.start_devices()
        result = self.bench.run(
            [os.path.join(BIN_DIR, "pelkoflash_headless"), "update", "--json", "--type", "network",
             "--folder", self.bench.firmware, "--scan-timeout", "2000", "--restart-timeout",
             str(REBOOT_MS + WAIT_BEYOND_REBOOT_MS)], timeout=120)
        report = json.loads(result.stdout)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(report["exit_status"], 1)
        self.assertTrue(report["changed"])
        got = {d["device"]["serial"]: (d["status"], d["step"], d["firmware_after"], d["programmed"])
               for d in report["devices"]}
        self.assertEqual(got, {
            BRIDGE: ("updated", "", "1.0.0", True),
            GATEWAY_A: ("failed", "verify", "9.9.9", True),
            GATEWAY_B: ("failed", "programming", None, True),
            GATEWAY_C: ("failed", "restart", None, True),
        })
        # What the devices run now, asked afresh (Gateway C stays silent).
        versions = self.bench.read_versions()
        for serial, version in ((BRIDGE, "1.0.0"), (GATEWAY_A, "9.9.9"), (GATEWAY_B, "1.2.7")):
            self.assertEqual(versions.get(serial), version, serial)
        self.assertNotIn(GATEWAY_C, versions)


if __name__ == "__main__":
    BIN_DIR = os.path.abspath(sys.argv[1])
    REBOOT_MS, MDNS = int(sys.argv[2]), sys.argv[3]
    del sys.argv[1:4]
    skip_unless_root()
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The wizard window clicked through the demo's drive with network devices that restart after
an update: each way a device can end is produced on purpose and must be reported as such, in
the log, the status and the driver's outcome line (root and xvfb-run; skipped otherwise).

usage: demo_outcomes_test.py BIN_DIR WORK_DIR
"""
import copy
import json
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVE = os.path.join(SOURCE_DIR, "demo", "drive_once.sh")
BIN_DIR = WORK_DIR = None


def demo_plan():
    with open(os.path.join(SOURCE_DIR, "demo", "devices.json")) as f:
        return json.load(f)


def drive(name, plan, reboot_ms):
    """Runs the demo's drive with `plan`; (exit status, output)."""
    folder = os.path.join(WORK_DIR, name)
    os.makedirs(folder, exist_ok=True)
    plan_file = os.path.join(folder, "plan.json")
    with open(plan_file, "w") as f:
        json.dump(plan, f)
    env = dict(os.environ, PF_DEMO_REBOOT_MS=str(reboot_ms), PF_TONE_DEVICE="none")
    result = subprocess.run([DRIVE, BIN_DIR, os.path.join(folder, "run"), plan_file], env=env,
                            capture_output=True, text=True, timeout=240)
    if result.returncode == 77:
        print(result.stdout.strip())
        sys.exit(77)
    return result.returncode, result.stdout + result.stderr


class WindowOutcomes(unittest.TestCase):
    def test_each_device_ends_as_what_it_answers_after_its_restart(self):
        # Gateway A's release holds another version than the index offers; Gateway B refuses
        # the end of its update; the cards update and verify.
        plan = copy.deepcopy(demo_plan())
        for device in plan["network_devices"]:
            if device["name"] == "Gateway A":
                device["file"] = "gateway_a.bin"
                device["firmware_ean"] = "7330012345102"
                device["image_version"] = "9.9.9"
            if device["name"] == "Gateway B":
                device["finalize_status"] = 3
        status, output = drive("outcomes", plan, 300)
        self.assertEqual(status, 1, output)
        for line in ("Gateway A (serial 100231) came back with firmware 9.9.9, not 1.4.0.",
                     "QZ firmware update finished: unknown firmware update error (5).",
                     "QZ firmware update failed: operation failed (11).",
                     "Pelko PCIe Duo (serial 10417): updated and verified, firmware 2.2.5.",
                     "Status: Failure!",
                     "Outcome: 3 of 5 planned devices updated and verified: FAILED"):
            self.assertIn(line, output)
        self.assertIn("status during the run: Waiting for 1 device to restart...", output)
        self.assertNotIn("updated and verified, firmware 9.9.9", output)


if __name__ == "__main__":
    BIN_DIR, WORK_DIR = (os.path.abspath(p) for p in sys.argv[1:3])
    del sys.argv[1:3]
    if os.geteuid() != 0:
        print("skipped: needs root for the demo's private network namespace")
        sys.exit(77)
    unittest.main(verbosity=2)

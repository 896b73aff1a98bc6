"""The wizard window clicked through the demo's drive with network devices that restart after
an update: each way a device can end is produced on purpose and must be reported as such, in
the log, the status and the driver's outcome line (root and xvfb-run; skipped otherwise). One
run per restart time and mDNS backend (the embedded engine, or avahi-daemon on a private
system bus as on a Debian desktop).

usage: demo_outcomes_test.py BIN_DIR WORK_DIR REBOOT_MS embedded|daemon
"""
import json
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fleet"))
from bench import restart_outcomes_plan  # noqa: E402  (the same devices as the headless test's)

DRIVE = os.path.join(SOURCE_DIR, "demo", "drive_once.sh")
BIN_DIR = WORK_DIR = None
REBOOT_MS = 300
BACKEND = "embedded"
# The wizard's wait for a restarting device: long enough for one that comes back on a loaded
# machine (restart, probing, a scan), short enough not to drag the device that never does.
WAIT_BEYOND_REBOOT_MS = 8000


def drive(name, plan, reboot_ms):
    """Runs the demo's drive with `plan`; (exit status, output)."""
    folder = os.path.join(WORK_DIR, name)
    os.makedirs(folder, exist_ok=True)
    plan_file = os.path.join(folder, "plan.json")
    with open(plan_file, "w") as f:
        json.dump(plan, f)
    env = dict(os.environ, PF_DEMO_REBOOT_MS=str(reboot_ms), PF_TONE_DEVICE="none",
               PF_DEMO_MDNS=BACKEND,
               PF_DEMO_RESTART_TIMEOUT_MS=str(reboot_ms + WAIT_BEYOND_REBOOT_MS))
    result = subprocess.run([DRIVE, BIN_DIR, os.path.join(folder, "run"), plan_file], env=env,
                            capture_output=True, text=True, timeout=240)
    if result.returncode == 77:
        print(result.stdout.strip())
        sys.exit(77)
    return result.returncode, result.stdout + result.stderr


class WindowOutcomes(unittest.TestCase):
    def test_each_device_ends_as_what_it_answers_after_its_restart(self):
        # Gateway A's release holds another version than the index offers; Gateway B refuses
        # the end of its update; Gateway C never comes back from its restart; the Bridge and
        # the cards update and verify.
        plan = restart_outcomes_plan()
        status, output = drive("outcomes", plan, REBOOT_MS)
        self.assertEqual(status, 1, output)
        wait_s = (REBOOT_MS + WAIT_BEYOND_REBOOT_MS + 999) // 1000
        for line in ("Gateway A (serial 100231) came back with firmware 9.9.9, not 1.4.0.",
                     "QZ firmware update finished: unknown firmware update error (5).",
                     "QZ firmware update failed: operation failed (11).",
                     "Gateway C (serial 100990) did not come back within %d s; its firmware was "
                     "not read back." % wait_s,
                     "Bridge T1 (serial 300012): updated and verified, firmware 1.0.0.",
                     "Pelko PCIe Duo (serial 10417): updated and verified, firmware 2.2.5.",
                     "Status: Failure!",
                     "Outcome: 4 of 7 planned devices updated and verified: FAILED"):
            self.assertIn(line, output)
        self.assertRegex(output, r"status during the run: Waiting for [1-3] devices? to restart\.\.\.")
        self.assertNotIn("updated and verified, firmware 9.9.9", output)
        self.assertEqual("demo: browsing through the system mDNS daemon" in output,
                         BACKEND == "daemon")
        # The list rebuilt after the run shows the Bridge with its new firmware.
        after = output[output.index("Devices after the update:"):]
        self.assertRegex(after, r"Bridge T1.*1\.0\.0")


if __name__ == "__main__":
    BIN_DIR, WORK_DIR = (os.path.abspath(p) for p in sys.argv[1:3])
    REBOOT_MS, BACKEND = int(sys.argv[3]), sys.argv[4]
    del sys.argv[1:5]
    if os.geteuid() != 0:
        print("skipped: needs root for the demo's private network namespace")
        sys.exit(77)
    unittest.main(verbosity=2)

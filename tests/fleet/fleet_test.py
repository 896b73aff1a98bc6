#!/usr/bin/env python3
"""The example playbook over real SSH against three benches, each a network namespace of its
own with its cards, its announced network devices, its firmware folder and sshd on its own
loopback (root). Versions are read back through the devices, never taken from the modules.

usage: fleet_test.py BIN_DIR
"""
import concurrent.futures
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from bench import SOURCE_DIR, Bench, demo_plan, restart_outcomes_plan, skip_unless_root

BIN_DIR = None
COLLECTIONS = os.path.join(SOURCE_DIR, "ansible")
PLAYBOOK = os.path.join(COLLECTIONS, "examples", "update_benches.yml")
SYSTEM_PYTHON = "/usr/bin/python3"
FAILING_CARD = 10417  # on bench-b, while its fault is set


def plan_with_other_serials(offset):
    plan = copy.deepcopy(demo_plan())
    for card in plan["pelko_cards"]:
        card["serial"] += offset
    for device in plan["network_devices"]:
        prefix, number = device["serial"].rsplit("-", 1)
        device["serial"] = "%s-%d" % (prefix, int(number) + offset)
    return plan


def make_key(work):
    """A key pair for the test's SSH logins; answers the public key."""
    key = os.path.join(work, "id_ed25519")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    with open(key + ".pub") as f:
        return f.read()


def write_inventory(work, benches, bin_dir):
    """The firmware release packed for the controller and an inventory of the benches; answers
    (folder of the shared SSH connections, inventory file)."""
    # The controller's copy of the release: the same firmware folder as the benches have.
    source = os.path.join(work, "release")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "demo", "make_demo_folder.py"),
                    os.path.join(benches[0].dir, "plan.json"), source,
                    os.path.join(work, "release-config")], check=True)
    release = os.path.join(work, "firmware.tar.gz")
    subprocess.run(["tar", "-czf", release, "-C", source, "."], check=True)
    hosts = {}
    for bench in benches:
        hosts[bench.name] = {
            # Every host its own name: connection sharing keys on it.
            "ansible_host": bench.name + ".fleet.test",
            "ansible_ssh_common_args": "-o ProxyCommand='%s' -o StrictHostKeyChecking=no "
                                       "-o UserKnownHostsFile=/dev/null" % bench.proxy_command(),
            "ansible_remote_tmp": os.path.join(bench.dir, "ansible-tmp"),
            "pelkoflash_folder": bench.firmware,
            "pelkoflash_environment": {"PATH": bin_dir + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                       "PELKO_DEVICE_NAMESPACE": bench.devices,
                                       **bench.mdns_environment()},
        }
    inventory = {"benches": {"hosts": hosts, "vars": {
        "ansible_user": "root", "ansible_private_key_file": os.path.join(work, "id_ed25519"),
        "ansible_python_interpreter": SYSTEM_PYTHON, "pelkoflash_release": release}}}
    path = os.path.join(work, "inventory.json")
    with open(path, "w") as f:
        json.dump(inventory, f)
    control_dir = os.path.join(work, "cp")
    os.makedirs(control_dir, exist_ok=True)
    return control_dir, path


def end_shared_connections(control_dir):
    """Ends the shared SSH connections that the runs left behind."""
    if not os.path.isdir(control_dir or ""):
        return
    for socket in os.listdir(control_dir):
        subprocess.run(["ssh", "-o", "ControlPath=" + os.path.join(control_dir, socket), "-O", "exit",
                        "x"], capture_output=True, timeout=10)


def run_playbook(work, inventory, control_dir, serial, args):
    """Runs the example playbook; answers (exit status, JSON report or None, seconds)."""
    env = dict(os.environ,
               ANSIBLE_COLLECTIONS_PATHS=COLLECTIONS,
               ANSIBLE_HOME=os.path.join(work, "ansible-home"),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-local"),
               ANSIBLE_SSH_CONTROL_PATH_DIR=control_dir,
               ANSIBLE_SSH_ARGS="-o ControlMaster=auto -o ControlPersist=20s",
               ANSIBLE_PIPELINING="True",
               ANSIBLE_HOST_KEY_CHECKING="False",
               ANSIBLE_STDOUT_CALLBACK="json",
               ANSIBLE_NOCOLOR="1")
    started = time.monotonic()
    run = subprocess.run(["ansible-playbook", "-i", inventory, PLAYBOOK,
                          "-e", "pelkoflash_serial=%d" % serial] + list(args),
                         capture_output=True, text=True, env=env, timeout=240)
    seconds = time.monotonic() - started
    print("  playbook %s: %.1f s" % (" ".join(args) or "(update)", seconds), file=sys.stderr)
    try:
        return run.returncode, json.loads(run.stdout), seconds
    except ValueError:
        print(run.stdout[-2000:], run.stderr[-2000:], file=sys.stderr)
        return run.returncode, None, seconds


def start_benches(benches, public_key):
    """Starts every bench's devices and sshd, side by side: most of it is waiting for
    announcements."""
    def start(bench):
        bench.start_devices()
        bench.start_sshd(public_key)

    with concurrent.futures.ThreadPoolExecutor(len(benches)) as pool:
        for done in [pool.submit(start, bench) for bench in benches]:
            done.result()


def firmware_task(output):
    """The firmware task's result by host, over every batch."""
    results = {}
    for play in output["plays"]:
        for task in play["tasks"]:
            if task["task"]["name"] == "Update the bench's devices":
                results.update(task["hosts"])
    return results


class BenchesTestCase(unittest.TestCase):
    """Benches made by `make_benches()`, started side by side, with an inventory of
    them; all of it ended after the class."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pf-fleet-")
        cls.benches = []
        try:
            public_key = make_key(cls.work)
            cls.make_benches()
            start_benches(cls.benches, public_key)
            cls.control_dir, cls.inventory = write_inventory(cls.work, cls.benches, BIN_DIR)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        end_shared_connections(getattr(cls, "control_dir", None))
        for bench in cls.benches:
            bench.close()
        shutil.rmtree(cls.work, ignore_errors=True)


class Fleet(BenchesTestCase):
    @classmethod
    def make_benches(cls):
        plans = {"bench-a": demo_plan(), "bench-b": demo_plan(), "bench-c": plan_with_other_serials(7)}
        for name, plan in plans.items():
            faults = {FAILING_CARD: {"start_call_fails": True}} if name == "bench-b" else {}
            cls.benches.append(Bench(name, cls.work, BIN_DIR, plan, faults))

    def playbook(self, *args, serial=3):
        status, output, _ = run_playbook(self.work, self.inventory, self.control_dir, serial, args)
        if output is None:
            self.fail("no JSON from ansible-playbook (%d)" % status)
        return status, output

    @staticmethod
    def firmware_task(output):
        return firmware_task(output)

    def assert_versions(self, bench, updated):
        self.assertEqual(bench.read_versions(), bench.planned_versions(updated=updated), bench.name)

    def test_rolling_update(self):
        a, b, c = self.benches

        # Check mode: every bench reports what it would program; nothing is programmed.
        status, output = self.playbook("--check", "--diff")
        self.assertEqual(status, 0, output["stats"])
        tasks = self.firmware_task(output)
        for bench in self.benches:
            self.assertTrue(tasks[bench.name]["changed"], bench.name)
            self.assertEqual(len(tasks[bench.name]["would_update"]), 5, bench.name)
            self.assertEqual(tasks[bench.name]["updated"], [])
            self.assertIn("2.2.5", tasks[bench.name]["diff"]["after"])
        for bench in self.benches:
            self.assert_versions(bench, updated=False)

        # Two benches a batch: bench-b's failing card fails that host, half the batch failed,
        # more than the playbook's ten per cent, so bench-c is never reached.
        status, output = self.playbook(serial=2)
        self.assertNotEqual(status, 0)
        stats = output["stats"]
        self.assertEqual(stats["bench-a"]["failures"], 0)
        self.assertEqual(stats["bench-b"]["failures"], 1)
        self.assertNotIn("bench-c", stats)
        failed = self.firmware_task(output)["bench-b"]
        self.assertTrue(failed["failed"])
        self.assertIn(str(FAILING_CARD), failed["failed_devices"])
        by_serial = {d["serial"]: d for d in failed["devices"]}
        self.assertEqual(by_serial[str(FAILING_CARD)]["step"], "programming")
        self.assert_versions(a, updated=True)
        self.assert_versions(c, updated=False)

        # The card is mended (its lab restarts on the planned firmware): the next run updates
        # what is left on every bench, and leaves bench-a alone.
        b.set_faults({})
        b.start_devices(network=False)
        status, output = self.playbook()
        self.assertEqual(status, 0, output["stats"])
        tasks = self.firmware_task(output)
        self.assertFalse(tasks["bench-a"]["changed"])
        self.assertTrue(tasks["bench-b"]["changed"])
        self.assertTrue(tasks["bench-c"]["changed"])
        for bench in self.benches:
            self.assert_versions(bench, updated=True)

        # Idempotent: a second run changes nothing anywhere.
        status, output = self.playbook()
        self.assertEqual(status, 0, output["stats"])
        for bench in self.benches:
            self.assertEqual(output["stats"][bench.name]["changed"], 0, bench.name)
            self.assertEqual(output["stats"][bench.name]["failures"], 0, bench.name)

        # A wrong release whose network image holds another version than its index offers:
        # the devices restart into it, so the host fails, the task is changed, and the diff
        # shows what the devices were read back as.
        bad = os.path.join(self.work, "bad-release")
        shutil.copytree(os.path.join(self.work, "release"), bad)
        with open(os.path.join(bad, "qz_firm", "gateway_1_4_0.bin"), "wb") as f:
            f.write(b"QZFW9.9.9\n" + bytes(4000))
        subprocess.run(["tar", "-czf", bad + ".tar.gz", "-C", bad, "."], check=True)
        a.start_devices()  # its network devices back on their planned firmware
        status, output = self.playbook("--diff", "--limit", a.name, "-e",
                                       "pelkoflash_release=" + bad + ".tar.gz")
        self.assertNotEqual(status, 0)
        task = self.firmware_task(output)[a.name]
        self.assertTrue(task["failed"])
        self.assertTrue(task["changed"])
        gateways = {d["serial"]: d for d in task["devices"] if d["kind"] == "network"
                    and d["programmed"]}
        self.assertEqual(len(gateways), 2)
        for device in gateways.values():
            self.assertEqual((device["status"], device["step"], device["firmware_after"]),
                             ("failed", "verify", "9.9.9"))
        self.assertIn("Gateway A 100231: 9.9.9", task["diff"]["after"])


class RestartOutcomesOverSsh(BenchesTestCase):
    """One bench per restart time and mDNS backend, each with a network device for every way a
    restart can end; one playbook run over all four."""

    # (bench, restart time in ms, mDNS backend)
    BENCHES = [("embedded-300", 300, "embedded"), ("daemon-300", 300, "daemon"),
               ("embedded-3000", 3000, "embedded"), ("daemon-3000", 3000, "daemon")]
    WAIT_BEYOND_REBOOT_MS = 8000

    @classmethod
    def make_benches(cls):
        for name, reboot_ms, mdns in cls.BENCHES:
            cls.benches.append(Bench(name, cls.work, BIN_DIR, restart_outcomes_plan(),
                                     reboot_ms=reboot_ms, mdns=mdns))

    def test_each_device_ends_as_what_it_answers_after_its_restart(self):
        # Each bench waits its restart time and a margin; the one that never comes back is
        # given up after that.
        with open(self.inventory) as f:
            inventory = json.load(f)
        for bench in self.benches:
            inventory["benches"]["hosts"][bench.name]["pelkoflash_restart_timeout"] = \
                bench.reboot_ms + self.WAIT_BEYOND_REBOOT_MS
        with open(self.inventory, "w") as f:
            json.dump(inventory, f)
        status, output, _ = run_playbook(self.work, self.inventory, self.control_dir,
                                         len(self.benches), [])
        self.assertIsNotNone(output, "no JSON from ansible-playbook (%d)" % status)
        self.assertNotEqual(status, 0)
        tasks = firmware_task(output)
        for bench in self.benches:
            with self.subTest(bench.name):
                task = tasks[bench.name]
                self.assertTrue(task["failed"])
                self.assertTrue(task["changed"])
                network = {d["serial"]: (d["status"], d["step"], d["firmware_after"])
                           for d in task["devices"] if d["kind"] == "network"}
                self.assertEqual(network, {
                    "300012": ("updated", "", "1.0.0"),
                    "100231": ("failed", "verify", "9.9.9"),
                    "100874": ("failed", "programming", None),
                    "100990": ("failed", "restart", None),
                })
                self.assertEqual(sorted(task["failed_devices"]), ["100231", "100874", "100990"])
                versions = bench.read_versions()
                for serial, version in (("300012", "1.0.0"), ("100231", "9.9.9"),
                                        ("100874", "1.2.7"), ("10417", "2.2.5")):
                    self.assertEqual(versions.get(serial), version, serial)
                self.assertNotIn("100990", versions)


if __name__ == "__main__":
    BIN_DIR = os.path.abspath(sys.argv.pop(1))
    skip_unless_root()
    for program in ("ansible-playbook", "nc", "nsenter", "/usr/sbin/sshd", SYSTEM_PYTHON):
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            sys.exit(77)
    unittest.main(verbosity=2)

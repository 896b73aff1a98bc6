"""A test bench of its own: a private network namespace (loopback only, multicast on) with a
private /run, a device lab with pelko cards, simulated network devices announced by DNS-SD
inside it, a firmware folder made from a device plan, optionally a system mDNS daemon through
which the programs browse (as on a Debian desktop) and sshd on the namespace's loopback.
Everything it starts is ended by PID, within bounded waits.
"""
import copy
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO_PLAN = os.path.join(SOURCE_DIR, "demo", "devices.json")

# Holds the namespaces; it ends by itself after this many seconds should the test die.
HOLDER_LIFETIME_S = 600

START_MDNS_DAEMON = os.path.join(SOURCE_DIR, "demo", "start_mdns_daemon.sh")

# Runs as the first process of the bench's PID namespace: what it starts (the mDNS daemon) ends
# with it.
SETUP = """
set -e
mount -t tmpfs tmpfs /run
mkdir -m 755 -p /run/sshd
ip link set lo multicast on up
ip route add 224.0.0.0/4 dev lo
{start_daemon}
echo ready
exec sleep {lifetime}
"""

SSHD_CONFIG = """Port 22
ListenAddress 127.0.0.1
HostKey {dir}/ssh_host_ed25519_key
AuthorizedKeysFile {dir}/authorized_keys
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
AcceptEnv LANG
Subsystem sftp internal-sftp
"""


def demo_plan():
    with open(DEMO_PLAN) as f:
        return json.load(f)


def skip_unless_root():
    if os.geteuid() != 0:
        print("skipped: needs root for network namespaces")
        sys.exit(77)


def read_line_with(stream, needle, limit_s):
    """Reads lines of `stream` until one contains `needle`; False after `limit_s`."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        line = stream.readline()
        if not line:
            return False
        if needle in line:
            return True
    return False


def wait_for_file_text(path, needle, limit_s):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        try:
            with open(path) as f:
                if needle in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def end_process(process, limit_s=5):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=limit_s)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=limit_s)


def restart_outcomes_plan():
    """The demo's plan with a network device for each way a restart can end: Gateway A's
    release holds another version (9.9.9) than the index offers, Gateway B refuses the end of
    its update, Gateway C never comes back from its restart, and the Bridge (offered 1.0.0)
    updates and verifies."""
    plan = demo_plan()
    for device in plan["network_devices"]:
        if device["name"] == "Gateway A":
            device.update(file="gateway_a.bin", firmware_ean="7330012345102", image_version="9.9.9")
        if device["name"] == "Gateway B":
            device["finalize_status"] = 3
        if device["name"] == "Bridge T1":
            device.update(offer="1.0.0", file="bridge_1_0_0.bin")
    plan["network_devices"].append(
        {"name": "Gateway C", "serial": "QZ-100990", "ean": "7330012345001",
         "firmware_ean": "7330012345105", "firmware": "1.3.0", "offer": "1.4.0",
         "file": "gateway_c.bin", "port": 47004, "comes_back": False})
    return plan


class Bench:
    def __init__(self, name, work_dir, bin_dir, plan, faults=None, reboot_ms=300,
                 mdns="embedded"):
        """`faults`: pelko lab faults by card serial, e.g. {10417: {"start_call_fails": True}};
        `reboot_ms`: how long each network device stays silent when it restarts after an
        update, as a real one does; `mdns`: "daemon" makes the programs browse through a
        system mDNS daemon of the bench's own instead of their embedded engine."""
        self.reboot_ms = reboot_ms
        self.mdns = mdns
        self.name = name
        self.bin_dir = bin_dir
        self.dir = os.path.join(work_dir, name)
        self.firmware = os.path.join(self.dir, "firmware")
        self.config = os.path.join(self.dir, "config")
        self.devices = os.path.join(self.dir, "devices")
        self.plan = copy.deepcopy(plan)
        self.processes = {}
        os.makedirs(self.devices, exist_ok=True)
        with open(os.path.join(self.dir, "plan.json"), "w") as f:
            json.dump(self.plan, f)
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "demo", "make_demo_folder.py"),
                        os.path.join(self.dir, "plan.json"), self.firmware, self.config], check=True)
        self.set_faults(faults or {})
        start_daemon = START_MDNS_DAEMON if mdns == "daemon" else ""
        # The programs enter only its network and mount namespaces: /proc stays the machine's.
        self.holder = subprocess.Popen(
            ["unshare", "--net", "--mount", "--propagation", "private", "--pid", "--fork",
             "--kill-child", "--", "sh", "-c",
             SETUP.format(lifetime=HOLDER_LIFETIME_S, start_daemon=start_daemon)],
            stdout=subprocess.PIPE, text=True)
        if not read_line_with(self.holder.stdout, "ready", 40):
            end_process(self.holder)
            raise RuntimeError(f"{name}: the namespaces could not be made")

    # ---- processes inside the bench ----------------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        env["PELKO_DEVICE_NAMESPACE"] = self.devices
        env["PATH"] = self.bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env.update(self.mdns_environment())
        return env

    def mdns_environment(self):
        """With a system daemon the programs must browse through it, never fall back."""
        return {"QZ_MDNS_BACKEND": "daemon"} if self.mdns == "daemon" else {}

    def enter(self, argv):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "-m", "--"] + list(argv)

    def spawn(self, key, argv):
        log = open(os.path.join(self.dir, key + ".log"), "w")
        self.processes[key] = subprocess.Popen(self.enter(argv), stdout=log,
                                               stderr=subprocess.STDOUT, env=self.environment())
        log.close()
        return os.path.join(self.dir, key + ".log")

    def stop(self, key):
        process = self.processes.pop(key, None)
        if process is not None:
            end_process(process)

    def run(self, argv, timeout=60):
        return subprocess.run(self.enter(argv), capture_output=True, text=True,
                              env=self.environment(), timeout=timeout)

    # ---- devices ------------------------------------------------------------------------------

    def set_faults(self, faults):
        path = os.path.join(self.config, "lab.json")
        with open(path) as f:
            lab = json.load(f)
        for device in lab["devices"]:
            device.pop("faults", None)
            if device["serial"] in faults:
                device["faults"] = faults[device["serial"]]
        with open(path, "w") as f:
            json.dump(lab, f)

    def set_network_faults(self, faults):
        """Settings of the simulated network devices by serial number (e.g. {100231:
        {"finalize_status": 3}}), replacing earlier ones; they apply from the next start."""
        path = os.path.join(self.config, "network.json")
        base = path + ".planned"
        if not os.path.exists(base):
            shutil.copyfile(path, base)
        with open(base) as f:
            network = json.load(f)
        for device in network["devices"]:
            device.update(faults.get(device["serial_number"], {}))
        with open(path, "w") as f:
            json.dump(network, f)

    def start_devices(self, network=True):
        """(Re)starts the device lab, and unless `network` is False the announced network
        devices, with their planned firmware; they restart after an update (`reboot_ms`)."""
        self.stop("lab")
        for entry in os.listdir(self.devices):
            os.unlink(os.path.join(self.devices, entry))
        lab_log = self.spawn("lab", [os.path.join(self.bin_dir, "pelko_lab"), "--namespace",
                                     self.devices, "--config", os.path.join(self.config, "lab.json")])
        if not wait_for_file_text(lab_log, "serving", 10):
            raise RuntimeError(f"{self.name}: the device lab did not start")
        if not network:
            return
        self.stop("network")
        net_log = self.spawn("network", [os.path.join(self.bin_dir, "qz_device_sim"), "--config",
                                         os.path.join(self.config, "network.json"), "--announce",
                                         self.name, "--announce-via", "embedded",
                                         "--reboot-after-update", str(self.reboot_ms)])
        if not wait_for_file_text(net_log, "ready", 30):
            raise RuntimeError(f"{self.name}: the network devices did not start")
        # Fresh announcements are not always answered by the first scan yet.
        time.sleep(1.5)

    def card_serials(self):
        return [str(card["serial"]) for card in self.plan["pelko_cards"]]

    def read_versions(self):
        """Firmware by serial, as the devices answer now: network devices through qzctl, cards
        through the CAN library's requests to each card (a fresh list)."""
        versions = {}
        net = self.run([os.path.join(self.bin_dir, "qzctl"), "--timeout", "2000", "list", "--json"])
        for device in json.loads(net.stdout or "[]"):
            versions[str(int(device["serial_number"]))] = device["firmware_version"]
        cards = self.run([os.path.join(self.bin_dir, "pelkoflash_headless"), "list", "--json",
                          "--folder", self.firmware, "--scan-timeout", "1"])
        for row in json.loads(cards.stdout)["devices"]:
            if row["kind"] == "card":
                versions[row["serial"]] = row["firmware"]
        return versions

    def planned_versions(self, updated):
        """Firmware by serial that the plan gives: offered for updatable devices when `updated`."""
        versions = {}
        for card in self.plan["pelko_cards"]:
            version = card["offer"] if updated and card.get("folder") else card["firmware"]
            versions[str(card["serial"])] = ".".join(str(v) for v in version)
        for device in self.plan["network_devices"]:
            serial = str(int(device["serial"].split("-")[-1]))
            versions[serial] = device["offer"] if updated and device.get("offer") else device["firmware"]
        return versions

    # ---- ssh ----------------------------------------------------------------------------------

    def start_sshd(self, public_key):
        ssh_dir = os.path.join(self.dir, "ssh")
        os.makedirs(ssh_dir, exist_ok=True)
        key = os.path.join(ssh_dir, "ssh_host_ed25519_key")
        if not os.path.exists(key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        with open(os.path.join(ssh_dir, "authorized_keys"), "w") as f:
            f.write(public_key)
        config = os.path.join(ssh_dir, "sshd_config")
        with open(config, "w") as f:
            f.write(SSHD_CONFIG.format(dir=ssh_dir))
        self.spawn("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", config])
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if self.run(["nc", "-z", "127.0.0.1", "22"], timeout=5).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError(f"{self.name}: sshd did not listen")

    def proxy_command(self):
        return f"nsenter -t {self.holder.pid} -n nc 127.0.0.1 22"

    def close(self):
        for key in list(self.processes):
            self.stop(key)
        end_process(self.holder)

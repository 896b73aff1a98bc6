#!/usr/bin/env python3
"""What the wait for restarting devices adds: pelkoflash_headless updates the demo bench's two
updatable network devices, which restart REBOOT_MS after each update, and every line of its log
and of the devices' own log is stamped as it appears. Per device it prints the time from the end
of its transfer to "updated and verified" beside the device's own restart (from its finalize
answer to its "rebooted" line, measured in the same run) and what the wait added after the
device was back; then the whole run against its transfers plus the last restart.

usage (root): restart_wait_bench.py BIN_DIR [REBOOT_MS ...]   (default 300 3000)
A restart time given more than once is run that often; the last lines give, per restart time,
the median and the maximum of what the wait added after each device was back, and over all
restart times (restart times spread over a scan round, e.g. 300 400 ... 1000, meet the round at
every phase). PF_BENCH_MDNS=daemon browses through a system mDNS daemon of the bench's own
instead of the embedded engine.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fleet"))
from bench import Bench, demo_plan, skip_unless_root  # noqa: E402


class StampedFile(threading.Thread):
    """Follows a growing file and stamps each new line with the moment it was seen."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.lines, self.stop = path, [], threading.Event()
        self.start()

    def run(self):
        with open(self.path) as f:
            f.seek(0, os.SEEK_END)
            partial = ""
            while not self.stop.is_set():
                chunk = f.readline()
                if not chunk:
                    time.sleep(0.002)
                    continue
                partial += chunk
                if partial.endswith("\n"):
                    self.lines.append((time.monotonic(), partial.rstrip("\n")))
                    partial = ""


def one_run(bench, bin_dir):
    bench.start_devices()
    device_log = StampedFile(os.path.join(bench.dir, "network.log"))
    started = time.monotonic()
    process = subprocess.Popen(bench.enter([os.path.join(bin_dir, "pelkoflash_headless"), "update",
                                            "--folder", bench.firmware, "--type", "network",
                                            "--scan-timeout", "2000"]),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=bench.environment())
    lines = []
    for line in process.stdout:
        lines.append((time.monotonic(), line.rstrip("\n")))
    process.wait(timeout=300)
    ended = time.monotonic()
    time.sleep(0.1)
    device_log.stop.set()
    return started, ended, lines, device_log.lines, process.returncode


def report(reboot_ms, run):
    started, ended, lines, device_lines, status = run
    transfers, verified = {}, {}
    current = None
    first_start = None
    for stamp, line in lines:
        m = re.match(r"QZ device: (.*)", line)
        if m:
            current = m.group(1)
        if line.startswith("QZ firmware update starting") and first_start is None:
            first_start = stamp
        if line.startswith("QZ firmware update finished: success") and current:
            transfers[current] = stamp
        m = re.match(r"(.*) \(serial \d+\): updated and verified", line)
        if m:
            verified[m.group(1)] = stamp
    rebooting = [stamp for stamp, line in device_lines if line.startswith("rebooting device=")]
    rebooted = [stamp for stamp, line in device_lines if line.startswith("rebooted device=")]
    print(f"reboot {reboot_ms} ms (exit status {status})")
    added = []
    names = sorted(transfers, key=transfers.get)
    for i, name in enumerate(names):
        if name not in verified or i >= len(rebooted):
            print(f"  {name}: not verified")
            continue
        to_verified = verified[name] - transfers[name]
        own = rebooted[i] - transfers[name]
        added.append(verified[name] - rebooted[i])
        print(f"  {name}: transfer end -> verified {to_verified:.2f} s; its own restart "
              f"{own:.2f} s (silent {rebooted[i] - rebooting[i]:.2f} s); added after it was back "
              f"{verified[name] - rebooted[i]:.2f} s")
    if names and first_start is not None:
        transfer_s = transfers[names[-1]] - first_start
        last_restart = rebooted[-1] - transfers[names[-1]] if rebooted else float("nan")
        whole = ended - started
        print(f"  whole run {whole:.2f} s; its transfers {transfer_s:.2f} s + last restart "
              f"{last_restart:.2f} s = {transfer_s + last_restart:.2f} s; before the first "
              f"transfer (start-up, scan) {first_start - started:.2f} s; ratio "
              f"{whole / (transfer_s + last_restart):.2f}")
    return added


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    reboots = [int(v) for v in sys.argv[2:]] or [300, 3000]
    skip_unless_root()
    work = tempfile.mkdtemp(prefix="pf-restart-wait-")
    added = {}
    try:
        for n, reboot_ms in enumerate(reboots):
            bench = Bench(f"wait-{reboot_ms}-{n}", work, bin_dir, demo_plan(), reboot_ms=reboot_ms,
                          mdns=os.environ.get("PF_BENCH_MDNS", "embedded"))
            try:
                added.setdefault(reboot_ms, []).extend(report(reboot_ms, one_run(bench, bin_dir)))
            finally:
                bench.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for reboot_ms, values in added.items():
        if values:
            print(f"reboot {reboot_ms} ms: added after the device was back, {len(values)} devices: "
                  f"median {statistics.median(values):.2f} s, max {max(values):.2f} s")
    # Restart times spread over a scan round meet the round at every phase.
    every = [value for values in added.values() for value in values]
    if len(added) > 1 and every:
        print(f"all restart times: added after the device was back, {len(every)} devices: "
              f"median {statistics.median(every):.2f} s, max {max(every):.2f} s")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What `qzctl update` adds to a device's restart: one simulated device, announced by DNS-SD in a
private network namespace, restarts REBOOT_MS after each update. Each run updates it (two images
in turn, with --expect-version) and stamps every line of qzctl's progress and of the device's
own log as it appears. Per run: the device's restart (its "rebooting" line to its "rebooted"
line, printed once it is announced again), the time from "rebooted" to qzctl's outcome line
(what the wait adds) and to qzctl's exit, and from the moment the device listens again (before
it announces itself; a system daemon's cache can lead qzctl to it then). The baseline, measured
in the same namespace between the runs, is a plain `qzctl list` with the same scan duration;
beside it, how often a list as long as one round of the wait lists the device. With the
embedded engine, and through a system mDNS daemon of the bench's own (on its private bus).

usage (root): update_wait_bench.py BIN_DIR [RUNS [REBOOT_MS ...]]   (default 8 runs, 300 3000)
  QZ_BENCH_BACKEND=embedded|daemon measures one backend; QZ_BENCH_OTHER_QZCTL=PATH measures a
  second qzctl (an earlier build, in a folder beside its own libqz_api.so.0) in turn in the same
  runs.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fleet"))
sys.path.insert(0, os.path.join(HERE, "..", "fleet"))
from bench import Bench, demo_plan, skip_unless_root, wait_for_file_text  # noqa: E402
from restart_wait_bench import StampedFile  # noqa: E402

SCAN_MS = 1000
# The length of the scans of qzctl's restart wait (kReturnScan in tools/qzctl/src/restart_wait.h):
# as many plain lists of that length show whether such a scan lists the device every time.
ROUND_MS = 500
SERIAL = 31
DEVICES = {"devices": [{"ean": "7331453000017", "serial_number": SERIAL, "name": "Restarting"}]}

def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_images(bench):
    images = {}
    for version in ("2.0.0", "3.0.0"):
        path = os.path.join(bench.dir, f"image-{version}.bin")
        with open(path, "wb") as f:
            f.write(f"QZFW{version}\n".encode() + b"x" * 9000)
        images[version] = path
    return images


def timed_list(bench, qzctl, scan_ms):
    started = time.monotonic()
    listed = bench.run([qzctl, "--timeout", str(scan_ms), "list", "--json"], timeout=60)
    took = time.monotonic() - started
    devices = json.loads(listed.stdout or "[]") if listed.returncode == 0 else []
    return took, len(devices) == 1


def one_update(bench, qzctl, image, version, device_log):
    """Seconds of one update: (restart, rebooted -> outcome line, rebooted -> exit, listening
    again -> outcome line), the outcome line, the whole run."""
    seen = len(device_log.lines)
    started = time.monotonic()
    process = subprocess.Popen(bench.enter([qzctl, "--timeout", str(SCAN_MS), "update", image,
                                            "--serial", str(SERIAL), "--expect-version", version]),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=bench.environment())
    outcome_at, outcome = None, ""
    for line in process.stdout:
        if "verified" in line or "came back" in line:
            outcome_at, outcome = time.monotonic(), line.strip()
    process.wait(timeout=120)
    ended = time.monotonic()
    # The device prints "rebooted" once its announcement is established; with a system daemon
    # qzctl may have found it a moment before.
    end = time.monotonic() + 15
    while time.monotonic() < end and not any(
            line.startswith("rebooted device=") for _, line in device_log.lines[seen:]):
        time.sleep(0.01)
    lines = device_log.lines[seen:]
    rebooting = [stamp for stamp, line in lines if line.startswith("rebooting device=")]
    rebooted = [stamp for stamp, line in lines if line.startswith("rebooted device=")]
    if process.returncode != 0 or not rebooting or not rebooted or outcome_at is None:
        return None, f"exit status {process.returncode}, {outcome or 'no outcome'}", ended - started
    # The simulator listens again right after its silence, before it announces itself.
    listening = rebooting[0] + bench.reboot_ms / 1000.0
    return (rebooted[0] - rebooting[0], outcome_at - rebooted[0], ended - rebooted[0],
            outcome_at - listening), outcome, ended - started


def summary(values):
    return f"median {statistics.median(values):.3f} s, max {max(values):.3f} s"


def report(label, stats, scans, runs):
    restarts, to_outcome, to_exit, from_listening, failures = stats
    print(f"  {label}:")
    if not restarts:
        print(f"    no update verified: {failures}")
        return
    print(f"    device restart (rebooting -> rebooted): {summary(restarts)}")
    print(f"    added after it was back, to the outcome line: {summary(to_outcome)} "
          f"({sum(v > 0.5 for v in to_outcome)} of {len(to_outcome)} over 0.5 s); "
          f"to qzctl's exit: {summary(to_exit)}")
    print(f"    from listening again (before its announcement) to the outcome line: "
          f"{summary(from_listening)}")
    base = statistics.median(scans)
    print(f"    added / baseline scan (medians): outcome {statistics.median(to_outcome) / base:.2f}, "
          f"exit {statistics.median(to_exit) / base:.2f}")
    if failures:
        print(f"    {len(failures)} of {runs} run(s) not verified: {failures}")


def measure(bin_dir, work, backend, reboot_ms, runs, variants):
    """`variants`: label -> qzctl program; each updates the device once per run, in turn."""
    qzctl = variants["this build"]
    bench = Bench(f"qzctl-{backend}-{reboot_ms}", work, bin_dir, demo_plan(), reboot_ms=reboot_ms,
                  mdns=backend)
    try:
        config = os.path.join(bench.dir, "devices.json")
        write(config, json.dumps(DEVICES))
        log = bench.spawn("device", [os.path.join(bin_dir, "qz_device_sim"), "--config", config,
                                     "--announce", "restarting", "--announce-via", "embedded",
                                     "--reboot-after-update", str(reboot_ms)])
        if not wait_for_file_text(log, "ready", 30):
            raise RuntimeError("the simulated device did not start")
        time.sleep(1.5)  # past the first announcements
        device_log = StampedFile(log)
        images = make_images(bench)
        scans, complete, rounds, updates = [], 0, 0, 0
        stats = {label: ([], [], [], [], []) for label in variants}
        labels = list(variants)
        for run in range(runs):
            took, listed = timed_list(bench, qzctl, SCAN_MS)
            scans.append(took)
            complete += listed
            time.sleep(1.0)  # past the silence a scan's known answers ask of the device
            rounds += timed_list(bench, qzctl, ROUND_MS)[1]
            # Each variant goes first in every other run, each after the same rest.
            for label in labels[run % len(labels):] + labels[:run % len(labels)]:
                program = variants[label]
                time.sleep(1.5)
                version = ("2.0.0", "3.0.0")[updates % 2]
                updates += 1
                stamps, outcome, _ = one_update(bench, program, images[version], version,
                                                device_log)
                if stamps is None:
                    stats[label][4].append(outcome)
                    continue
                for values, value in zip(stats[label], stamps):
                    values.append(value)
        device_log.stop.set()
        print(f"{backend}, reboot {reboot_ms} ms, {runs} runs:")
        print(f"  baseline `qzctl list --timeout {SCAN_MS}`: {summary(scans)} "
              f"(listed the device {complete} of {runs}); `qzctl list --timeout {ROUND_MS}` "
              f"listed it {rounds} of {runs}")
        for label in variants:
            report(label, stats[label], scans, runs)
    finally:
        bench.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    reboots = [int(v) for v in sys.argv[3:]] or [300, 3000]
    skip_unless_root()
    backends = [os.environ["QZ_BENCH_BACKEND"]] if os.environ.get("QZ_BENCH_BACKEND") else \
        ["embedded", "daemon"]
    variants = {"this build": os.path.join(bin_dir, "qzctl")}
    if os.environ.get("QZ_BENCH_OTHER_QZCTL"):
        variants["other qzctl"] = os.path.abspath(os.environ["QZ_BENCH_OTHER_QZCTL"])
    work = tempfile.mkdtemp(prefix="qzctl-restart-wait-")
    try:
        for backend in backends:
            for reboot_ms in reboots:
                measure(bin_dir, work, backend, reboot_ms, runs, variants)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

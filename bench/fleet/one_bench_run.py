#!/usr/bin/env python3
"""What one bench costs in a rolling update: the example playbook against a single demo bench
(four cards, three network devices, five of them updatable) over SSH, as tests/fleet builds it.
Prints the seconds of the update run and of a second, idle run, each the median of RUNS, with a
bare run of the same playbook's connection (ansible's ping) as the same-process baseline.

usage (root): one_bench_run.py BIN_DIR [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fleet"))
from bench import Bench, demo_plan, skip_unless_root  # noqa: E402
from fleet_test import (COLLECTIONS, end_shared_connections, make_key, run_playbook,  # noqa: E402
                        write_inventory)


def ping(work, inventory, control_dir):
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATHS=COLLECTIONS,
               ANSIBLE_HOME=os.path.join(work, "ansible-home"),
               ANSIBLE_SSH_CONTROL_PATH_DIR=control_dir, ANSIBLE_PIPELINING="True",
               ANSIBLE_HOST_KEY_CHECKING="False")
    started = time.monotonic()
    subprocess.run(["ansible", "-i", inventory, "benches", "-m", "ansible.builtin.ping"], check=True,
                   capture_output=True, env=env, timeout=120)
    return time.monotonic() - started


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    skip_unless_root()
    work = tempfile.mkdtemp(prefix="pf-one-bench-")
    bench = Bench("bench-1", work, bin_dir, demo_plan())
    control_dir = None
    try:
        public_key = make_key(work)
        bench.start_sshd(public_key)
        control_dir, inventory = write_inventory(work, [bench], bin_dir)
        update, idle, bare = [], [], []
        for _ in range(runs):
            bench.start_devices()
            bare.append(ping(work, inventory, control_dir))
            status, _, seconds = run_playbook(work, inventory, control_dir, 1, [])
            assert status == 0, "update run failed"
            update.append(seconds)
            status, _, seconds = run_playbook(work, inventory, control_dir, 1, [])
            assert status == 0, "idle run failed"
            idle.append(seconds)
        u, i, b = statistics.median(update), statistics.median(idle), statistics.median(bare)
        print("one bench, median of %d: update %.1f s, idle %.1f s, bare ping %.1f s "
              "(update %.1fx ping)" % (runs, u, i, b, u / b))
        print("100 benches, serial: 10 (10 batches, forks >= 10): about %.0f s updating, "
              "%.0f s when every bench is current" % (10 * u, 10 * i))
    finally:
        end_shared_connections(control_dir)
        bench.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

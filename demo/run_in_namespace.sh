#!/usr/bin/env bash
# Runs inside the demo's private network namespace (started by scripts/demo through
# `unshare --net`, as root): brings up loopback with multicast, starts the device lab and the
# simulated network devices with their DNS-SD announcements, then opens the wizard in the demo
# folder, shown on the display or clicked through under Xvfb. Stops everything it started.
# With PF_DEMO_MDNS=daemon the wizard browses through a system mDNS daemon (avahi-daemon on a
# private system bus), as on a Debian desktop, instead of its embedded engine; PF_DEMO_RESTART_
# TIMEOUT_MS sets how long the driven wizard waits for restarting devices.
#
#   run_in_namespace.sh BIN_DIR DEMO_DIR CONFIG_DIR SCREENSHOT_DIR show|drive|bench
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ "${PF_DEMO_MDNS:-embedded}" = daemon ] && [ -z "${PF_DEMO_PRIVATE_RUN:-}" ]; then
  # The daemons need a /run of their own, and end with this PID namespace.
  export PF_DEMO_PRIVATE_RUN=1
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc -- "$0" "$@"
fi

bin=$1 demo=$2 config=$3 shots=$4 mode=$5
run=$config/run
mkdir -p "$run"
pids=()

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# Waits (at most $4 tenths of a second) until file $1 holds $3 lines that start with $2.
wait_for_lines() {
  local i
  for ((i = 0; i < $4; i++)); do
    [ "$(grep -c -- "^$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.1
  done
  echo "demo: timed out waiting for $3 lines \"$2\" in $1" >&2
  return 1
}

# This namespace has nothing but loopback: the announcements never leave it.
ip link set lo multicast on up
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true

if [ -n "${PF_DEMO_PRIVATE_RUN:-}" ]; then
  mount -t tmpfs tmpfs /run
  "$here/start_mdns_daemon.sh"
  export QZ_MDNS_BACKEND=daemon
  echo "demo: browsing through the system mDNS daemon"
fi

# Pelko cards: device files in a folder of our own, which the libraries find through the
# environment.
export PELKO_DEVICE_NAMESPACE=$run/devices
mkdir -p "$PELKO_DEVICE_NAMESPACE"
"$bin/pelko_lab" --namespace "$PELKO_DEVICE_NAMESPACE" --config "$config/lab.json" >"$run/lab.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  [ -n "$(ls -A "$PELKO_DEVICE_NAMESPACE")" ] && break
  sleep 0.1
done
echo "demo: device lab running: $(find "$PELKO_DEVICE_NAMESPACE" -mindepth 1 -maxdepth 1 -printf '%f ')"

# Network devices on loopback, announced by DNS-SD, each its own host that restarts after an
# update as a real one does: silent for PF_DEMO_REBOOT_MS (3000 ms by default), then back with
# its new firmware. The simulator prints "announced NAME via ..." for each device once its
# service is established (probing done, first announcement out), then "ready"; every network
# device of the plan must be.
"$bin/qz_device_sim" --config "$config/network.json" --announce demo-device --announce-via embedded \
  --reboot-after-update "${PF_DEMO_REBOOT_MS:-3000}" >"$run/network.log" 2>&1 &
pids+=($!)
planned=$(grep -c '^network' "$config/plan.tsv" || true)
wait_for_lines "$run/network.log" ready 1 300
announced=$(grep -c '^announced' "$run/network.log" || true)
echo "demo: network devices: $announced of $planned announced"
if [ "$announced" -ne "$planned" ]; then
  echo "demo: not every network device was announced:" >&2
  cat "$run/network.log" >&2
  exit 1
fi

cd "$demo"
if [ "$mode" = show ]; then
  "$bin/pelkoflash_gui"
elif [ "$mode" = bench ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$bin/pelkoflash_gui_startup_bench" 5
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$bin/pelkoflash_demo_driver" "$shots" "$config/plan.tsv" \
    ${PF_DEMO_RESTART_TIMEOUT_MS:+"$PF_DEMO_RESTART_TIMEOUT_MS"}
fi

# shellcheck shell=bash
# Shared by the install and package tests (sourced): starts the simulated devices from an
# installed or unpacked tree and stops them again.
#   start_simulators BIN_DIR WORK_DIR   sets QZ_API_STATIC_DEVICES and PELKO_DEVICE_NAMESPACE
#   stop_simulators                     ends the simulators this shell started (by PID)

simulator_pids=()

# wait_for_line FILE PATTERN: waits up to 15 s for a line matching PATTERN in FILE.
wait_for_line() {
  local i
  for ((i = 0; i < 150; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

start_simulators() {
  local bin=$1 work=$2
  "$bin/qz_device_sim" --name "Staged Gateway" --serial 1234567 --ean 7330012345001 \
    --firmware-version 1.3.0 --port 0 >"$work/qz_device_sim.out" 2>&1 &
  simulator_pids+=($!)
  mkdir -p "$work/dev"
  "$bin/pelko_lab" --namespace "$work/dev" --config "$(dirname "${BASH_SOURCE[0]}")/lab.json" \
    >"$work/pelko_lab.out" 2>&1 &
  simulator_pids+=($!)
  wait_for_line "$work/qz_device_sim.out" '^ready' || return 1
  wait_for_line "$work/pelko_lab.out" '^pelko_lab: serving' || return 1
  local port
  port=$(sed -n 's/^listening device=0 port=\([0-9]*\).*/\1/p' "$work/qz_device_sim.out")
  export QZ_API_STATIC_DEVICES="127.0.0.1:$port"
  export PELKO_DEVICE_NAMESPACE="$work/dev"
}

stop_simulators() {
  local pid
  for pid in "${simulator_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  simulator_pids=()
}

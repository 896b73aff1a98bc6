#!/usr/bin/env bash
# The demo's whole drive, once, from already built programs: writes a fresh demo folder from the
# plan and clicks the wizard through one update in a private network namespace under Xvfb (the
# same steps as scripts/demo without a display). Exits with the driver's verdict; 77 (skipped)
# without root or xvfb-run.
#
#   drive_once.sh BIN_DIR OUT_DIR [PLAN_JSON]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd) out=$2 plan=${3:-$here/devices.json}

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: skipped: needs root for its private network namespace"
  exit 77
fi
if ! command -v xvfb-run >/dev/null; then
  echo "demo: skipped: xvfb-run is not installed"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
python3 "$here/make_demo_folder.py" "$plan" "$out/wizard" "$out/config"
unshare --net -- "$here/run_in_namespace.sh" "$bin" "$out/wizard" "$out/config" "$out/screenshots" drive

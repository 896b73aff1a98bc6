#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Debian packages: scripts/package from the build tree, lintian without errors, then the
# packages unpacked into a throw-away root and their programs run from there (not from the build
# folder): qzctl --version, pelko_flash's usage text, and the wizard offscreen in the demo folder
# for a few seconds, loading both libraries from the unpacked tree.
#   package_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=simulators.sh
source "$here/simulators.sh"

work=$(mktemp -d)
trap 'stop_simulators; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== scripts/package"
timeout 300 "$source_dir/scripts/package" "$build" "$work/out"
mapfile -t debs < <(find "$work/out" -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -eq 7 ] || fail "expected 7 packages, got ${#debs[@]}"

echo "== lintian"
timeout 300 lintian --fail-on error --pedantic -I -E --tag-display-limit 0 "${debs[@]}" ||
  fail "lintian reports errors (E: lines above)"

echo "== unpacked into a throw-away root"
root=$work/root
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$root"
done
bin=$root/usr/bin
for program in pelkoflash_gui pelko_flash qzctl qz_device_sim pelko_lab qz_mdns_announce; do
  [ -x "$bin/$program" ] || fail "$program is not in any package"
done
unstripped=$(find "$root" -type f -exec file {} + | grep 'ELF.*not stripped' || true)
[ -z "$unstripped" ] || fail "packaged files with debug information: $unstripped"

"$bin/qzctl" --version >"$work/qzctl.out" 2>&1 || fail "qzctl --version: $(cat "$work/qzctl.out")"
grep -q '[0-9]\.[0-9]' "$work/qzctl.out" || fail "qzctl --version printed: $(cat "$work/qzctl.out")"
"$bin/pelko_flash" >"$work/pelko_flash.out" 2>&1 || true
grep -q '^Usage:' "$work/pelko_flash.out" || fail "pelko_flash printed: $(cat "$work/pelko_flash.out")"

echo "== the wizard in the demo folder, offscreen, for a few seconds"
start_simulators "$bin" "$work"
python3 "$source_dir/demo/make_demo_folder.py" "$source_dir/demo/devices.json" "$work/wizard" \
  "$work/config" >/dev/null
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
status=0
(cd "$work/wizard" && QT_QPA_PLATFORM=offscreen PF_TONE_DEVICE=none XDG_RUNTIME_DIR=$work/runtime \
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/ld timeout -s TERM 4 "$bin/pelkoflash_gui" \
  >"$work/wizard.out" 2>&1) || status=$?
[ "$status" -eq 124 ] || fail "the wizard ended early (status $status): $(cat "$work/wizard.out")"
for library in libqz_api.so libpelko_flash.so libhalvo32.so libvomb_flash.so; do
  loaded=$(cat "$work"/ld.* | sed -n "s/.*calling init: \(.*\/${library}[.0-9]*\)$/\1/p" | sort -u)
  [[ $loaded == "$root"/* ]] || fail "the wizard loaded $library from '${loaded:-nowhere}', not the unpacked tree"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "packages: every check passed"

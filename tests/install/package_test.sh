#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The Debian packages that scripts/package built, as a user meets them: lintian without warnings
# (and no hardening tag even among its notes), bind-now and fortified functions in every ELF
# file, then installed by apt as one version lower, upgraded by apt to the built version, every
# program's --help, the SDK from /usr (pkg-config with nothing for the system folders, a C99 and
# a C++ application talking to simulated devices), and purged: no file of the packages is left.
#   package_test.sh PACKAGE_DIR      (as root; build/package after scripts/package)
# The packages are installed into overlays of /usr, /etc and /var in a mount namespace of this
# test, so the machine's own package database and folders stay as they are; its network namespace
# has only loopback, so apt downloads nothing: what the packages depend on must be installed
# already (scripts/install-deps).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages_dir=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package_test: run as root (it installs the packages)" >&2; exit 1; }

if [ -z "${PF_PACKAGE_TEST_OVERLAY:-}" ]; then
  overlay=$(mktemp -d)
  status=0
  PF_PACKAGE_TEST_OVERLAY=$overlay unshare --mount --net --propagation private -- "$0" "$@" ||
    status=$?
  rm -rf "$overlay"
  exit "$status"
fi
ip link set lo up
for dir in usr etc var; do
  mkdir -p "$PF_PACKAGE_TEST_OVERLAY/$dir/upper" "$PF_PACKAGE_TEST_OVERLAY/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$PF_PACKAGE_TEST_OVERLAY/$dir/upper,workdir=$PF_PACKAGE_TEST_OVERLAY/$dir/work" "/$dir"
done

# shellcheck source=simulators.sh
source "$here/simulators.sh"
work=$(mktemp -d)
trap 'stop_simulators; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
export DEBIAN_FRONTEND=noninteractive

names=(libqz-api0 libqz-api-dev libpelko-flash0 libpelko-flash-dev pelkoflash-gui pelkoflash-utils
  pelkoflash-simulators)
debug_names=(libqz-api0-dbgsym libpelko-flash0-dbgsym pelkoflash-gui-dbgsym pelkoflash-utils-dbgsym
  pelkoflash-simulators-dbgsym)
changes=$(find "$packages_dir" -maxdepth 1 -name '*.changes' | head -1)
[ -n "$changes" ] || { echo "package_test: no .changes file in $packages_dir" >&2; exit 1; }
debs=() debug_debs=()
for name in "${names[@]}" "${debug_names[@]}"; do
  deb=$(find "$packages_dir" -maxdepth 1 -name "${name}_*.deb")
  if [ -z "$deb" ]; then
    fail "no package $name"
  elif [[ $name == *-dbgsym ]]; then
    debug_debs+=("$deb")
  else
    debs+=("$deb")
  fi
done
[ "$failures" -eq 0 ] || exit 1
version=$(dpkg-deb -f "${debs[0]}" Version)
for name in "${names[@]}" "${debug_names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -qv 'not-installed'; then
    echo "package_test: $name is installed on this machine already; not touching it" >&2
    exit 1
  fi
done

echo "== lintian"
timeout 600 lintian --fail-on warning -I --tag-display-limit 0 "$changes" | tee "$work/lintian.out" ||
  fail "lintian reports warnings or errors (above)"
grep 'hardening-' "$work/lintian.out" && fail "lintian finds files without hardening (above)"

echo "== hardening of every ELF file"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/unpacked"
done
# A file without checked functions is accepted only where a lintian override gives the reason.
mapfile -t unfortified < <(cat "$here"/../../debian/*.lintian-overrides 2>/dev/null |
  sed -n 's/.*hardening-no-fortify-functions \[\(.*\)\]$/\1/p')
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  report=$(hardening-check --nocfprotection "$file" 2>&1) || true
  grep -q 'Read-only relocations: yes' <<<"$report" || fail "no read-only relocations: $report"
  grep -q 'Immediate binding: yes' <<<"$report" || fail "no bind-now: $report"
  grep -Eq 'Fortify Source functions: (yes|unknown, no protectable libc functions used)' \
    <<<"$report" && continue
  for pattern in "${unfortified[@]}"; do
    # shellcheck disable=SC2053 # the override names a shell pattern
    [[ ${file#"$work/unpacked/"} == $pattern ]] && continue 2
  done
  fail "unfortified functions: $report"
done < <(find "$work/unpacked" -type f -print0)

echo "== install the packages as version $version~previous"
# The upgrade starts from the same files one version lower (repacked with dpkg-deb): it runs
# the maintainer scripts' upgrade paths and dpkg's replacement of every file, not the
# differences between two releases.
mkdir -p "$work/previous"
for deb in "${debs[@]}"; do
  tree=$work/previous/tree
  rm -rf "$tree" && dpkg-deb -R "$deb" "$tree"
  sed -i "s/(= $version)/(= $version~previous)/g; s/^Version: .*/Version: $version~previous/" \
    "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$work/previous/$(basename "$deb")" >/dev/null
done
rm -rf "$work/previous/tree"
apt_install() {
  timeout 600 apt-get install -y -qq --no-install-recommends "$@" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; return 1; }
}
apt_install "$work"/previous/*.deb || fail "apt cannot install the packages"
getent group pelko >/dev/null || fail "pelkoflash-utils did not create the group pelko"

echo "== upgrade to $version (with the debug symbols)"
apt_install "${debs[@]}" "${debug_debs[@]}" || fail "apt cannot upgrade the packages"
for name in "${names[@]}" "${debug_names[@]}"; do
  installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
  [ "$installed" = "install ok installed $version" ] || fail "$name after the upgrade: '$installed'"
done
mapfile -t files < <(dpkg -L "${names[@]}" "${debug_names[@]}" | sort -u)

echo "== every program's --help"
for program in pelkoflash_gui pelkoflash_headless pelko_flash qzctl qz_device_sim pelko_lab \
  qz_mdns_announce; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || { fail "$program is not in /usr/bin"; continue; }
  status=0
  QT_QPA_PLATFORM=offscreen timeout 30 "$program" --help >"$work/help.out" 2>&1 || status=$?
  # pelko_flash has no --help of its own: any flag it does not know gets its usage text and 1.
  [ "$status" -eq 0 ] || { [ "$program" = pelko_flash ] && [ "$status" -eq 1 ]; } ||
    fail "$program --help ended with status $status: $(cat "$work/help.out")"
  grep -qi 'usage' "$work/help.out" || fail "$program --help printed no usage: $(cat "$work/help.out")"
done

echo "== the SDK from /usr"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
for name in qz_api pelko_flash; do
  cflags=$(pkg-config --cflags "$name") || fail "pkg-config does not know $name"
  [ -z "${cflags// /}" ] || fail "pkg-config --cflags $name names a system folder: $cflags"
  libs=$(pkg-config --libs "$name" | xargs)
  [ "$libs" = "-l$name" ] || fail "pkg-config --libs $name: $libs"
done
start_simulators /usr/bin "$work"
mkdir -p "$work/c"
(cd "$work/c" && timeout 120 make -s -f "$here/consumer_c/Makefile") ||
  fail "the C99 application does not build against /usr"
if [ -x "$work/c/list_devices" ]; then
  "$work/c/list_devices" >"$work/c.out" 2>&1 || fail "C99 application: $(cat "$work/c.out")"
  grep -qx "Staged Gateway 1.3.0 1234567 73-30012-34500-1" "$work/c.out" ||
    fail "C99 application: $(cat "$work/c.out")"
fi
{ timeout 120 cmake -S "$here/consumer_cxx" -B "$work/cxx" -G Ninja >"$work/cxx.log" 2>&1 &&
  timeout 300 cmake --build "$work/cxx" >>"$work/cxx.log" 2>&1; } ||
  fail "the C++ application does not build against /usr: $(cat "$work/cxx.log")"
if [ -x "$work/cxx/sdk_consumer" ]; then
  "$work/cxx/sdk_consumer" "Bench 7" zbusy 0 >"$work/cxx.out" 2>&1 || fail "C++ application: $(cat "$work/cxx.out")"
  grep -qx "card 0000000730007001" "$work/cxx.out" || fail "C++ application: $(cat "$work/cxx.out")"
fi
stop_simulators

echo "== purge"
timeout 600 apt-get purge -y -qq "${names[@]}" "${debug_names[@]}" >"$work/apt.log" 2>&1 ||
  fail "apt cannot purge the packages: $(cat "$work/apt.log")"
for name in "${names[@]}" "${debug_names[@]}"; do
  left=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  [ -z "$left" ] || [[ $left == *not-installed ]] || fail "$name after purge: $left"
done
# Folders that other packages own stay; nothing else of the packages may.
for path in "${files[@]}"; do
  [ "$path" != /. ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
    continue
  fi
  fail "left after purge: $path"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "packages: every check passed"

#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# cmake --install into a staging root, then the installed tree on its own: nothing outside the
# prefix, versioned libraries with unchanged export lists, programs that find the installed
# libraries (not the build folder), and two applications built against the installed SDK (C99
# through pkg-config, C++ through find_package) that talk to simulated devices.
#   staged_install_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=simulators.sh
source "$here/simulators.sh"

work=$(mktemp -d)
trap 'stop_simulators; rm -rf "$work"' EXIT
root=$work/root
prefix=/opt/pelkoflash
stage=$root$prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== install into $stage"
DESTDIR=$root timeout 120 cmake --install "$build" --prefix "$prefix" >"$work/install.log"
outside=$(find "$root" -mindepth 1 \( -type f -o -type l \) ! -path "$stage/*")
[ -z "$outside" ] || fail "files outside the prefix $prefix: $outside"
grep -E '^-- (Installing|Up-to-date): ' "$work/install.log" | sed -E 's/^-- [A-Za-z-]+: //' |
  grep -v "^$stage/" && fail "install rules writing outside the prefix (above)"

libdir=$(find "$stage/lib" -name 'libqz_api.so.*.*.*' -printf '%h\n')
[ -n "$libdir" ] || fail "no versioned libqz_api.so installed"
for name in qz_api pelko_flash; do
  real=$(find "$libdir" -name "lib$name.so.*.*.*")
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == lib$name.so.[0-9]* ]] || fail "lib$name: SONAME '$soname' has no version"
  [ "$(readlink -f "$libdir/$soname")" = "$real" ] || fail "$soname does not lead to $real"
  [ "$(readlink -f "$libdir/lib$name.so")" = "$real" ] || fail "lib$name.so does not lead to $real"
  [ -f "$stage/include/$name.h" ] || fail "$name.h not installed"
  [ -f "$libdir/pkgconfig/$name.pc" ] || fail "$name.pc not installed"
  grep -qx "prefix=$prefix" "$libdir/pkgconfig/$name.pc" ||
    fail "$name.pc does not name the install prefix $prefix: $(head -1 "$libdir/pkgconfig/$name.pc")"
  [ -f "$libdir/cmake/$name/${name}ConfigVersion.cmake" ] || fail "$name CMake version file missing"
done

echo "== export lists"
nm -D --defined-only "$libdir"/libqz_api.so.*.*.* | awk '{print $3}' | sort >"$work/qz_exports"
sed -n 's/^ *\(qz_[a-z0-9_]*\);$/\1/p' "$source_dir/dll/qzdll/qz_sdk_client_cffi/exports.map" |
  sort >"$work/qz_expected"
[ "$(wc -l <"$work/qz_expected")" -eq 41 ] || fail "exports.map does not list 41 functions"
diff -u "$work/qz_expected" "$work/qz_exports" || fail "libqz_api exports differ from exports.map"
nm -D --defined-only "$libdir"/libpelko_flash.so.*.*.* | awk '$2 == "T" {print $3}' | sort \
  >"$work/pelko_exports"
printf '%s\n' DllMain DoProgramPelko GetEanPelko SetFilenamePelko cleanup_and_reset_pelko main \
  matchIniPelko register_printf_callback_pelko | sort >"$work/pelko_expected"
diff -u "$work/pelko_expected" "$work/pelko_exports" ||
  fail "libpelko_flash functions differ from the programming API"

echo "== run paths stay inside the installed tree"
for file in "$stage"/bin/* "$libdir"/lib*.so.*.*.*; do
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -F -e "$build" -e "$source_dir"; then
    fail "$file keeps a run path into the build"
  fi
done

echo "== simulated devices from the installed tree"
start_simulators "$stage/bin" "$work"

echo "== installed programs"
"$stage/bin/qzctl" --version | grep -q . || fail "qzctl --version"
"$stage/bin/qzctl" list >"$work/qzctl.out" 2>&1 || fail "installed qzctl list: $(cat "$work/qzctl.out")"
grep -q "Staged Gateway" "$work/qzctl.out" || fail "installed qzctl list misses the device"
# The console host loads the installed library by its versioned name; no device file named.
"$stage/bin/pelko_flash" >"$work/pelko_flash.out" 2>&1 || true
grep -q "^Usage:" "$work/pelko_flash.out" || fail "installed pelko_flash: $(cat "$work/pelko_flash.out")"
# The wizard's headless front end finds the installed network library and the private libraries.
"$stage/bin/pelkoflash_headless" list --folder "$work" >"$work/headless.out" 2>&1 ||
  fail "installed pelkoflash_headless list: $(cat "$work/headless.out")"
grep -q "Staged Gateway" "$work/headless.out" || fail "installed pelkoflash_headless misses the device"
grep -q "network library .* was not found" "$work/headless.out" &&
  fail "installed pelkoflash_headless does not find the network library"

echo "== C99 application through pkg-config"
mkdir -p "$work/c" && cd "$work/c"
# The .pc files name the prefix; pkg-config puts the staging root in front of their folders.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
timeout 60 make -s -f "$here/consumer_c/Makefile" || fail "C99 application does not build"
if [ -x list_devices ]; then
  ./list_devices >"$work/c.out" || fail "C99 application: $(cat "$work/c.out")"
  grep -qx "qz_api 0.3.1" "$work/c.out" || fail "C99 application: API version: $(cat "$work/c.out")"
  grep -qx "Staged Gateway 1.3.0 1234567 73-30012-34500-1" "$work/c.out" ||
    fail "C99 application: device line: $(cat "$work/c.out")"
fi

echo "== the driver interface header, for driver authors"
header=$stage/include/pelko_driver/driver_abi.h
if [ -f "$header" ]; then
  # shellcheck disable=SC2046 # the flags are words
  echo '#include <pelko_driver/driver_abi.h>' | cc -std=c99 -Wall -Werror -fsyntax-only \
    $(pkg-config --cflags pelko_flash) -x c - || fail "driver_abi.h does not build from the installed tree"
else
  fail "pelko_driver/driver_abi.h not installed"
fi

echo "== C++ application through find_package"
timeout 120 cmake -S "$here/consumer_cxx" -B "$work/cxx" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$stage" >"$work/cxx-configure.log" ||
  fail "C++ application: configure: $(cat "$work/cxx-configure.log")"
timeout 120 cmake --build "$work/cxx" >"$work/cxx-build.log" ||
  fail "C++ application: build: $(cat "$work/cxx-build.log")"
if [ -x "$work/cxx/sdk_consumer" ]; then
  "$work/cxx/sdk_consumer" "Bench 7" zbusy 0 >"$work/cxx.out" 2>&1 ||
    fail "C++ application: $(cat "$work/cxx.out")"
  grep -qx "nickname Bench 7" "$work/cxx.out" || fail "C++ application: nickname: $(cat "$work/cxx.out")"
  grep -qx "card 0000000730007001" "$work/cxx.out" || fail "C++ application: card EAN: $(cat "$work/cxx.out")"
  ldd "$work/cxx/sdk_consumer" | grep -E 'lib(qz_api|pelko_flash)' | grep -v -F "$libdir/" &&
    fail "C++ application links libraries from outside the installed tree"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "staged install: every check passed"

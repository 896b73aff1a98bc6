#!/usr/bin/env bash
# The source package (debian/) agrees with the build, so that a change of the build is caught here
# and not only when the packages are built: the changelog's upstream version is the project's,
# the symbols files list exactly the libraries' exports, every file of `cmake --install` belongs
# to a package (and every line of a *.install file matches a file), and every Build-Depends is
# installed by scripts/install-deps.
#   debian_source_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
debian=$source_dir/debian

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== version"
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
debian_version=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
[ "${debian_version%-*}" = "$project_version" ] ||
  fail "debian/changelog is at $debian_version, the project at $project_version"

echo "== symbols files"
for library in qz_api:libqz-api0 pelko_flash:libpelko-flash0; do
  name=${library%%:*} package=${library##*:}
  real=$(find "$build/bin" -maxdepth 1 -name "lib$name.so.*.*.*" | head -1)
  [ -n "$real" ] || { fail "lib$name is not built in $build/bin"; continue; }
  nm -D --defined-only "$real" | awk '{print $3}' | sort >"$work/exports"
  sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$debian/$package.symbols" | sort >"$work/listed"
  diff -u "$work/listed" "$work/exports" >"$work/diff" ||
    fail "debian/$package.symbols (-) differs from the exports of lib$name (+): $(cat "$work/diff")"
done

echo "== every installed file in one package"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
DESTDIR=$work/root timeout 120 cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/root" && find . \( -type f -o -type l \) -printf '%P\n' | sort) >"$work/installed"
: >"$work/claimed"
for install in "$debian"/*.install; do
  package=$(basename "$install" .install)
  mapfile -t entries <"$install"
  for entry in "${entries[@]}"; do
    [ -n "$entry" ] || continue
    entry=${entry//\$\{DEB_HOST_MULTIARCH\}/$multiarch}
    matched=0
    while IFS= read -r file; do
      # shellcheck disable=SC2053 # the entry is a shell pattern
      if [[ $file == $entry || $file == $entry/* ]]; then
        printf '%s %s\n' "$file" "$package" >>"$work/claimed"
        matched=1
      fi
    done <"$work/installed"
    [ "$matched" -eq 1 ] || fail "debian/$package.install: '$entry' matches no installed file"
  done
done
unclaimed=$(awk '{print $1}' "$work/claimed" | sort -u | comm -23 "$work/installed" -)
[ -z "$unclaimed" ] || fail "installed but in no package: $unclaimed"
twice=$(awk '{print $1}' "$work/claimed" | sort | uniq -d)
[ -z "$twice" ] || fail "in two packages: $twice"

echo "== Build-Depends installed by scripts/install-deps"
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$debian/control" | sed '1s/^Build-Depends://; $d' |
  tr ',' '\n' | sed 's/[[(<].*//; s/ //g; /^$/d; s/^debhelper-compat$/debhelper/')
[ -n "$build_depends" ] || fail "no Build-Depends in debian/control"
for package in $build_depends; do
  grep -Eq "(^|[[:space:]])$package([[:space:]]|$)" "$source_dir/scripts/install-deps" ||
    fail "Build-Depends $package is not installed by scripts/install-deps"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "debian source: every check passed"

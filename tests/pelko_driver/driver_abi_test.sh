#!/usr/bin/env bash
# The driver interface header in every way it is built: user space as C99, C11 and C++, kernel
# mode (__KERNEL__) against the kernel's own <linux/types.h> with no C library in sight, and each
# of them for 32-bit processes too (-m32: the layouts a 64-bit kernel sees from them). The
# header's checks of sizes and offsets run in each. Then its table of request codes is compared
# with what <asm-generic/ioctl.h> decodes from them.
#   driver_abi_test.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -uo pipefail
source_dir=$1 cc=$2 cxx=$3
include=$source_dir/platform/pelko_driver/include
header=$include/pelko_driver/driver_abi.h
tests=$source_dir/tests/pelko_driver
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Kernel mode sees only the kernel's headers (linux/, asm/, asm-generic/), as a module's build
# does: with -nostdinc, an include of the C library or of the compiler's own headers fails.
multiarch=$("$cc" -print-multiarch)
mkdir -p "$work/kernel"
ln -s /usr/include/linux "$work/kernel/linux"
ln -s /usr/include/asm-generic "$work/kernel/asm-generic"
ln -s "/usr/include/$multiarch/asm" "$work/kernel/asm"
kernel=(-D__KERNEL__ -nostdinc -isystem "$work/kernel" -std=gnu11)

strict=(-Wall -Wextra -Werror -pedantic-errors -fsyntax-only)
# way | compiler | flags
while IFS='|' read -r way compiler flags; do
  for bits in 64 32; do
    # 32-bit builds need no 32-bit C library: the compiler's own <stdint.h> serves them.
    extra=()
    [ "$bits" = 32 ] && extra=(-m32 -ffreestanding)
    # shellcheck disable=SC2086 # the flags of a row are words
    if ! "$compiler" "${strict[@]}" "${extra[@]}" $flags -I "$include" "$tests/driver_abi_check.c" \
      2>"$work/log"; then
      fail "$way ($bits-bit) does not build:"
      cat "$work/log" >&2
    fi
  done
done <<WAYS
user space, C99|$cc|-std=c99
user space, C11|$cc|-std=c11
user space, C++11|$cxx|-x c++ -std=c++11
user space, C++20|$cxx|-x c++ -std=c++20
kernel mode|$cc|${kernel[*]}
WAYS

# The header's table against the kernel's decoding of each code.
if "$cc" -std=c11 -Wall -Wextra -Werror -I "$include" -o "$work/decode" "$tests/driver_abi_decode.c" \
  2>"$work/log"; then
  codes=0
  while read -r name code decoding; do
    codes=$((codes + 1))
    row=$(grep -E "^ \* +$name +0x" "$header")
    [[ $row == *" $code "* && $row == *" $decoding" ]] ||
      fail "the header's table does not say that $name ($code) decodes as $decoding: ${row:-no row}"
  done < <("$work/decode")
  [ "$codes" -eq 5 ] || fail "expected 5 request codes, decoded $codes"
else
  fail "the decoding program does not build:"
  cat "$work/log" >&2
fi

[ "$failures" -eq 0 ] && echo "driver interface header: every case passed"
exit $((failures > 0))

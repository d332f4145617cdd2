#!/usr/bin/env bash
# One table of exit statuses: the numbers of platform/exit_status.h (every
# program takes its statuses from there) are the numbers the manual's EXIT
# STATUS lists, each once, all below 126.
#   exit_status_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The statuses a program ends with; the signal base and the test-only
# number stand apart.
header=$(sed -n 's/^constexpr int EXIT_\([A-Z_]*\) = \([0-9]*\);$/\1 \2/p' \
  "$source_dir/platform/exit_status.h" | grep -v -e '^SIGNAL_BASE ' -e '^SCRIPT_EXHAUSTED ' |
  awk '{print $2}' | sort -n)
[ -n "$header" ] || fail "no statuses found in platform/exit_status.h"
duplicates=$(echo "$header" | uniq -d)
[ -z "$duplicates" ] || fail "two meanings share $duplicates"
for status in $header; do
  [ "$status" -lt 126 ] || fail "status $status is not below 126"
done

# The manual: each ".TP" then ".B N" of the EXIT STATUS section.
manual=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$source_dir/man/cordexa.1" |
  awk 'previous == ".TP" && $1 == ".B" && $2 ~ /^[0-9]+$/ {print $2} {previous = $0}' | sort -n)
[ "$(echo "$manual" | uniq -d)" = "" ] || fail "the manual lists a status twice"
[ "$header" = "$manual" ] ||
  fail "the header has $(echo $header) but the manual lists $(echo $manual)"
grep -q '^\.BI 128+ n$' "$source_dir/man/cordexa.1" || fail "the manual does not list 128+n"
echo "one table of $(echo "$header" | wc -l) statuses"

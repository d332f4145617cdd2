#!/usr/bin/env bash
# The man page renders without a warning, through man(1) and through groff
# with every warning on.
#   man_page_test.sh PAGE
set -euo pipefail
page=$1
checked=0
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man: $warnings" >&2; exit 1; }
  checked=1
fi
if command -v groff >/dev/null; then
  warnings=$(groff -ww -z -man -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || { echo "groff: $warnings" >&2; exit 1; }
  checked=1
fi
[ "$checked" = 1 ] || { echo "neither man nor groff is installed" >&2; exit 77; }
echo "renders cleanly"

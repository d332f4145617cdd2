#!/usr/bin/env bash
# The installed layout: `cmake --install` into a scratch prefix gives the
# one command bin/cordexa, the programs it starts in libexec/cordexa and the
# man page; from there the command answers, and finds the packer and the
# main program.
#   install_test.sh BUILD_DIR CMAKE
set -euo pipefail
source "$(dirname "$0")/scratch_install.sh" "$1" "$2"
for program in bin/cordexa libexec/cordexa/VLMR320B libexec/cordexa/packer \
  libexec/cordexa/interchange; do
  [ -x "$prefix/$program" ] || fail "$program is not installed"
done
[ -f "$prefix/share/man/man1/cordexa.1" ] || fail "the man page is not installed"
[ "$(ls "$prefix/bin")" = cordexa ] || fail "bin/ holds more than cordexa: $(ls "$prefix/bin")"

[ "$("$prefix/bin/cordexa" --version)" = "cordexa 3.20" ] || fail "cordexa --version"
[ "$("$prefix/bin/cordexa" pack --version)" = "cordexa pack 3.20" ] || fail "cordexa pack --version"
[ "$("$prefix/bin/cordexa" export --version)" = "cordexa export 3.20" ] ||
  fail "cordexa export --version"

# Without a terminal the main program, found in libexec/cordexa, says that
# it needs one (the launcher's own error screen would end with 0).
mkdir "$scratch/work"
status=0
(cd "$scratch/work" && "$prefix/bin/cordexa" </dev/null >"$scratch/out" 2>"$scratch/err") ||
  status=$?
[ "$status" = 1 ] || fail "cordexa without a terminal ended with $status: $(cat "$scratch/err")"
grep -q "^cordexa runs in a terminal" "$scratch/err" || fail "not the main program: $(cat "$scratch/err")"
[ -z "$(ls -A "$scratch/work")" ] || fail "files appeared: $(ls -A "$scratch/work")"
echo "installed layout good"

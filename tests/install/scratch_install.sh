# Sourced by the install tests: `fail`, and the build installed into a
# scratch prefix ($prefix, under $scratch, removed at the end).
#   source scratch_install.sh BUILD_DIR CMAKE
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
prefix=$scratch/usr
"$2" --install "$1" --prefix "$prefix" >/dev/null

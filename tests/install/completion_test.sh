#!/usr/bin/env bash
# Shell completion installed with the program: `cmake --install` puts the
# bash and zsh completion where those shells look under the prefix, and
# each completes the commands, the export formats, the options and files,
# as in the table below (bash through its completion function, zsh through
# its completion system in a pseudo-terminal). Without zsh its half is
# skipped.
#   completion_test.sh BUILD_DIR CMAKE
set -euo pipefail
source "$(dirname "$0")/scratch_install.sh" "$1" "$2"
bash_file=$prefix/share/bash-completion/completions/cordexa
zsh_dir=$prefix/share/zsh/site-functions
[ -f "$bash_file" ] || fail "the bash completion is not installed"
[ -f "$zsh_dir/_cordexa" ] || fail "the zsh completion is not installed"

# Where the completions run: a directory of contact files.
work=$scratch/work
mkdir -p "$work/contacts" "$work/old"
touch "$work/all.vcf" "$work/all.csv"

# The command line typed (completed at its end), what bash offers and what
# zsh offers ("=": the same), each sorted.
cases=$(
  cat <<'TABLE'
cordexa |export import pack sync|=
cordexa p|pack|=
cordexa -|--directory= --help --version -C -V -h|--directory --help --version -C -V -h
cordexa --v|--version|=
cordexa -C |contacts old|=
cordexa -C c|contacts|=
cordexa --directory=o|old|=
cordexa --directory=|=contacts =old|contacts old
cordexa -C old |export import pack sync|=
cordexa -C old e|export|=
cordexa pack -|--help --version --yes -V -h -y|=
cordexa pack ||--help --version --yes -V -h -y
cordexa export |csv ics vcard|=
cordexa export v|vcard|=
cordexa export -|-- --help --version -V -h|--help --version -V -h
cordexa export vcard |all.csv all.vcf contacts old|=
cordexa export vcard a|all.csv all.vcf|=
cordexa export csv -h |all.csv all.vcf contacts old|=
cordexa export ics out.ics ||--help --version -V -h
cordexa -C old export |csv ics vcard|=
cordexa import |all.csv all.vcf contacts old|=
cordexa import all.vcf a|all.csv all.vcf|=
cordexa import -|-- --help --version -V -h|--help --version -V -h
cordexa sync |contacts old|=
cordexa sync --prefer |database folder|=
cordexa sync --prefer folder |contacts old|=
TABLE
)

# bash: the completion function on the words of the line.
bash_offers() {
  bash --norc --noprofile -c '
    source "$1"
    cd "$2"
    # The words as bash makes them: broken at blanks and around "=".
    read -r -a typed <<<"$3"
    [ "${3: -1}" = " " ] && typed+=("")
    COMP_WORDS=()
    for word in "${typed[@]}"; do
      while [[ $word == *=* ]]; do
        [ -n "${word%%=*}" ] && COMP_WORDS+=("${word%%=*}")
        COMP_WORDS+=("=")
        word=${word#*=}
      done
      [ -n "$word" ] || [[ ${typed[-1]} == "$word" && -z $word ]] && COMP_WORDS+=("$word")
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$3
    COMP_POINT=${#3}
    _cordexa
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"
  ' bash "$bash_file" "$work" "$1"
}

# zsh: an interactive zsh in a pseudo-terminal types the line and a Tab;
# every match added is printed.
zsh_offers() {
  zsh -f -c '
    zmodload zsh/zpty
    zpty -b z zsh -f -i
    zpty -w z "fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D
zstyle \":completion:*\" insert-tab false
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits; builtin compadd -A hits \"\$@\"; local ret=\$?
  (( \$#hits )) && print -r -l -- \"OFFER:\"\${^hits} >/dev/tty
  builtin compadd \"\$@\"; return ret
}
cd $2; PS1=; print READY"
    zpty -r z line "*READY*"
    zpty -w -n z "$3"$'\''\t'\''
    out= ; quiet=0
    while (( quiet < 3 )); do
      if zpty -r -t z chunk; then out+=$chunk; quiet=0; else sleep 0.2; (( quiet++ )); fi
    done
    zpty -d z
    print -r -- "$out" | tr -d "\r" | grep -o "OFFER:.*" | sed "s/^OFFER://" | sort -u |
      tr "\n" " " | sed "s/ $//"
  ' zsh "$zsh_dir" "$work" "$1"
}

checked=0
while IFS='|' read -r line bash_expected zsh_expected; do
  got=$(bash_offers "$line")
  [ "$got" = "$bash_expected" ] || fail "bash: '$line' offers '$got', not '$bash_expected'"
  checked=$((checked + 1))
  if command -v zsh >/dev/null; then
    [ "$zsh_expected" = "=" ] && zsh_expected=$bash_expected
    got=$(zsh_offers "$line")
    [ "$got" = "$zsh_expected" ] || fail "zsh: '$line' offers '$got', not '$zsh_expected'"
    checked=$((checked + 1))
  fi
done <<<"$cases"
command -v zsh >/dev/null || echo "zsh is not installed: its completion was not tried"
echo "completion good: $checked cases"

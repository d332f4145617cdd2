# Bash completion for cordexa: the commands, the export formats, the
# options of cordexa and of each command, then files and directories.
# Installed as share/bash-completion/completions/cordexa, loaded when
# "cordexa" is first completed; it needs no more than bash itself.

_cordexa() {
  # Bash breaks "--directory=DIR" into three words ("--directory", "=",
  # "DIR"): they are read as one here, while the replies stay relative to
  # the word bash replaces (cur).
  local cur=${COMP_WORDS[COMP_CWORD]}
  local -a words=()
  local j cword=0
  for ((j = 0; j <= COMP_CWORD; j++)); do
    if [ "$j" -gt 1 ] && { [ "${COMP_WORDS[j]}" = = ] || [ "${COMP_WORDS[j - 1]}" = = ]; }; then
      words[${#words[@]} - 1]+=${COMP_WORDS[j]}
    else
      words+=("${COMP_WORDS[j]}")
    fi
  done
  cword=$((${#words[@]} - 1))
  local current=${words[cword]}

  local i=1 word command="" want="" dashdash=0
  local -a operands=()
  # What stands before the word being completed: cordexa's own options
  # (-C takes the next word), the command, then the command's operands.
  while [ "$i" -lt "$cword" ]; do
    word=${words[i]}
    if [ -z "$command" ]; then
      case $word in
        -C | --directory)
          [ $((i + 1)) -eq "$cword" ] && want=directory
          i=$((i + 1))
          ;;
        -*) ;;
        *) command=$word ;;
      esac
    elif [ "$dashdash" = 0 ] && [ "$word" = -- ]; then
      dashdash=1
    elif [ "$dashdash" = 1 ] || [ "$word" = - ] || [ "${word#-}" = "$word" ]; then
      operands+=("$word")
    fi
    i=$((i + 1))
  done
  if [ -z "$command" ] && [ -z "$want" ] && [ "${current#--directory=}" != "$current" ]; then
    want=directory
    # The part after "=", and what stands before it in the word replaced.
    local lead=${cur%"${current#--directory=}"}
    cur=${current#--directory=}
  fi

  local options="-h --help -V --version"
  COMPREPLY=()
  if [ "$want" = directory ]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -P "${lead:-}" -- "$cur")
    return
  fi
  if [ -z "$command" ]; then
    case $cur in
      -*) mapfile -t COMPREPLY < <(compgen -W "-C --directory= $options" -- "$cur") ;;
      *) mapfile -t COMPREPLY < <(compgen -W "pack export import sync" -- "$cur") ;;
    esac
    return
  fi
  # A command's options, up to "--".
  if [ "$dashdash" = 0 ] && [ "${cur#-}" != "$cur" ]; then
    case $command in
      pack) mapfile -t COMPREPLY < <(compgen -W "-y --yes $options" -- "$cur") ;;
      export | import) mapfile -t COMPREPLY < <(compgen -W "$options --" -- "$cur") ;;
      sync) mapfile -t COMPREPLY < <(compgen -W "--prefer --force-delete $options --" -- "$cur") ;;
    esac
    return
  fi
  case $command in
    export)
      if [ "${#operands[@]}" -eq 0 ]; then
        mapfile -t COMPREPLY < <(compgen -W "vcard csv ics" -- "$cur")
      elif [ "${#operands[@]}" -eq 1 ]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
    import)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    sync)
      if [ "${words[cword - 1]}" = --prefer ]; then
        mapfile -t COMPREPLY < <(compgen -W "database folder" -- "$cur")
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      fi
      ;;
  esac
}
complete -F _cordexa cordexa

# bash completion for tessel-prefs: commands, options, kinds and files.

_tessel_prefs() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD - 1]}"
  fi

  case "$prev" in
    --private | --shared)
      if declare -F _filedir >/dev/null; then
        _filedir json
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      return
      ;;
    --registry | --count | --timeout)
      return
      ;;
    --type)
      COMPREPLY=($(compgen -W "int double bool string" -- "$cur"))
      return
      ;;
  esac

  # The command: the first word that is neither an option nor the value of
  # a store option.
  local i command="" sub=""
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --private | --shared | --registry | --type | --count | --timeout)
        ((i++))
        ;;
      -*) ;;
      *)
        if [[ -z "$command" ]]; then
          command="${words[i]}"
        elif [[ "$command" == vector && -z "$sub" ]]; then
          sub="${words[i]}"
        fi
        ;;
    esac
  done

  local global="--private --shared --registry --json --force --help --version"
  if [[ -z "$command" ]]; then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "get set delete list level vector dump watch help" -- "$cur"))
    fi
    return
  fi

  local options="--help"
  case "$command" in
    get) options="--type --help" ;;
    set) options="--type --help" ;;
    list | dump) options="--raw --help" ;;
    watch) options="--count --timeout --help" ;;
    vector)
      if [[ -z "$sub" ]]; then
        COMPREPLY=($(compgen -W "get set" -- "$cur"))
        return
      fi
      ;;
    help)
      COMPREPLY=($(compgen -W "get set delete list level vector dump watch" -- "$cur"))
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
  fi
} && complete -F _tessel_prefs tessel-prefs

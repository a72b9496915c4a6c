# bash completion for kestrov: subcommands, their options, option values and file arguments.
# Installed as share/bash-completion/completions/kestrov; bash-completion loads it on first use.

_kestrov() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="sign template verify keygen pubkey passphrase keys check help"

  # "--output=FILE" names the value after '='. With '=' in COMP_WORDBREAKS (bash's default) the
  # words are "--output" "=" "FILE", and only FILE is replaced; without it the word is whole, and
  # each offer carries the option in front so that completing it keeps the option.
  local value_of=""
  if [ "$cur" = = ]; then
    cur=""
  elif [ "$prev" = = ] && ((COMP_CWORD >= 2)); then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  elif [[ $cur == -?*=* ]]; then
    prev=${cur%%=*}
    value_of=$prev=
    cur=${cur#*=}
  fi

  # The subcommand is the first word that is neither a top-level option nor its value.
  local i command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -c | --config-file) [ "${COMP_WORDS[i+1]}" = = ] && ((i++)); ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  # Options that take a value: a file (a PKCS#11 module among them), a key size, a number, or a
  # subcommand name.
  case $prev in
    -c | --config-file | -o | --output | -k | --key | --public-key | -m | --module)
      # A whole "--output=FILE" word is no file name: readline would neither mark directories
      # nor cut the list down to base names.
      [ -z "$value_of" ] && compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "$value_of" -f -- "$cur")
      # "-" is standard output where a command writes a file; offered once it is typed.
      if [[ $prev == @(-o|--output) && $command == @(sign|template|pubkey) && $cur == - ]]; then
        COMPREPLY+=("$value_of-")
      fi
      return ;;
    -b | --bits)
      [ "$command" = keygen ] && mapfile -t COMPREPLY < <(compgen -P "$value_of" -W "2048 3072 4096" -- "$cur")
      return ;;
    -j | --jobs)
      [ "$command" = check ] && return ;;
    --format)
      case $command in
        verify | check) mapfile -t COMPREPLY < <(compgen -P "$value_of" -W "text json" -- "$cur") ;;
      esac
      return ;;
  esac
  # An option this script does not know a value for: offer nothing rather than guess.
  [ -n "$value_of" ] && return

  local options="" files=""
  case $command in
    "") options="-d --debug -c --config-file -h --help -V --version" ;;
    sign) options="-o --output -i --inline-editing -y --yes --no-input -h --help"; files=1 ;;
    template) options="-o --output -e --edit -s --sign -y --yes --no-input -h --help" ;;
    verify) options="-k --public-key -q --quiet --print --format -h --help"; files=1 ;;
    keygen) options="-b --bits -o --output -f --force --no-passphrase -h --help" ;;
    pubkey) options="-k --key -o --output --der --fingerprint -f --force -h --help" ;;
    passphrase) options="-k --key --no-passphrase -h --help" ;;
    keys) options="-m --module --login -h --help" ;;
    check) options="--verify -k --public-key -j --jobs -q --quiet --changed --format -h --help"; files=1 ;;
    help)
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      return ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [ -z "$command" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  elif [ -n "$files" ]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -F _kestrov kestrov

#!/usr/bin/env bash
# Checks the bash completion of tessel-prefs: sources it and completes a
# table of command lines. Usage: completion_test.sh COMPLETION_FILE
set -u
source "$1"

failures=0
# expect "LINE" "WORDS": completing the last word of LINE (a trailing space
# starts a new, empty word) offers exactly WORDS.
expect() {
  local line="$1" want="$2"
  read -r -a COMP_WORDS <<<"$line"
  if [[ "$line" == *" " ]]; then COMP_WORDS+=(""); fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tessel_prefs
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)"
  want="$(printf '%s\n' $want | sort | xargs)"
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: '$line': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "tessel-prefs " "get set delete list level vector dump watch help"
expect "tessel-prefs --private p.json --shared s.json se" "set"
expect "tessel-prefs --registry Software\\X l" "list level"
expect "tessel-prefs set --type " "int double bool string"
expect "tessel-prefs set --type d" "double"
expect "tessel-prefs vector " "get set"
expect "tessel-prefs vector get " ""
expect "tessel-prefs list --r" "--raw --registry"
expect "tessel-prefs watch --c" "--count"
expect "tessel-prefs --v" "--version"
expect "tessel-prefs help v" "vector"
# A file name with a space completes as one name, and the shell is told to
# quote it when it inserts it.
files="$(mktemp -d)"
touch "$files/my prefs.json"
COMP_WORDS=(tessel-prefs --private "$files/my")
COMP_CWORD=2
COMPREPLY=()
compopt() { filenames_option="$*"; }
filenames_option=""
_tessel_prefs
unset -f compopt
if [[ ${#COMPREPLY[@]} -ne 1 || "${COMPREPLY[0]}" != "$files/my prefs.json" ]]; then
  echo "FAIL: a file name with a space: got $(printf "'%s' " "${COMPREPLY[@]}")"
  failures=$((failures + 1))
fi
if [[ "$filenames_option" != *filenames* ]]; then
  echo "FAIL: a file name is completed without -o filenames, so it is not quoted"
  failures=$((failures + 1))
fi
rm -rf "$files"

[[ $failures -eq 0 ]] && echo "all completions as expected"
exit $((failures > 0))

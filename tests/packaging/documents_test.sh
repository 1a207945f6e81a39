#!/usr/bin/env bash
# The filters that make the installed documents, on their own inputs and on
# the real programs and README, and the units' sandbox as systemd-analyze
# rates it.
#   documents_test.sh SOURCE_DIR BUILD_DIR
# Exits 77 (skipped) for a group whose tool (systemd-analyze) is missing.
set -uo pipefail
source_dir=${1:?source directory}
build_dir=${2:?build directory}
man=$source_dir/packaging/man
scratch=$(mktemp -d /tmp/tintbeacon-documents.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0 passes=0 skipped=0

check() {
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAILED: $name" >&2
    failures=$((failures + 1))
  fi
}

# help-lines.awk: the usage block's forms one a line, a continued line joined,
# blank lines and other lines as they were.
help_shape() {
  local got expected
  got=$(printf '%s\n' 'usage: prog [--a A] [--b B]' '            [--c C]' \
          '       prog --help | --version' 'Some words.' '' \
          'defaults: --a 1 --b 2' '          --c 3' '  file.txt   a file' |
        awk -v program=prog -f "$man/help-lines.awk")
  expected=$(printf '%s\n' 'Usage: prog [--a A] [--b B] [--c C]' '  or: prog --help | --version' \
               'Some words.' '' 'defaults: --a 1 --b 2 --c 3' '  file.txt   a file')
  [ "$got" = "$expected" ] || { diff <(echo "$expected") <(echo "$got") >&2; return 1; }
}

# The Russian heading of the bot's usage is read as help2man's "Usage:".
help_russian_usage() {
  local got
  got=$(printf 'Использование: prog [--help | --version]\n\nТекст.\n' |
        awk -v program=prog -f "$man/help-lines.awk")
  [ "$got" = $'Usage: prog [--help | --version]\n\nТекст.' ]
}

# Every word of each program's --help reaches help2man, in its order.
help_words_kept() {
  local program=$1 before after
  before=$(LC_ALL=C.UTF-8 "$build_dir/$program" --help | tr -s ' \t\n' '\n\n\n' |
           grep -vxE 'usage:|Использование:')
  after=$(LC_ALL=C.UTF-8 "$build_dir/$program" --help | awk -v program="$program" -f "$man/help-lines.awk" |
          tr -s ' \t\n' '\n\n\n' | grep -vxE 'Usage:|or:')
  [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; return 1; }
}

# installed-readme.awk: the sections listed, with their subsections, docs/
# dropped from the names of documents; the others left out.
readme_sections() {
  local got expected
  got=$(printf '%s\n' '# Title' 'intro' '## Build' 'tools/x.sh' '## Use' 'see docs/guide.md' \
          '### Detail' 'kept' '## Test' 'build/t' '### Picked' 'also' '#### Deeper' 'too' '## End' |
        awk -v keep='Use|Picked' -f "$source_dir/packaging/installed-readme.awk")
  expected=$(printf '%s\n' '## Use' 'see guide.md' '### Detail' 'kept' '### Picked' 'also' '#### Deeper' 'too')
  [ "$got" = "$expected" ] || { diff <(echo "$expected") <(echo "$got") >&2; return 1; }
}

# The README the build wrote for the install names no file of the source
# tree, and keeps the sections on the bot's use.
readme_installed() {
  local readme=$build_dir/packaging/README.md
  [ -s "$readme" ] || { echo "no $readme" >&2; return 1; }
  if grep -nE 'build[-a-z]*/|tools/|bench/|tests/|docs/|\.png' "$readme" >&2; then return 1; fi
  grep -qx "## Users' commands and their rights" "$readme" && grep -qx '## Configuration' "$readme" &&
    grep -qx '## Output' "$readme"
}

# Each unit, written as the package writes it, rated 3.0 or better.
unit_rating() {
  local name=$1 unit=$scratch/$1 rating
  sed -e 's#@TINTBEACON_BINDIR@#/usr/bin#g; s#@TINTBEACON_STATE_DIR@#/var/lib/tintbeacon#g' \
      -e 's#@TINTBEACON_CONFIG_DIR@#/etc/tintbeacon#g; s#@TINTBEACON_DOCDIR@#/usr/share/doc/tintbeacon#g' \
      "$source_dir/docs/$name.in" >"$unit"
  rating=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
             sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  echo "$name: exposure ${rating:-none}"
  [ -n "$rating" ] && awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }'
}

check "help-lines.awk shapes a help" help_shape
check "help-lines.awk reads the bot's Russian usage" help_russian_usage
for program in tintbeacon tintbeacon-world tintbeacon-avatar tintbeacon-citizens; do
  check "help-lines.awk keeps every word of $program --help" help_words_kept "$program"
done
check "installed-readme.awk keeps the listed sections" readme_sections
check "the installed README names only what is installed" readme_installed
if command -v systemd-analyze >/dev/null; then
  for unit in tintbeacon.service tintbeacon-world.service; do
    check "$unit is rated 3.0 or better" unit_rating "$unit"
  done
else
  echo "systemd-analyze is missing: the units' ratings are not checked" >&2
  skipped=2
fi
echo "$passes passed, $failures failed, $skipped skipped"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77

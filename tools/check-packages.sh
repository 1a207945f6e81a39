#!/usr/bin/env bash
# Checks the packages CPack made, as an operator meets them.
#   tools/check-packages.sh deb BUILD_DIR
# lintian (no error, no warning), an install with apt-get, the installed
# programs' --version, systemd-analyze verify on the installed units, the users,
# directory and citizens file the package makes (the world's user reads the
# file, tintbeacon-citizens keeps its owner, the world starts on it), the
# rotation rule as logrotate reads it, the units of a cmake --install under
# another prefix, and a removal that leaves /var/lib/tintbeacon and the
# citizens. Installs and removes the package: run as root
# (CI), with tools/install-deps.sh --package done.
#   tools/check-packages.sh zip BUILD_DIR
# The Windows zip unpacked: its files (no folder of their own), its texts in
# CR LF, its programs' --version under Wine (in a Wine prefix of its own under
# /tmp, removed afterwards), then README.txt followed as written, in that
# prefix (tools/follow-zip-readme.sh): the zip unpacked where it says, a world
# and the bot started with its commands and answers, and an avatar client's
# line in the bot's chat.txt. With tools/install-deps.sh --windows done.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?deb or zip}
build=${2:?the build directory}
programs=(tintbeacon tintbeacon-world tintbeacon-avatar tintbeacon-citizens)
version=$(sed -n 's/^project(tintbeacon VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
scratch=$(mktemp -d /tmp/tintbeacon-package.XXXXXX)

fail() {
  echo "check-packages.sh: $*" >&2
  exit 1
}

# Each program answers --version with its name and the project's version.
check_versions() {
  local run=("$@") program answer
  for program in "${programs[@]}"; do
    answer=$("${run[@]/PROGRAM/$program}" --version | tr -d '\r')
    [ "$answer" = "$program $version" ] || fail "$program --version said \"$answer\""
    echo "$answer"
  done
}

# The world's citizens file as the package makes it, and the world's unit
# naming it with no password anywhere. The tool is tried on a copy (the
# operator's own file is not touched): run by root, it keeps the file the
# world's user's, and the world, run as that user, starts on it.
check_citizens() {
  local file=/etc/tintbeacon/citizens unit=/usr/lib/systemd/system/tintbeacon-world.service
  getent passwd tintbeacon-world >/dev/null || fail "no user tintbeacon-world"
  [ "$(stat -c '%U:%G %a' "$file")" = "tintbeacon-world:tintbeacon-world 600" ] ||
    fail "$file is $(stat -c '%U:%G %a' "$file")"
  grep -q -- "--citizens /etc/tintbeacon/citizens" "$unit" || fail "the world's unit does not read $file"
  if grep -q -- "--citizen " "$unit"; then fail "the world's unit has a password on its command line"; fi
  local copy="$scratch/citizens/citizens"
  install -d -m 0755 "$scratch/citizens"
  chmod 0755 "$scratch"
  cp -p "$file" "$copy"
  printf 'check-packages\n' | /usr/bin/tintbeacon-citizens "$copy" set 1 --bot 2>/dev/null ||
    fail "tintbeacon-citizens could not set a citizen in a copy of $file"
  [ "$(stat -c '%U:%G %a' "$copy")" = "tintbeacon-world:tintbeacon-world 600" ] ||
    fail "tintbeacon-citizens left the file $(stat -c '%U:%G %a' "$copy")"
  local said
  said=$(runuser -u tintbeacon-world -- timeout 2 /usr/bin/tintbeacon-world --listen 127.0.0.1:0 \
           --citizens "$copy" 2>&1) || true
  grep -q "tintbeacon-world listening on 127.0.0.1:" <<<"$said" ||
    fail "the world, run as its user, did not start on the citizens file: $said"
}

check_deb() {
  local deb
  deb=$(realpath "$build/tintbeacon_${version}_amd64.deb")
  lintian --fail-on error,warning "$deb"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y "$deb"
  check_versions /usr/bin/PROGRAM
  local units=(/usr/lib/systemd/system/tintbeacon.service
               /usr/lib/systemd/system/tintbeacon-world.service)
  systemd-analyze verify "${units[@]}"
  getent passwd tintbeacon >/dev/null || fail "no user tintbeacon"
  [ "$(stat -c '%U:%G %a' /var/lib/tintbeacon)" = "tintbeacon:tintbeacon 750" ] ||
    fail "/var/lib/tintbeacon is $(stat -c '%U:%G %a' /var/lib/tintbeacon)"
  check_citizens
  # Read whole before it is searched: grep -q stops at the first match, and
  # logrotate still writing then dies of SIGPIPE, which pipefail would count.
  local rotation
  rotation=$(logrotate --debug /etc/logrotate.d/tintbeacon 2>&1) || fail "logrotate refused the rule: $rotation"
  grep -q 'rotating pattern: /var/lib/tintbeacon/chat.txt' <<<"$rotation" ||
    fail "logrotate does not read the rule: $rotation"
  # The same units installed elsewhere name that place.
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
  grep -qx "ExecStart=$scratch/prefix/bin/tintbeacon" "$scratch/prefix/lib/systemd/system/tintbeacon.service" ||
    fail "the unit under --prefix does not run the program installed there"
  systemd-analyze verify "$scratch"/prefix/lib/systemd/system/*.service
  apt-get remove -y tintbeacon
  [ ! -e /usr/bin/tintbeacon ] || fail "the removal left /usr/bin/tintbeacon"
  [ -d /var/lib/tintbeacon ] || fail "the removal took /var/lib/tintbeacon"
  [ -f /etc/tintbeacon/citizens ] || fail "the removal took /etc/tintbeacon/citizens"
  echo "check-packages.sh: the Debian package installs, runs, verifies and is removed cleanly"
}

check_zip() {
  local zip="$build/tintbeacon-${version}-windows-x86_64.zip" folder
  [ -f "$zip" ] || fail "no $zip"
  folder="$scratch/unpacked"
  mkdir "$folder"
  (cd "$folder" && cmake -E tar xf "$(realpath "$OLDPWD/$zip")")
  local listed text
  listed=$(cd "$folder" && find . | sort | tr '\n' ' ')
  [ "$listed" = ". ./README-full.txt ./README.txt ./tintbeacon-avatar.exe ./tintbeacon-citizens.exe ./tintbeacon-world.exe ./tintbeacon.exe " ] ||
    fail "the zip holds $listed"
  # Every line of the texts ends in CR LF; no text names a file the zip lacks.
  for text in README.txt README-full.txt; do
    [ "$(grep -c $'\r$' "$folder/$text")" = "$(wc -l <"$folder/$text")" ] ||
      fail "$text has lines without CR LF"
  done
  if grep -q 'README\.md' "$folder/README.txt"; then fail "README.txt names README.md, which the zip lacks"; fi
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$scratch/wine"
  mkdir "$WINEPREFIX"
  wineserver -p
  wine cmd /c exit 0 >/dev/null 2>&1 || true  # sets the prefix up
  check_versions wine "$folder/PROGRAM.exe"
  tools/follow-zip-readme.sh "$zip" "$folder/README.txt" "$scratch/follow"
  echo "check-packages.sh: the Windows zip unpacks, its programs run under Wine, and its README.txt works as written"
}

cleanup() {
  # A persistent wineserver would stay behind, spinning.
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
case "$kind" in
  deb) check_deb ;;
  zip) check_zip ;;
  *) fail "unknown kind $kind (deb or zip)" ;;
esac

#!/usr/bin/env bash
# Checks the packages CPack made, as an operator meets them.
#   tools/check-packages.sh deb BUILD_DIR
# lintian (no error, no warning), an install with apt-get, the installed
# programs' --version, systemd-analyze verify on the installed units, the users,
# directory and citizens file the package makes (the world's user reads the
# file, tintbeacon-citizens keeps its owner, the world starts on it), the
# rotation rule as logrotate reads it, each unit's exposure as
# systemd-analyze security rates it (3.0 at most), the world and the bot run
# as their units would run them, the installed README, service guide and
# manual pages, the units of a cmake --install under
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

# One setting of a unit, as its file gives it (the last one given).
unit_value() {
  sed -n "s/^$2=//p" "$1" | tail -n 1
}

# Each unit's overall exposure as systemd-analyze rates it, printed, and no
# worse than 3.0 (0 is a unit fully sandboxed, 10 one not at all).
check_exposure() {
  local unit rating
  for unit in "$@"; do
    rating=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
               sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
    [ -n "$rating" ] || fail "systemd-analyze security did not rate $unit"
    echo "$(basename "$unit"): exposure $rating"
    awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' ||
      fail "$(basename "$unit") is rated $rating, above 3.0: systemd-analyze security --offline=yes $unit"
  done
}

# Runs a unit's ExecStart= as the service manager would, as far as it can be
# without one: in a mount namespace of its own with the system read-only but
# for its ReadWritePaths=, a private /tmp and /var/tmp and no /home or /root,
# as its User= and Group= with no capability and no new privilege, in its
# WorkingDirectory= with its UMask=, standard input closed and an
# environment of nothing but the variables given after the unit. Before the
# sandbox is shut, each SOURCE=TARGET in BINDS is mounted over TARGET, so
# that a test's files stand in for the operator's without touching them.
# (The system call filter, the address families and the namespaces kept
# from it are systemd's alone: systemd-analyze checks that the unit asks for
# them.) It runs in the network namespace of the process $network, where
# the unit's own port is free whatever else this machine runs. Run it in
# the background: the job becomes the unit's program, whose
# process id $! then is, as MAINPID is to the service manager.
run_as_unit() {
  local unit=$1
  shift
  UNIT_USER=$(unit_value "$unit" User) UNIT_GROUP=$(unit_value "$unit" Group) \
  UNIT_DIR=$(unit_value "$unit" WorkingDirectory) UNIT_UMASK=$(unit_value "$unit" UMask) \
  UNIT_EXEC=$(unit_value "$unit" ExecStart) UNIT_WRITABLE=$(unit_value "$unit" ReadWritePaths) \
  UNIT_ENV="$*" \
    exec nsenter --net="/proc/$network/ns/net" unshare --mount --propagation private -- bash -c '
      set -e
      for bind in $BINDS; do
        mount --bind "${bind%%=*}" "${bind#*=}"
        mount -o remount,bind,ro "${bind#*=}"
      done
      mount -o remount,bind,ro /
      for path in $UNIT_WRITABLE; do
        mount --bind "$path" "$path"
        mount -o remount,bind,rw "$path"
      done
      for path in /tmp /var/tmp; do mount -t tmpfs -o mode=1777 tmpfs "$path"; done
      for path in /home /root; do [ ! -d "$path" ] || mount -t tmpfs -o ro,mode=0755 tmpfs "$path"; done
      cd "${UNIT_DIR:-/}"
      umask "${UNIT_UMASK:-0022}"
      exec setpriv --reuid "$UNIT_USER" --regid "${UNIT_GROUP:-$UNIT_USER}" --init-groups \
        --no-new-privs --inh-caps=-all --bounding-set=-all \
        env -i $UNIT_ENV $UNIT_EXEC' </dev/null
}

# The world as its unit runs it, on a test citizens file in place of the
# operator's (citizen 1, a bot, with a password of the test's), listening
# where the unit says; SIGHUP, as the unit's reload sends it, has it reread
# the file; the bot, as its unit runs it, in a working directory of the
# test's in place of /var/lib/tintbeacon, logs into it, tells the
# notification socket READY=1 and keeps the files it writes to its user.
check_units_run() {
  local world_unit=/usr/lib/systemd/system/tintbeacon-world.service
  local bot_unit=/usr/lib/systemd/system/tintbeacon.service
  local citizens="$scratch/citizens/citizens" state="$scratch/state" listen port network i
  listen=$(unit_value "$world_unit" ExecStart | sed -n 's/.*--listen \([0-9.:]*\).*/\1/p')
  port=${listen##*:}
  [ -n "$port" ] || fail "the world's unit names no --listen address"
  # A network of the check's own, with loopback up, held by a process that
  # waits in it.
  unshare --net sleep 600 &
  network=$!
  for i in $(seq 50); do
    [ "$(readlink "/proc/$network/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
  done
  nsenter --net="/proc/$network/ns/net" ip link set lo up
  BINDS="$citizens=/etc/tintbeacon/citizens" run_as_unit "$world_unit" \
    >"$scratch/world.out" 2>"$scratch/world.err" &
  local world=$!
  for i in $(seq 50); do
    grep -q "listening on $listen" "$scratch/world.out" 2>/dev/null && break
    kill -0 "$world" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on $listen" "$scratch/world.out" ||
    fail "the world, run as its unit, did not listen on $listen: $(cat "$scratch/world.out" "$scratch/world.err")"
  local world_pid=$world
  kill -HUP "$world_pid"
  for i in $(seq 50); do
    grep -q "citizens reread from /etc/tintbeacon/citizens" "$scratch/world.err" && break
    sleep 0.1
  done
  grep -q "citizens reread from /etc/tintbeacon/citizens" "$scratch/world.err" ||
    fail "the world, run as its unit, did not reread its citizens on SIGHUP: $(cat "$scratch/world.err")"

  # The bot's directory as the package makes it, answered as the dialogue
  # would have it, and a socket where the service manager's would be.
  install -d -o tintbeacon -g tintbeacon -m 0750 "$state"
  printf '127.0.0.1\n%s\n' "$port" >"$state/address.txt"
  printf 'welcome\n0N 0W\n' >"$state/home.txt"
  printf '1\ncheck-packages\nyes\n0.4\n' >"$state/account.txt"
  chown tintbeacon:tintbeacon "$state"/*.txt
  chmod 0600 "$state"/*.txt
  local notify
  notify=$(mktemp -d /run/tintbeacon-notify.XXXXXX)
  chmod 0755 "$notify"
  socat -u UNIX-RECV:"$notify/socket",mode=0666 OPEN:"$scratch/notified",creat,append &
  local listener=$!
  for i in $(seq 50); do [ -S "$notify/socket" ] && break; sleep 0.1; done
  BINDS="$state=/var/lib/tintbeacon" run_as_unit "$bot_unit" \
    NOTIFY_SOCKET="$notify/socket" WATCHDOG_USEC=60000000 \
    >"$scratch/bot.out" 2>"$scratch/bot.err" &
  local bot=$!
  # Ready, and its session written in its directory (which the bot would
  # only tell on standard error, and go on, were the directory read-only).
  local ready=no
  for i in $(seq 150); do
    if grep -q "READY=1" "$scratch/notified" 2>/dev/null && [ -f "$state/tintbeacon.session" ]; then
      ready=yes
      break
    fi
    kill -0 "$bot" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$bot" 2>/dev/null || true
  wait "$bot" || true
  kill "$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
  rm -rf "$notify"
  kill -TERM "$world_pid" 2>/dev/null || true
  wait "$world" || true
  kill "$network" 2>/dev/null || true
  wait "$network" 2>/dev/null || true
  [ "$ready" = yes ] ||
    fail "the bot, run as its unit, did not say READY=1 and write its session: $(cat "$scratch/bot.out" "$scratch/bot.err" "$scratch/world.err")"
  [ -f "$state/chat.txt" ] || fail "the bot, run as its unit, wrote no chat.txt"
  local file
  for file in "$state"/*; do
    [ "$(stat -c %U "$file")" = tintbeacon ] || fail "the bot left $file owned by $(stat -c %U "$file")"
    [ $(( 8#$(stat -c %a "$file") & 8#077 )) -eq 0 ] ||
      fail "the bot left $file with mode $(stat -c %a "$file")"
  done
  echo "the world and the bot run as their units would: listening on $listen, reread on SIGHUP, READY=1, its files written"
}

# The installed documents as an operator reads them: the README names no
# file of the source tree (none is installed), the service guide has no
# command that changes into a directory before sudo (the operator could not
# enter the bot's directory, 0750), and each manual page, written from its
# program's --help, renders and names every option the program's --help does.
check_documents() {
  local doc=/usr/share/doc/tintbeacon stale
  stale=$(grep -nE 'build[-a-z]*/|tools/|bench/|tests/|docs/|\.png' "$doc/README.md" || true)
  [ -z "$stale" ] || fail "the installed README names files that are not installed: $stale"
  local name
  for name in running-as-a-service.md world-protocol.md; do
    grep -q "$name" "$doc/README.md" || fail "the installed README does not point at $name"
    [ -f "$doc/$name" ] || fail "no $doc/$name"
  done
  stale=$(grep -nE '^ {4}.*\bcd [^&]*&& *sudo' "$doc/running-as-a-service.md" || true)
  [ -z "$stale" ] || fail "the service guide changes directory before sudo: $stale"
  local program page option rendered
  for program in "${programs[@]}"; do
    page=/usr/share/man/man1/$program.1.gz
    [ -f "$page" ] || fail "no manual page $page"
    # The page's source, where roff writes an option as --name in the
    # synopsis and \-\-name elsewhere (lintian has man render every page).
    rendered=$(zcat "$page")
    grep -qF "$program $version" <<<"$rendered" || fail "$page does not name version $version"
    for option in $("/usr/bin/$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
      grep -qF -e "$option" -e "${option//-/\\-}" <<<"$rendered" || fail "$page does not name $option"
    done
  done
  zgrep -q '^\.SH ENVIRONMENT' /usr/share/man/man1/tintbeacon.1.gz &&
    zgrep -q NOTIFY_SOCKET /usr/share/man/man1/tintbeacon.1.gz ||
    fail "the bot's manual page does not tell its environment"
  echo "the installed README, the service guide and the manual pages name only what is installed"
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
  check_exposure "${units[@]}"
  getent passwd tintbeacon >/dev/null || fail "no user tintbeacon"
  [ "$(stat -c '%U:%G %a' /var/lib/tintbeacon)" = "tintbeacon:tintbeacon 750" ] ||
    fail "/var/lib/tintbeacon is $(stat -c '%U:%G %a' /var/lib/tintbeacon)"
  check_citizens
  check_units_run
  check_documents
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

#!/usr/bin/env bash
# The local demo: builds the three programs, starts a world on 127.0.0.1:6670
# (TINTBEACON_DEMO_PORT sets another port) with its live map on a free port
# (TINTBEACON_DEMO_MAP_PORT sets one), a small simulated crowd and the
# bot in ./demo (its configuration written beforehand, so nothing is asked),
# and shows the bot's console. Citizen 2 is kept free for the person who joins.
# Ctrl-C stops everything; chat.txt, the users' settings, the logs and the
# crowd's report stay in ./demo. One demo runs per clone: a second one started
# beside it stops before it builds anything or touches ./demo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The lock is this script itself, a file the demo never rewrites, held for as
# long as the script or a program it started runs (they inherit it).
exec 9<"$root/tools/demo.sh"
if ! flock --nonblock 9; then
  echo "A demo of this clone already runs (it holds the lock on tools/demo.sh); stop it with" >&2
  echo "Ctrl-C in its terminal first. Nothing was built and $root/demo was not touched." >&2
  exit 1
fi
port="${TINTBEACON_DEMO_PORT:-6670}"
map_port="${TINTBEACON_DEMO_MAP_PORT:-0}"  # the live map's port; 0 picks a free one
build="$root/build"
guest_citizen=2
guest_password=join

echo "Building the bot, the world server and the avatar client (the first time takes a minute or two)..."
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target tintbeacon tintbeacon-world tintbeacon-avatar tintbeacon-citizens >/dev/null

demo="$root/demo"
mkdir -p "$demo"
cd "$demo"
printf '127.0.0.1\n%s\n' "$port" >address.txt
[ -f home.txt ] || printf 'welcome\n0N 0W\n' >home.txt
# The account holds the bot's password: its owner's alone, as the bot keeps it.
[ -f account.txt ] || (umask 077 && printf '1\ndemo\nyes\n0.4\n' >account.txt)

world_pid="" crowd_pid="" bot_pid=""
# Stops a process and waits for it to end (at most about five seconds, then
# it is killed).
stop() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_all() {
  trap "" INT TERM  # a second Ctrl-C must not cut the clean-up short
  # The crowd first, so that it reports while the world still runs.
  stop "$crowd_pid"
  stop "$bot_pid"
  stop "$world_pid"
  [ -n "$world_pid" ] || return 0
  echo
  if [ -n "$crowd_pid" ] && [ -s crowd-report.txt ]; then
    echo "The crowd's report ($demo/crowd-report.txt):"
    sed 's/^/    /' crowd-report.txt
  fi
  echo "Stopped. The bot's log is $demo/chat.txt, users' settings $demo/personal_chat_settings.txt,"
  echo "the world's log $demo/world.log and the crowd's $demo/crowd.log."
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The world's citizens, as an operator keeps them: their verifiers in a file
# of the world's alone, made with tintbeacon-citizens (each password read
# from standard input, never from a command line). The passwords the demo's
# avatars log in with are in files only you can read.
umask 077
rm -f citizens
set_citizen() {
  printf '%s\n' "$2" | "$build/tintbeacon-citizens" citizens set "$1" ${3:+"$3"} 2>/dev/null ||
    { echo "The demo's citizens file could not be written: $demo/citizens" >&2; exit 1; }
}
set_citizen 1 demo --bot
set_citizen "$guest_citizen" "$guest_password"
for c in $(seq 100 104); do set_citizen "$c" crowd; done
printf '%s\n' "$guest_password" >guest-password.txt
printf 'crowd\n' >crowd-password.txt
umask 022
# Each program runs in a session of its own, so that Ctrl-C reaches only this
# script, which stops them in order.
# Fresh files for the ready line and the report: nothing of an earlier run
# can be read as this one's.
rm -f world.ready crowd-report.txt
setsid "$build/tintbeacon-world" --listen "127.0.0.1:$port" --http "127.0.0.1:$map_port" \
  --citizens citizens --exempt 127.0.0.1 >world.ready 2>world.log &
world_pid=$!
ready=""
for _ in $(seq 100); do
  ready="$(grep -m1 '^tintbeacon-world map on ' world.ready 2>/dev/null || true)"
  [ -n "$ready" ] && break
  kill -0 "$world_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ] || ! kill -0 "$world_pid" 2>/dev/null; then
  echo "The world server did not start on 127.0.0.1:$port (another port: TINTBEACON_DEMO_PORT=6671 $0):" >&2
  cat world.log >&2
  stop "$world_pid"
  world_pid=""
  exit 1
fi

map_url="${ready#tintbeacon-world map on }"

setsid "$build/tintbeacon-avatar" --crowd 24 --server "$port" --rate 1 --moves 0.5 \
  --seconds 86400 --commanders 5 --citizen-base 100 --password-file crowd-password.txt \
  >crowd-report.txt 2>crowd.log &
crowd_pid=$!

cat <<TEXT
A world runs on 127.0.0.1:$port with 24 simulated avatars; the bot's console follows.
Join it yourself from another terminal, as citizen $guest_citizen (kept free for you; the bot's
commands !help, !color and !global answer citizens only):

    $build/tintbeacon-avatar --server $port --citizen $guest_citizen --password-file $demo/guest-password.txt --name You --at "60N 60W"

Watch the relay on the live map in a browser: $map_url

Lines you type are said; /help lists the client's commands, /who who hears you.
Try "!help", then "!color DeepPink": avatars more than 20000 units (20 in the
coordinates) away from you get your lines from the bot in that color.
Ctrl-C stops everything.

TEXT
setsid "$build/tintbeacon" </dev/null &
bot_pid=$!
wait "$bot_pid"

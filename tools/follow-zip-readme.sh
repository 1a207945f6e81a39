#!/usr/bin/env bash
# Follows the Windows zip's README.txt as an operator would, under Wine: the
# zip is put in the user's Downloads folder, then every command of the
# sections "Installing" and "Trying it on your own computer" is run as
# written there, with the answers written there typed on its standard input.
#   tools/follow-zip-readme.sh ZIP README.txt SCRATCH_DIR
# Run by tools/check-packages.sh zip, with WINEPREFIX (a fresh prefix) and
# its wineserver already set up; Wine's C: is then $WINEPREFIX/drive_c.
#
# In README.txt, a command is a line indented by 4 spaces that begins with a
# prompt, a folder and ">" ("    C:\Tintbeacon>tintbeacon.exe"): it is run in
# that folder, from a batch file, as cmd runs a typed line. A line that
# begins with "> " is an answer typed to the command above it. The other
# lines are what the programs show: the bot must print just those shown for
# it, up to its entry; the avatar client those shown for it (but for "...",
# which stands for more), among others. How each program is run:
# - tar (which Windows has and Wine has not) unpacks on this side, with
#   cmake -E tar, into the folder the line names, %VARIABLES% expanded by cmd;
# - the world runs in the background, until it says it listens (as shown);
# - the bot runs in the background, its answers typed, until it says that it
#   stands in the world ("Успешно.");
# - the avatar client runs to its end (its last answer is /quit), its
#   answers typed a second apart; the bot's chat.txt must then have the first
#   line it said;
# - any other command must end with status 0.
set -euo pipefail
zip=$(realpath "${1:?the zip}")
readme=${2:?README.txt}
work=${3:?a scratch folder}
: "${WINEPREFIX:?a Wine prefix}"
mkdir -p "$work"

fail() {
  echo "follow-zip-readme.sh: $*" >&2
  exit 1
}

# The programs' output when redirected is Windows-1251 (no locale variable
# says otherwise under Wine); as UTF-8 when it is already.
as_utf8() {
  if iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; then
    tr -d '\r' <"$1"
  else
    iconv -f WINDOWS-1251 -t UTF-8 "$1" | tr -d '\r'
  fi
}

# Waits up to $3 seconds for file $1 (decoded) to hold the line $2.
wait_for_line() {
  local i
  for ((i = 0; i < $3 * 4; i++)); do
    if as_utf8 "$1" | grep -qxF -- "$2"; then return 0; fi
    sleep 0.25
  done
  return 1
}

# The steps: "COMMAND<TAB>FOLDER<TAB>COMMAND LINE", each followed by its
# "ANSWER<TAB>TEXT" and "SHOWN<TAB>TEXT" lines.
steps="$work/steps"
sed 's/^\xEF\xBB\xBF//; s/\r$//' "$readme" | awk '
  { lines[NR] = $0 }
  END {
    for (i = 1; i <= NR; i++) {
      # A heading is a line over a line of dashes.
      if (lines[i + 1] ~ /^-+$/ && lines[i] != "") {
        inside = (lines[i] == "Installing" || lines[i] == "Trying it on your own computer")
        continue
      }
      if (!inside) continue
      line = lines[i]
      if (match(line, /^    [A-Za-z]:\\[^>]*>/)) {
        command = 1
        print "COMMAND\t" substr(line, 5, RLENGTH - 5) "\t" substr(line, RLENGTH + 1)
      } else if (line ~ /^> /) {
        print "ANSWER\t" substr(line, 3)
      } else if (command && line ~ /^    [^ ]/) {
        print "SHOWN\t" substr(line, 5)
      } else {
        command = 0
      }
    }
  }' >"$steps"
grep -q $'^COMMAND\t.*\ttar ' "$steps" || fail "README.txt has no tar command to unpack the zip"
grep -q $'^COMMAND\t.*tintbeacon-world.exe' "$steps" || fail "README.txt starts no world"
grep -q $'^COMMAND\t.*tintbeacon.exe' "$steps" || fail "README.txt starts no bot"
grep -q $'^COMMAND\t.*tintbeacon-avatar.exe' "$steps" || fail "README.txt starts no avatar client"

# The operator has downloaded the zip.
downloads=$(winepath -u "$(wine cmd /c echo %USERPROFILE%\\Downloads 2>/dev/null | tr -d '\r')")
mkdir -p "$downloads"
cp "$zip" "$downloads/"

feeders=()
stop_feeders() {
  local pid
  for pid in "${feeders[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_feeders EXIT

# What README.txt shows step $1 printing (but for "..." lines, which stand
# for more) is in what it printed on standard output, the file $2.
check_shown() {
  local shown
  while IFS= read -r shown; do
    [ "$shown" != ... ] || continue
    as_utf8 "$2" | grep -qxF -- "$shown" ||
      fail "README.txt shows \"$shown\", which was not printed: $(as_utf8 "$2")"
  done < <(awk -v n="$1" -F'\t' '$1 == "COMMAND" { k++ } k == n && $1 == "SHOWN" { print $2 }' "$steps")
}

# Runs step $1 (folder $2, command line $3, answers in the file $4).
run_step() {
  local n=$1 folder=$2 command=$3 answers=$4 program out="$work/step$1.out" err="$work/step$1.err"
  echo "follow-zip-readme.sh: $folder>$command"
  program=${command%% *}
  program=${program##*\\}
  program=${program,,}
  if [ "$program" = tar ]; then
    # tar -xf "ZIP" -C FOLDER
    [[ $command =~ ^tar\ -xf\ \"([^\"]+)\"\ -C\ ([^ ]+)$ ]] || fail "cannot follow: $command"
    local from to
    from=$(wine cmd /c echo "${BASH_REMATCH[1]}" 2>/dev/null | tr -d '\r')
    to=$(winepath -u "${BASH_REMATCH[2]}")
    [ -f "$(winepath -u "$from")" ] || fail "$from: no such zip"
    [ -d "$to" ] || fail "${BASH_REMATCH[2]}: no such folder to unpack into"
    (cd "$to" && cmake -E tar xf "$(winepath -u "$from")")
    return
  fi
  local batch="$work/step$n.bat" here
  printf '@%s\r\n' "$command" >"$batch"
  here=$(winepath -u "$folder")
  [ -d "$here" ] || fail "$folder: no such folder"
  # Answers typed as at a console, each a line ending in CR LF.
  local typed="$work/step$n.in"
  mkfifo "$typed"
  : >"$out"
  : >"$err"
  case "$program" in
    tintbeacon-world.exe | tintbeacon.exe)
      (cd "$here" && exec wine cmd /c "$(winepath -w "$batch")" <"$typed" >"$out" 2>"$err") &
      { while IFS= read -r answer; do printf '%s\r\n' "$answer"; sleep 0.5; done <"$answers"
        exec sleep 600; } >"$typed" &
      feeders+=($!)
      if [ "$program" = tintbeacon-world.exe ]; then
        local i
        for ((i = 0; i < 120; i++)); do
          grep -q "listening on" "$out" && break
          sleep 0.25
        done
        grep -q "listening on" "$out" || fail "the world did not start: $(cat "$err")"
        check_shown "$n" "$out"
      else
        bot_out=$out bot_folder=$here
        wait_for_line "$out" "Успешно." 60 ||
          fail "the bot did not enter the world; it printed: $(as_utf8 "$out"); and on standard error: $(as_utf8 "$err")"
        # Up to its entry, the bot printed just what README.txt shows.
        local printed expected
        printed=$(as_utf8 "$out" | sed '/^Успешно\.$/q')
        expected=$(awk -v n="$n" -F'\t' '$1 == "COMMAND" { k++ } k == n && $1 == "SHOWN" { print $2 }' "$steps")
        [ "$printed" = "$expected" ] ||
          fail "the bot printed, up to its entry, what README.txt does not show:"$'\n'"$(diff <(echo "$expected") <(echo "$printed"))"
      fi
      ;;
    *)
      { while IFS= read -r answer; do printf '%s\r\n' "$answer"; sleep 1; done <"$answers"; } >"$typed" &
      (cd "$here" && timeout 60 wine cmd /c "$(winepath -w "$batch")" <"$typed" >"$out" 2>"$err") ||
        fail "\"$command\" ended with status $?: $(as_utf8 "$out") $(as_utf8 "$err")"
      if [ "$program" = tintbeacon-avatar.exe ]; then check_shown "$n" "$out"; fi
      ;;
  esac
  rm -f "$typed"
}

bot_out="" bot_folder=""
n=0
said=""
while IFS=$'\t' read -r -u 3 kind folder command; do
  [ "$kind" = COMMAND ] || continue
  n=$((n + 1))
  awk -v n="$n" -F'\t' '$1 == "COMMAND" { k++ } k == n && $1 == "ANSWER" { print $2 }' "$steps" \
    >"$work/step$n.answers"
  run_step "$n" "$folder" "$command" "$work/step$n.answers"
  case "$command" in
    *tintbeacon-avatar.exe*) said=$(grep -v '^[/!]' "$work/step$n.answers" | head -1) ;;
  esac
done 3< <(grep $'^COMMAND\t' "$steps")

[ -n "$bot_out" ] || fail "no bot was started"
[ -n "$said" ] || fail "the avatar client said nothing"
# The bot heard what the avatar client said, and logged it.
for ((i = 0; i < 40; i++)); do
  as_utf8 "$bot_folder/chat.txt" | grep -qF -- "$said" && break
  sleep 0.25
done
as_utf8 "$bot_folder/chat.txt" | grep -qF -- "$said" ||
  fail "the bot's chat.txt lacks \"$said\": $(as_utf8 "$bot_folder/chat.txt")"
echo "follow-zip-readme.sh: README.txt's commands unpack the zip, start a world and the bot, and the bot logs what an avatar says"

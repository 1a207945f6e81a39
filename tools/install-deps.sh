#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing
# (as root directly, otherwise through sudo), and the Russian locale
# ru_RU.CP1251.
#   tools/install-deps.sh [--fuzz] [--browser] [--windows] [--package] [--format]
# --fuzz adds clang and its runtime libraries (libFuzzer, the sanitizers),
# which only tools/fuzz.sh needs.
# --browser adds what the live map's browser test needs: Debian's chromium,
# and Node.js with npm unless a node is already installed.
# --windows adds the Windows cross build: Debian's MinGW-w64 (posix-thread
# compilers), GoogleTest's source to build with them, and Wine to run what
# is built.
# --package adds what making and checking the Debian package needs: dpkg-dev
# and file (the package's library dependencies), lintian, systemd (its
# systemd-analyze checks the units), logrotate (to read the rotation rule),
# help2man (the manual pages), socat (a stand-in for the service
# manager's notification socket) and iproute2 (loopback in a network of the
# check's own).
# --format adds clang-format, whose git clang-format tools/check-format.sh runs.
set -euo pipefail
packages=(g++ cmake make locales libgcrypt20-dev libreadline-dev libgtest-dev libgmock-dev libmicrohttpd-dev libsystemd-dev)
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --browser)
      packages+=(chromium)
      command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
      ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev googletest wine wine64) ;;
    --package) packages+=(dpkg-dev file lintian systemd logrotate help2man socat iproute2) ;;
    --format) packages+=(clang-format) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The Russian locale the bot sets at start (Windows-1251, as on Windows), so
# that the test of numbers read under it runs rather than being skipped.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.cp1251'; then
  "${as_root[@]}" localedef -i ru_RU -f CP1251 ru_RU.CP1251
fi

#!/usr/bin/env bash
# Runs one Windows test program under Wine, headless, in the Wine prefix of the build folder:
#   wine_run.sh WINE64 PREFIX PROGRAM [ARGUMENTS...]
# The first call creates the prefix (under a lock, so tests started together wait for it). When Wine is
# missing or cannot start, the test is skipped (exit code 77) with one line saying why: never a pass.
set -uo pipefail

wine=$1
prefix=$2
shift 2

skip() {
    echo "SKIPPED: Wine cannot start here, so the Windows tests did not run: $1"
    exit 77
}

[ -n "$wine" ] && [ -x "$wine" ] || skip "no wine64 was found (scripts/setup installs it)"

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko prompts; console programs need no display.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
# File names reach Wine as UTF-8, whatever locale the caller runs in.
export LC_ALL=C.UTF-8

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
# Wine writes the prefix's registry files only when its server ends, so a marker of our own says the
# prefix is complete.
if [ ! -f "$prefix/.complete" ]; then
    started=$SECONDS
    rm -rf "$prefix"
    "$wine" wineboot --init >"$prefix.log" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
        rm -rf "$prefix"
        skip "creating the Wine prefix failed (exit code $status): $(tail -n 3 "$prefix.log" | tr '\n' ' ')"
    fi
    touch "$prefix/.complete"
    echo "Created the Wine prefix $prefix in $((SECONDS - started)) s."
fi
flock -u 9

# Wine's server and its helper processes outlive the program by a few seconds. Started here, away from
# the test's output, they do not hold CTest's pipe open after the program has ended.
"$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

exec "$wine" "$@"

#!/usr/bin/env bash
# Second half of installed_program_test.sh, run from the scratch folder:
#   run_installed.sh SCRATCH VERSION RULES_VERSION [SOURCE_DIR]
# With SOURCE_DIR (inside a private mount namespace) that folder is first covered by an empty, read-only
# one, so any read from the source tree fails.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$1
version=$2
rules_version=$3
source_dir=${4:-}

if [ -n "$source_dir" ]; then
    mount -t tmpfs -o ro,size=4k qb-hidden "$source_dir"
    [ -z "$(ls -A "$source_dir")" ] || fail "the source tree is still visible"
    echo "== source tree hidden: $source_dir"
fi

root=$scratch/root
cli=$root/usr/bin/quillbrook-cli
home=$scratch/home
# Everything the programs keep per user goes into the scratch home.
unset APPDATA LOCALAPPDATA DBUS_SESSION_BUS_ADDRESS
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
# Should anything try the network after all, it fails at once instead of leaving this machine.
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
cd "$scratch"

echo "== rules"
rules=$("$cli" rules --json) || fail "quillbrook-cli rules failed"
grep -q '"source": "built-in"' <<<"$rules" || fail "the built-in rules were not found: $rules"
grep -q "\"rules_version\": $rules_version," <<<"$rules" || fail "unexpected rules: $rules"

echo "== backups"
backup=$(find "$home/Apple/MobileSync/Backup" -mindepth 1 -maxdepth 1 -type d)
"$cli" backups --quiet | grep -qF "$backup" || fail "quillbrook-cli backups did not list $backup"

echo "== conversations"
list=$("$cli" conversations "$backup" --quiet) || fail "quillbrook-cli conversations failed"
# The conversation with the most available attachments and none to review (columns counted from the
# end, since titles hold spaces).
chat=$(awk 'NR > 1 && $(NF-1) == 0 && $(NF-2) > best { best = $(NF-2); id = $1 } END { print id }' <<<"$list")
[ -n "$chat" ] || fail "no conversation with attachments in: $list"

echo "== export of chat $chat"
folder=$("$cli" export "$backup" --chat "$chat" --out "$scratch/exports" --format all --package --quiet) ||
    fail "quillbrook-cli export failed"
[ -d "$folder" ] || fail "export printed no folder: $folder"
for file in conversation.pdf conversation.html conversation.csv compatibility_report.json Attachment_Index.csv; do
    [ -s "$folder/$file" ] || fail "the export has no $file"
done
[ "$(head -c 5 "$folder/conversation.pdf")" = "%PDF-" ] || fail "conversation.pdf is not a PDF"
grep -q '"rules_source": "built-in"' "$folder/compatibility_report.json" ||
    fail "the export did not use the package's rules"
attachments=("$folder"/Attachments/*)
[ ${#attachments[@]} -gt 0 ] || fail "the evidence package holds no attachments"

echo "== verify"
"$cli" verify "$folder" --quiet >"$scratch/verify.txt" || fail "verification of a fresh export failed: $(cat "$scratch/verify.txt")"
printf 'changed' >>"${attachments[0]}"
status=0
"$cli" verify "$folder" --quiet >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "verification of a changed package ended with $status, not 1"

echo "== desktop program"
# Starts the installed program on a virtual screen, waits for its window, lets it run its start-up
# work (device check, backup scan) for a few seconds, then checks that it is still running.
# shellcheck disable=SC2016 # the inner script gets its values as arguments
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    QT_QPA_PLATFORM=xcb "$1" >"$2" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        xwininfo -root -tree 2>/dev/null | grep -qF "\"Quillbrook $3\"" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    xwininfo -root -tree | grep -qF "\"Quillbrook $3\"" || { echo "no Quillbrook window appeared" >&2; exit 1; }
    sleep 3
    kill -0 "$pid" 2>/dev/null || { echo "quillbrook ended on its own" >&2; exit 1; }
    kill "$pid"
    wait "$pid" || true
' gui "$root/usr/bin/quillbrook" "$scratch/gui.log" "$version" || fail "desktop program: $(cat "$scratch/gui.log")"
echo "PASS"

#!/usr/bin/env bash
# Installs the Debian package into a scratch root (dpkg -x) and checks the installed program:
#   installed_program_test.sh DEB_DIR SAMPLE_BACKUP_MAKER SOURCE_DIR
# - the package holds the programs, every data file of assets/, the desktop entry, AppStream file, icon,
#   copyright and a manual page for quillbrook-cli and each of its commands;
# - no file of the package names this source tree;
# - with the source tree hidden behind an empty folder (a private mount namespace, also without network),
#   the installed quillbrook-cli lists the sample backup, exports a conversation in every format with
#   its evidence package using the package's own rules, and verifies the package (and notices a change);
#   the installed quillbrook starts under Xvfb, shows its window and keeps running for a few seconds.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 3 ] || fail "usage: $0 DEB_DIR SAMPLE_BACKUP_MAKER SOURCE_DIR"
deb_dir=$1
maker=$2
source_dir=$(cd "$3" && pwd -P)
here=$(cd "$(dirname "$0")" && pwd -P)

shopt -s nullglob
debs=("$deb_dir"/quillbrook_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected exactly one quillbrook_*.deb in $deb_dir (run scripts/package)"
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qb-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
case "$scratch/" in "$source_dir"/*) fail "the scratch folder must lie outside the source tree" ;; esac
root=$scratch/root
dpkg -x "$deb" "$root"

echo "== layout"
for file in usr/bin/quillbrook usr/bin/quillbrook-cli usr/share/doc/quillbrook/copyright \
    usr/share/doc/quillbrook/changelog.gz usr/share/man/man1/quillbrook.1.gz \
    usr/share/man/man1/quillbrook-cli.1.gz; do
    [ -s "$root/$file" ] || fail "the package has no $file"
done
for pattern in "usr/share/applications/*.desktop" "usr/share/metainfo/*.metainfo.xml" \
    "usr/share/icons/hicolor/*/apps/*"; do
    # shellcheck disable=SC2206 # the pattern is meant to expand
    matches=("$root"/$pattern)
    [ ${#matches[@]} -eq 1 ] || fail "expected one $pattern, found ${#matches[@]}"
done
# Every shipped data file, byte for byte.
assets=0
while IFS= read -r -d '' file; do
    relative=${file#"$source_dir"/}
    cmp -s "$file" "$root/usr/share/quillbrook/$relative" || fail "the package's $relative differs or is missing"
    assets=$((assets + 1))
done < <(find "$source_dir/assets" -type f -print0)
[ "$assets" -gt 0 ] || fail "no data files found in $source_dir/assets"
# A manual page for each command the installed quillbrook-cli offers.
commands=$("$root/usr/bin/quillbrook-cli" --help | sed -n 's/^  quillbrook-cli \([a-z-]*\).*/\1/p')
[ -n "$commands" ] || fail "quillbrook-cli --help lists no commands"
for command in $commands; do
    [ -s "$root/usr/share/man/man1/quillbrook-cli-$command.1.gz" ] || fail "no manual page for '$command'"
done

echo "== no path of the build machine"
if grep -rlF -- "$source_dir" "$root"; then
    fail "the files above name the source tree $source_dir"
fi

echo "== sample backup"
home=$scratch/home
"$maker" "$home/Apple/MobileSync/Backup" >/dev/null
rules_version=$(sed -n 's/^  "rules_version": \([0-9]*\),$/\1/p' "$source_dir/assets/ios_rules.json")
[ -n "$rules_version" ] || fail "no rules_version in assets/ios_rules.json"

# The rest runs from a copy outside the source tree, which is then hidden. A private mount namespace
# needs either user namespaces or root; without both, the runs go ahead with the tree in place (the
# package names no path of it, as checked above) and say so.
cp "$here/run_installed.sh" "$scratch/"
runner=("$scratch/run_installed.sh" "$scratch" "$version" "$rules_version")
for namespace in "unshare --user --map-root-user --mount --net" "unshare --mount --net"; do
    if $namespace true 2>/dev/null; then
        exec $namespace bash "${runner[@]}" "$source_dir"
    fi
done
echo "NOTE: no private mount namespace here; running with the source tree in place" >&2
exec bash "${runner[@]}" ""

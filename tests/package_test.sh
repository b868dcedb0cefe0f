#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a Debian package, then checks both: the
# programs, compressed manual pages, documents and example stream file are in place and run a session
# over loopback; lintian finds no error or warning; the changelog names the package's version; a
# hardened build (VARN_HARDENING) gave hardened programs; the package depends on the package of every
# shared library the programs load; and apt accepts it for installation, whether or not a varn-plugin
# is installed already. Only the programs of this build are run, never installed ones.
# Usage: tests/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# cpack's dependency list needs dpkg-shlibdeps and file.
"$source_dir/scripts/deps" dpkg-dev file lintian

programs=(varn_plugin varn_sim channel_reader)
files=(share/doc/varn-plugin/streams share/doc/varn-plugin/README.md share/doc/varn-plugin/copyright
       share/doc/varn-plugin/changelog.Debian.gz share/lintian/overrides/varn-plugin)

# Each installed program answers --help: varn_plugin with its option groups and status 1. Each manual
# page is the source's page compressed.
check_tree() {
    local prefix=$1 file program status
    for file in "${files[@]}"; do [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"; done
    for program in "${programs[@]}"; do
        [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is missing"
        file=$prefix/share/man/man1/$program.1.gz
        [ -f "$file" ] || fail "$file is missing"
        gzip -dc "$file" | cmp -s - "$source_dir/man/$program.1" || fail "$file is not man/$program.1"
    done
    status=0; "$prefix/bin/varn_plugin" --help 2>"$work/help" || status=$?
    [ "$status" -eq 1 ] || fail "varn_plugin --help exited with $status"
    grep -q '^Streams:$' "$work/help" || fail "varn_plugin --help printed no Streams group"
    "$prefix/bin/varn_sim" --help 2>/dev/null || fail "varn_sim --help failed"
    "$prefix/bin/channel_reader" --help >/dev/null || fail "channel_reader --help failed"
    run_session "$prefix"
}

# The installed plugin, with the installed example stream file, takes two records from the installed
# varn_sim and hands them to the installed channel_reader; the end of data ends it with status 0.
run_session() {
    local prefix=$1 port="" sim i status
    "$prefix/bin/varn_sim" --port 0 --records 2 --stream XX.PKG..HHZ:100:MSEED >"$work/port" 2>/dev/null &
    sim=$!
    for i in $(seq 100); do port=$(head -n1 "$work/port"); [ -n "$port" ] && break; sleep 0.1; done
    [ -n "$port" ] || { kill $sim; fail "varn_sim printed no port"; }
    status=0
    timeout 60 "$prefix/bin/varn_plugin" -I "127.0.0.1:$port" -f "$prefix/share/doc/varn-plugin/streams" \
        -A XX.PKG..HHZ --begin '2024-01-01 00:00:00' -j "$work/journal" 63>&1 2>"$work/errors" |
        "$prefix/bin/channel_reader" --summary >"$work/summary" || status=$?
    kill $sim; wait $sim || true
    [ "$status" -eq 0 ] || fail "the session ended with status $status: $(cat "$work/errors")"
    grep -Eq '^XX\.PKG +- +2 +0 +2$' "$work/summary" || fail "channel_reader saw: $(cat "$work/summary")"
    grep -q '^XX\.PKG\.\.HHZ 2024-01-01T' "$work/journal" || fail "journal: $(cat "$work/journal")"
    rm -f "$work/journal"
}

# Position-independent, read-only relocations bound at start, stack protector and fortified calls.
check_hardened() {
    local program=$1
    readelf -hW "$program" | grep -Eq 'Type: +DYN ' || fail "$program is no position-independent executable"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
    readelf -dW "$program" | grep -Eq '\(FLAGS\) +BIND_NOW' || fail "$program binds symbols lazily"
    readelf --dyn-syms -W "$program" >"$work/symbols"
    grep -q ' __stack_chk_fail' "$work/symbols" || fail "$program has no stack protector"
    grep -Eq ' __[a-z]+_chk' "$work/symbols" || fail "$program calls no fortified function"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null 2>&1) ||
    fail "cpack failed"
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "cpack made ${#debs[@]} packages"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = varn-plugin ] || fail "the package is not named varn-plugin"
dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr"

lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
    { cat "$work/lintian" >&2; fail "lintian reported errors or warnings"; }

version=$(dpkg-deb -f "$deb" Version)
newest=$(gzip -dc "$work/root/usr/share/doc/varn-plugin/changelog.Debian.gz" | head -n1)
[[ $newest == "varn-plugin ($version) "* ]] || fail "the changelog's newest entry is not for $version: $newest"

hardening="not a hardened build"
if grep -qx 'VARN_HARDENING:BOOL=ON' "$build/CMakeCache.txt"; then
    for program in "${programs[@]}"; do check_hardened "$work/root/usr/bin/$program"; done
    hardening="hardened"
fi

# dpkg knows a library by the path its package installed, which on a merged /usr may differ from
# the one the loader found.
owner() {
    local path
    for path in "$1" "$(readlink -f "$1")" "${1#/usr}" "/usr${1#/usr}"; do
        dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1 && return 0
    done
    return 1
}
depends=$(dpkg-deb -f "$deb" Depends)
declared=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for lib in $(ldd "$work"/root/usr/bin/* | awk '$3 ~ /^\// {print $3}' | sort -u); do
    package=$(owner "$lib") || fail "no Debian package owns $lib"
    [ -n "$package" ] || fail "no Debian package owns $lib"
    grep -qxF "$package" <<<"$declared" || fail "Depends lacks $package, which holds $lib"
done

# --reinstall: with this version installed already, apt would otherwise have nothing to do.
apt-get install --simulate --reinstall --no-install-recommends "$deb" >"$work/apt" 2>&1 ||
    { cat "$work/apt" >&2; fail "apt-get refused the package"; }
grep -q '^Inst varn-plugin ' "$work/apt" || { cat "$work/apt" >&2; fail "apt-get would not install it"; }
echo "package $(basename "$deb") passed: installed tree, unpacked tree, lintian, $hardening,"
echo "Depends ($depends), apt-get"

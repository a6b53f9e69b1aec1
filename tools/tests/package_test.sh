#!/bin/sh
# Installs the build into a fresh prefix and builds the Debian package, then
# checks that both hold the programs, the tool, the manual pages, the
# documents and the samples, that the installed programs run on the
# installed samples, and that lintian finds no error in the package.
# Usage: package_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/statdoor-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

expected="bin/statdoor
bin/statdoor-short
bin/statdoor-drop
bin/statdoor-run
share/man/man1/statdoor.1.gz
share/man/man1/statdoor-drop.1.gz
share/man/man1/statdoor-run.1.gz
share/doc/statdoor/README.md
share/doc/statdoor/copyright
share/doc/statdoor/changelog.gz
share/doc/statdoor/hosts.md
share/doc/statdoor/docs/screen.png
share/doc/statdoor/docs/dos.md
share/doc/statdoor/examples/long/KLSDOOR.DA1
share/doc/statdoor/examples/short/KLSDOOR.DA1
share/lintian/overrides/statdoor"

# cmake --install into a prefix.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in $expected; do
    [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done
[ "$(readlink "$prefix/share/man/man1/statdoor-short.1.gz")" = statdoor.1.gz ] ||
    fail "share/man/man1/statdoor-short.1.gz is not a link to statdoor.1.gz"
# Every docs/ and examples/ name in the installed README is installed beside
# it (the source tree's scripts and build directory are named as such).
readme=$prefix/share/doc/statdoor/README.md
for f in $(grep -o '\(^\|[^A-Za-z_]\)\(docs\|examples\)/[A-Za-z0-9_./-]*' "$readme" | sed 's/^[^de]*//; s/[.]$//' | sort -u); do
    [ -e "$prefix/share/doc/statdoor/$f" ] || fail "the installed README names $f, which is not installed beside it"
done
for p in statdoor statdoor-short statdoor-drop statdoor-run; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
done
"$prefix/bin/statdoor-drop" show "$prefix/share/doc/statdoor/examples/long/KLSDOOR.DA1" >"$work/show.txt" ||
    fail "installed statdoor-drop cannot show the installed long sample"
grep -q '^LocalMode    1' "$work/show.txt" || fail "the long sample is not a local call: $(cat "$work/show.txt")"
"$prefix/bin/statdoor-drop" show --short "$prefix/share/doc/statdoor/examples/short/KLSDOOR.DA1" >/dev/null ||
    fail "installed statdoor-drop cannot show the installed short sample"
"$prefix/bin/statdoor-run" --help | grep -q '^usage: statdoor-run' || fail "installed statdoor-run does not run"
for pair in statdoor:long statdoor-short:short; do
    program=${pair%%:*}
    layout=${pair#*:}
    status=0
    # The samples named by their whole installed path, however deep the
    # temporary prefix is.
    printf '\r' | KELPSTACK="$prefix/share/doc/statdoor/examples/$layout" STATDOOR_LOCAL=raw \
        timeout 60 "$prefix/bin/$program" 1 >"$work/screen" || status=$?
    [ "$status" -eq 0 ] || fail "installed $program on the $layout sample exited $status"
    grep -q 'Mara Lindqvist' "$work/screen" || fail "installed $program did not show the sample's user name"
done
if command -v man >/dev/null; then
    MANPATH="$prefix/share/man" man -w statdoor-short >/dev/null 2>&1 ||
        fail "man does not find statdoor-short in the installed tree"
fi

# cpack -G DEB, and the package's contents.
cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/pkg/statdoor_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no statdoor_*.deb"
dpkg-deb -c "$deb" >"$work/contents"
for f in $expected; do
    grep -q " \./usr/$f\$" "$work/contents" || fail "$(basename "$deb") lacks /usr/$f"
done
grep -q ' \./usr/share/man/man1/statdoor-short\.1\.gz -> statdoor\.1\.gz$' "$work/contents" ||
    fail "$(basename "$deb") lacks the statdoor-short.1.gz link"
grep -q 'rwxr-xr-x.* \./usr/bin/statdoor-drop$' "$work/contents" || fail "statdoor-drop is not executable in the package"
[ "$(dpkg-deb -f "$deb" Package)" = statdoor ] || fail "package name is not statdoor"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package does not depend on libc6"
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/statdoor-drop" --version | grep -q '^statdoor-drop ' || fail "the packaged tool does not run"
# Debian's own package checks: no errors (warnings and notes are shown).
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup installs it)"
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors on $(basename "$deb")"; }
grep '^[EW]:' "$work/lintian.log" >&2 || true
echo "package_test: $(basename "$deb") holds $(wc -l <"$work/contents") entries; install tree and package checked"

#!/usr/bin/env bash
# Builds the Debian package from the build folder into a scratch folder and
# checks it as a user would meet it: lintian finds no error or warning, the
# files it installs validate, and its own hamconv-cli, unpacked, converts
# pictures to the same bytes as the build tree's.
# Usage: package_test.sh BUILD_DIR BUILD_TREE_CLI PICTURE...
set -euo pipefail
build=$(realpath "$1")
build_cli=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
debs=("$work"/out/hamconv_*_amd64.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "expected one hamconv_<version>_amd64.deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "== $(basename "$deb")"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

echo "== lintian"
lintian --allow-root --fail-on error,warning "$deb" || fail "lintian reports errors or warnings (above)"

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$work/contents"
for path in ./usr/bin/hamconv ./usr/bin/hamconv-cli ./usr/share/applications/hamconv.desktop \
    ./usr/share/icons/hicolor/scalable/apps/hamconv.svg ./usr/share/icons/hicolor/48x48/apps/hamconv.png \
    ./usr/share/icons/hicolor/256x256/apps/hamconv.png ./usr/share/metainfo/io.github.hamconv.metainfo.xml \
    ./usr/share/man/man1/hamconv.1.gz ./usr/share/man/man1/hamconv-cli.1.gz \
    ./usr/share/bash-completion/completions/hamconv-cli ./usr/share/doc/hamconv/copyright; do
    grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
done
# Programs 0755, everything else 0644, folders 0755.
awk '$2 !~ /\/$/ && $2 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" {print}
     $2 !~ /\/$/ && $2 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" {print}
     $2 ~ /\/$/ && $1 != "drwxr-xr-x" {print}' "$work/contents" >"$work/bad-modes"
[[ ! -s $work/bad-modes ]] || fail "wrong permissions: $(cat "$work/bad-modes")"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "Depends lacks the Qt libraries dpkg-shlibdeps finds"

echo "== installed files"
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/hamconv.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.hamconv.metainfo.xml" || fail "appstreamcli validate"
for page in hamconv hamconv-cli; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man page of $page: $warnings"
done
file "$root/usr/bin/hamconv-cli" | grep -q ', stripped' || fail "hamconv-cli is not stripped"

echo "== the package's hamconv-cli against the build tree's"
"$root/usr/bin/hamconv-cli" --version | grep -qx "hamconv-cli $(dpkg-deb -f "$deb" Version)" ||
    fail "hamconv-cli --version does not give the package's version"
for picture in "$@"; do
    name=$(basename "$picture")
    mkdir -p "$work/packaged" "$work/built"
    cp "$picture" "$work/packaged/$name"
    cp "$picture" "$work/built/$name"
    "$root/usr/bin/hamconv-cli" convert --quiet "$work/packaged/$name" || fail "packaged hamconv-cli failed on $name"
    "$build_cli" convert --quiet "$work/built/$name" || fail "build tree's hamconv-cli failed on $name"
    [[ $(stat -c %s "$work/packaged/$name.ham") == 502016 ]] || fail "$name.ham is not 502016 bytes"
    cmp "$work/packaged/$name.ham" "$work/built/$name.ham" || fail "$name.ham differs between the two"
done

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package is as it should be"

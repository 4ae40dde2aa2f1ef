#!/usr/bin/env bash
# The template game as another studio builds it: Velmora installed into a temporary prefix, the
# template configured as its own CMake project against that prefix only, built (two jobs), and
# run headless for a few frames with two clicks and a screenshot.
#   template_build.sh <build dir> <source root>
set -euo pipefail
build=${1:?usage: template_build.sh BUILD_DIR SOURCE_ROOT}
src=${2:?usage: template_build.sh BUILD_DIR SOURCE_ROOT}
tmp=$(mktemp -d /tmp/velmora-template.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "template_build: $1" >&2; [ -f "${2:-}" ] && tail -40 "$2" >&2; exit 1; }

cmake --install "$build" --component velmora-dev --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
    fail "installing Velmora failed" "$tmp/install.log"
[ -f "$tmp/prefix/lib/cmake/Velmora/VelmoraConfig.cmake" ] || fail "no CMake package in the prefix"
[ -f "$tmp/prefix/include/velmora/velmora/startup/startup.hpp" ] || fail "no headers under include/velmora"

# Paths relative to the temporary folder, so ccache hits from one run to the next.
export CCACHE_BASEDIR="$tmp" CCACHE_NOHASHDIR=true
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$src/velmora/template" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_BUILD_TYPE=Release \
    "${launcher[@]}" >"$tmp/configure.log" 2>&1 || fail "configuring the template failed" "$tmp/configure.log"
cmake --build "$tmp/build" -j 2 >"$tmp/build.log" 2>&1 || fail "building the template failed" "$tmp/build.log"

"$tmp/build/mygame" --headless --frames 150 --click StarButton@100 --click ClapButton@110 \
    --screenshot "$tmp/shot.png" --home "$tmp/home" >"$tmp/run.log" 2>&1 || fail "the template game failed" "$tmp/run.log"
grep -q "mygame: a star was given" "$tmp/run.log" || fail "the star button gave nothing" "$tmp/run.log"
grep -q "mygame: 150 frames, 1 stars" "$tmp/run.log" || fail "the star was not kept" "$tmp/run.log"
# A PNG of 1080 x 1920 that is not a blank page.
[ "$(head -c 8 "$tmp/shot.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the screenshot is not a PNG"
[ "$(od -An -tu1 -j16 -N8 "$tmp/shot.png" | tr -s ' ' | sed 's/^ //')" = "0 0 4 56 0 0 7 128" ] || fail "the screenshot is not 1080x1920"
[ "$(stat -c %s "$tmp/shot.png")" -gt 20000 ] || fail "the screenshot is nearly empty"
echo "template_build: installed, built out of tree, ran 150 frames, screenshot taken"

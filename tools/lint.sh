#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the project's sources with the build's compile commands.
# tools/lint.sh BUILD [FILE...]: the given files, or every .cpp the build compiles.
set -euo pipefail
build=${1:?usage: tools/lint.sh BUILD [FILE...]}
shift
cd "$(dirname "$0")/.."
if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "lint: $build/compile_commands.json is missing; run 'make configure' first" >&2
    exit 2
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -z "$tidy" ]]; then
    echo "lint: run-clang-tidy not found (Debian package clang-tidy; 'make deps')" >&2
    exit 2
fi
if (($#)); then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' | grep -v '^fuzz/')
fi
# run-clang-tidy takes regexes; anchor each path so one file never matches another.
regexes=()
for f in "${files[@]}"; do regexes+=("$(realpath "$f" | sed 's/[.]/\\./g')\$"); done
exec "$tidy" -p "$build" -quiet -j "${JOBS:-4}" "${regexes[@]}"

#!/usr/bin/env bash
# The lint gate of the test command: C++ sources match .clang-format, and the
# QML modules (every .qml below src/) have no qmllint warning. Needs a build
# (BUILD_DIR, default build/), which holds the modules' type information.
# Usage: scripts/lint.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-${TESMO_BUILD_DIR:-build}}
qmllint=${QMLLINT:-/usr/lib/qt6/bin/qmllint}
failed=0

# Tracked files and new ones not ignored, so work in progress is judged too.
files() { git ls-files --cached --others --exclude-standard -- "$@" | sort -u; }

mapfile -t sources < <(files '*.cpp' '*.h')
if [ "${#sources[@]}" -eq 0 ]; then
    echo "lint: no C++ sources found (not a git checkout?)"
    exit 1
fi
mapfile -t drift < <(clang-format --dry-run "${sources[@]}" 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ "${#drift[@]}" -gt 0 ]; then
    echo "lint: these files do not match .clang-format:"
    printf '    %s\n' "${drift[@]}"
    echo "lint: fix them with:"
    echo "    clang-format -i ${drift[*]}"
    failed=1
fi

if [ ! -d "$build/qml-roots" ]; then
    echo "lint: no QML modules in $build (build first)"
    exit 1
fi
qt_qml=$(qtpaths6 --query QT_INSTALL_QML)
# A view is linted with the import roots its module is built with (its own and
# those of the modules it links), so an import that reaches up is reported.
mapfile -t qml < <(files 'src/*.qml')
for f in "${qml[@]}"; do
    folder=$(basename "$(dirname "$f")")
    if [ ! -f "$build/qml-roots/$folder.imports" ]; then
        echo "lint: $f belongs to no QML module in $build"
        failed=1
        continue
    fi
    args=()
    while IFS= read -r root; do args+=(-I "$root"); done <"$build/qml-roots/$folder.imports"
    for qrc in "$build/src/$folder"/.rcc/*.qrc; do args+=(--resource "$qrc"); done
    if ! out=$("$qmllint" --bare "${args[@]}" -I "$qt_qml" "$f" 2>&1); then
        echo "lint: qmllint warnings in $f:"
        echo "$out" | sed 's/^/    /'
        failed=1
    fi
done

[ "$failed" -eq 0 ] && echo "lint: clean (${#sources[@]} C++ files, ${#qml[@]} QML files)"
exit "$failed"

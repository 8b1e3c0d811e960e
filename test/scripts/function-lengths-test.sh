#!/bin/bash
# scripts/function-lengths on a fixture whose braces in literals, comments,
# lambdas and initialisers must not be taken for functions: the functions
# and their lengths, the limit's failure naming each function above it, and
# the engine's line total in a tree of its own.
set -euo pipefail
python="$1"
script="$2"
fixture="$3"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/function-lengths-test-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
cd "$(dirname "$fixture")"
name="$(basename "$fixture")"

fail() {
    echo "$1"
    echo "--- got:"
    cat "$tmp/out"
    exit 1
}

"$python" "$script" --top 0 "$name" >"$tmp/out"
cat >"$tmp/expected" <<EXPECTED
    14 $name:13 twice
     9 $name:51 longest
     5 $name:32 Holder
     4 $name:38 operator==
     1 $name:37 size
EXPECTED
diff -u "$tmp/expected" "$tmp/out" >/dev/null || fail "the functions of the fixture are not as expected:$(diff -u "$tmp/expected" "$tmp/out")"

status=0
"$python" "$script" --max 5 "$name" >"$tmp/out" || status=$?
cat >"$tmp/expected" <<EXPECTED
$name:13: twice has 14 lines, more than 5
$name:51: longest has 9 lines, more than 5
EXPECTED
[ "$status" = 1 ] || fail "--max 5 exited with $status, not 1"
diff -u "$tmp/expected" "$tmp/out" >/dev/null || fail "--max 5 did not name exactly the two longer functions"

status=0
"$python" "$script" --max 14 "$name" >"$tmp/out" || status=$?
[ "$status" = 0 ] && [ ! -s "$tmp/out" ] || fail "--max 14 exited with $status or printed something"

# Only the engine's content files count, headers and sources alike.
mkdir -p "$tmp/tree/src/libsync"
printf 'a\nb\nc\n' >"$tmp/tree/src/libsync/contentplan.cpp"
printf 'a\nb\n' >"$tmp/tree/src/libsync/planshadow.h"
printf 'a\nb\nc\nd\n' >"$tmp/tree/src/libsync/syncengine.cpp"
"$python" "$script" --engine-lines --root "$tmp/tree" >"$tmp/out"
[ "$(tail -n 1 "$tmp/out")" = "      5 total" ] || fail "the engine's lines in the fixture tree are not 5"
grep -q syncengine "$tmp/out" && fail "a file that is not the engine's was counted"
echo "function-lengths: fixture passed"

#!/usr/bin/env bash
# bench_test.sh BUILD_DIR KIT_PROBE: the bench, run in a prefix that holds a user's enhancer
# settings and another vendor's tree (the kit test's), leaves both as they were: it writes and
# removes the enhancer's settings under an HKEY_CURRENT_USER of its own.
. "$(dirname "$0")/../common/wine_script.sh" "$(realpath "$1")/bench-check"
build=$(realpath "$1")
probe=$(realpath "$2")
"$run" "$prefix" --start
"$run" "$prefix" "$probe" seed || fail "the user's trees could not be made"
"$run" "$prefix" "$probe" dump "$(winepath "$work/before.txt")" || fail "the trees could not be read"
"$run" "$prefix" "$build/bin/tick_bench.exe" >"$work/bench.log" 2>&1 || { cat "$work/bench.log"; fail "the bench failed"; }
"$run" "$prefix" "$probe" dump "$(winepath "$work/after.txt")" || fail "the trees could not be read"
cmp -s "$work/before.txt" "$work/after.txt" || { diff "$work/before.txt" "$work/after.txt" | head -20 >&2 || true; fail "the bench changed the user's trees"; }
keys=$("$run" "$prefix" reg query 'HKCU\Software\Torneval' 2>/dev/null | tr -d '\r' | grep -c 'Torneval\\run-' || true)
[ "$keys" = 0 ] || fail "the bench left its private key"
echo "ok: the bench left the user's trees as they were, and no key of its own"

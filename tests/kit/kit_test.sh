#!/usr/bin/env bash
# kit_test.sh BUILD_DIR KIT_PROBE: the Windows test kit as a user meets it, under Wine, in a
# prefix of its own that already holds a user's enhancer settings. The kit is packed by cpack,
# unpacked into a new folder and run there:
#   1. a whole run passes, counts its cases, and leaves the user's tree as it was;
#   2. a test program that crashes mid-run, and the runner ended mid-run and started again:
#      the tree comes back;
#   3. with a foreign "ZUM_WINDOW" window up, check.exe, enhancer.exe and host.exe --demo
#      refuse, and touch neither the tree nor the window;
#   4. host.exe --demo puts the user's value back as it found it, or leaves none.
# Each step ends with the registry's own export of the tree compared, byte for byte.
set -euo pipefail
build=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")/../.." && pwd)
run="$here/cmake/wine-run"
work=$build/kit-check
prefix=$work/prefix
tree='HKCU\SOFTWARE\ZUM'
value='HKCU\SOFTWARE\ZUM\8\12\LASTUSED_ZUMP\byAll'

"$run" "$prefix" --stop
rm -rf "$work"
mkdir -p "$work"
trap '"$run" "$prefix" --stop' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -D CPACK_COMPONENTS_ALL=tests -B "$work/package" >/dev/null)
zip=$(ls "$work"/package/*-win32-tests.zip)
cmake -E make_directory "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
kit=$(ls -d "$work"/unpacked/*/tests)
for file in check.exe README-tests.txt TORNEVAL.dll enhancer_standin.exe guard_child.exe guard_probe.dll; do
    [ -f "$kit/$file" ] || fail "the kit has no $file"
done

"$run" "$prefix" --start
reg() { "$run" "$prefix" reg "$@" >/dev/null 2>&1; }
export_tree() {  # FILE: the user's tree as the registry holds it, or "absent"
    rm -f "$1"
    reg export "$tree" "$(winepath "$1")" /y || echo absent >"$1"
}
winepath() { WINEPREFIX=$prefix WINEDEBUG=-all command winepath -w "$1" 2>/dev/null; }

# The user's tree: several types, bytes that are no text, a subkey with a value of its own.
reg add "$value" /ve /d 1 /f
reg add "$value" /v Level /t REG_DWORD /d 0x2a /f
reg add "$value" /v Curve /t REG_BINARY /d 00ff10e1c2 /f
reg add "$value" /v Names /t REG_MULTI_SZ /d 'first\0second' /f
reg add 'HKCU\SOFTWARE\ZUM\Presets\Hall' /v Room /d 'large hall' /f
export_tree "$work/before.reg"
iconv -f utf-16 "$work/before.reg" | grep -q '"Curve"=hex:00,ff,10,e1,c2' || fail "the user's tree was not set up"
same_tree() {  # WHAT: the tree must be as before
    export_tree "$work/now.reg"
    cmp -s "$work/before.reg" "$work/now.reg" || { diff <(iconv -f utf-16 "$work/before.reg") \
        <(iconv -f utf-16 "$work/now.reg") >&2 || true; fail "$1: the user's tree changed"; }
    echo "ok: $1: the user's tree is as it was"
}

# 1. The whole kit.
status=0
"$run" "$prefix" "$kit/check.exe" </dev/null >"$work/run.log" 2>&1 || status=$?
cat "$work/run.log"
[ "$status" = 0 ] || fail "check.exe exited with $status"
last=$(tail -n 1 "$work/run.log" | tr -d '\r')
[[ "$last" =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] || fail "the last line is '$last'"
[ "$(ls "$kit"/results/*.xml | wc -l)" = "$(ls "$kit"/*_tests.exe | wc -l)" ] || fail "a report is missing"
reported=$(( $(cat "$kit"/results/*.xml | grep -o '<testsuites tests="[0-9]*"' | grep -o '[0-9]*' | paste -sd+) ))
[ "${BASH_REMATCH[1]}" = "$reported" ] || fail "the last line counts ${BASH_REMATCH[1]}, the reports $reported"
same_tree "a whole run"

# 2. A program that crashes mid-run, in a kit cut down to it and one short program.
small=$work/small
mkdir -p "$small"
cp "$kit"/check.exe "$kit"/TORNEVAL.* "$kit"/host.exe "$kit"/enhancer.exe "$kit"/wine_image_tests.exe \
    "$small/"
cp "$probe" "$small/zz_crash_tests.exe"
crash_status=0
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/crash.log" 2>&1 || crash_status=$?
cat "$work/crash.log"
[ "$crash_status" != 0 ] || fail "a crashed program did not fail the run"
grep -q 'zz_crash_tests.exe .*ENDED WITHOUT A REPORT' "$work/crash.log" || fail "the crash was not reported"
same_tree "a test program crashed"

# ... and the runner itself ended while a program runs: the next start puts the tree back.
rm "$small/zz_crash_tests.exe"
cp "$kit"/wine_poll_tests.exe "$kit"/enhancer_standin.exe "$small/"
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/killed.log" 2>&1 &
runner=$!
for _ in $(seq 600); do
    [ -s "$small/results/wine_poll_tests.log" ] && break
    sleep 0.1
done
sleep 3  # well into the poll tests, which remove the tree
[ -f "$small/saved-settings.dat" ] || fail "the runner keeps no saved copy while it runs"
kill -9 "$runner"
wait "$runner" || true
"$run" "$prefix" --stop  # whatever it had started goes too, as at a power loss
"$run" "$prefix" --start
export_tree "$work/meanwhile.reg"
cmp -s "$work/before.reg" "$work/meanwhile.reg" && fail "the plant did nothing: the tree was never changed"
rm "$small/wine_poll_tests.exe"
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/restart.log" 2>&1 || fail "the restarted run failed"
cat "$work/restart.log"
grep -q 'A previous run was ended' "$work/restart.log" || fail "the restart did not say it restored"
same_tree "the runner was ended and started again"

# 3. A foreign enhancer window: everything refuses and changes nothing.
"$run" "$prefix" "$probe" window &
foreign=$!
for _ in $(seq 100); do "$run" "$prefix" "$probe" find && break; sleep 0.1; done
for program in "check.exe" "enhancer.exe --no-message-box" "host.exe --demo"; do
    refused=0
    "$run" "$prefix" $kit/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
    [ "$refused" != 0 ] || fail "$program ran beside a foreign enhancer window"
    echo "ok: $program refused (exit $refused): $(head -c 100 "$work/refused.log" | tr -d '\r\n')"
    "$run" "$prefix" "$probe" find || fail "$program touched the foreign window"
done
same_tree "a foreign enhancer window was up"
kill "$foreign" 2>/dev/null || true
wait "$foreign" 2>/dev/null || true
"$run" "$prefix" --stop
"$run" "$prefix" --start

# 4. The demo puts the user's value back: "1" stays "1", bytes of another type stay as they
#    were (the demo's own enhancer leaves "1" too), and none stays none.
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
grep -q 'enhancer quit' "$work/demo.log" || fail "the demo's timeline is not complete"
"$run" "$prefix" reg query "$value" /ve 2>/dev/null | tr -d '\r' | grep -qE 'REG_SZ\s+1$' ||
    fail "the demo did not put the value back"
same_tree "the demo ran"
reg add "$value" /ve /t REG_BINARY /d 3100ff /f
export_tree "$work/before.reg"
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
same_tree "the demo ran over a value that is no text"
reg delete "$tree" /f
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
if "$run" "$prefix" reg query "$tree" >/dev/null 2>&1; then fail "the demo left a tree where there was none"; fi
echo "ok: the demo left no value where there was none"
echo "the kit: every check held"

#!/usr/bin/env bash
# kit_test.sh BUILD_DIR KIT_PROBE: the Windows test kit as a user meets it, under Wine, in a
# prefix of its own that already holds a user's enhancer settings, text no one ANSI code page
# holds among them. The kit is packed by cpack, unpacked into a new folder and run there:
#   1. a whole run passes and counts its cases; a second runner in the same folder and one
#      from another copy of the kit refuse meanwhile;
#   2. a test program that crashes mid-run; the runner ended mid-run and started again; the
#      runner sent Ctrl+C mid-run, not started again; check.exe alone, with no test programs;
#   3. under another ANSI code page (1251), a short run;
#   4. with a foreign "ZUM_WINDOW" window up, check.exe, enhancer.exe and host.exe --demo
#      refuse, and touch neither the tree nor the window;
#   5. host.exe --demo puts the user's tree back as it found it, and when it is killed right
#      after the press its enhancer ends with it and the next demo puts the tree back;
#   6. every copy accounted for: the kit killed, then the demo killed, then whole runs of each
#      in both orders; a leftover copy while a foreign enhancer window is up, and while another
#      program holds it open (sharing delete, or nothing); keys with a class and volatile keys;
#      a run whose tests pass but whose tree cannot be put back; each of the demo's two guards
#      on its own. The exit codes are those the README lists.
# Each step ends with the registry's own export of the tree (UTF-16) compared byte for byte;
# the user's tree holds text values without a terminator, which the export shows in hex.
. "$(dirname "$0")/../common/wine_script.sh" "$(realpath "$1")/kit-check"
build=$(realpath "$1")
probe=$(realpath "$2")
tree='HKCU\SOFTWARE\ZUM'
value='HKCU\SOFTWARE\ZUM\8\12\LASTUSED_ZUMP\byAll'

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
for local_data in "$prefix"/drive_c/users/*/AppData/Local; do
    [[ "$local_data" == */Public/* ]] || break
done
saved_copy=$local_data/Torneval/saved-settings.dat

# The user's tree: several types, bytes that are no text, a subkey with a value of its own,
# and what only the wide calls keep.
reg add "$value" /ve /d 1 /f
reg add "$value" /v Level /t REG_DWORD /d 0x2a /f
reg add "$value" /v Curve /t REG_BINARY /d 00ff10e1c2 /f
reg add "$value" /v Names /t REG_MULTI_SZ /d 'first\0second' /f
reg add 'HKCU\SOFTWARE\ZUM\Presets\Hall' /v Room /d 'large hall' /f
"$run" "$prefix" "$probe" seed
export_tree "$work/before.reg"
iconv -f utf-16 "$work/before.reg" >"$work/before.txt"
grep -q '"Curve"=hex:00,ff,10,e1,c2' "$work/before.txt" || fail "the user's tree was not set up"
grep -q 'Пресеты' "$work/before.txt" && grep -q '"Щ"=dword:00000002' "$work/before.txt" ||
    fail "the user's Unicode names were not set up"
same_tree() {  # WHAT: the tree must be as before
    export_tree "$work/now.reg"
    cmp -s "$work/before.reg" "$work/now.reg" || { diff <(iconv -f utf-16 "$work/before.reg") \
        <(iconv -f utf-16 "$work/now.reg") >&2 || true; fail "$1: the user's tree changed"; }
    ! ls "$local_data"/Torneval/*.dat >/dev/null 2>&1 || fail "$1: a saved copy was left: $(ls "$local_data"/Torneval)"
    echo "ok: $1: the user's tree is as it was"
}
wait_for_log() {  # FILE: until a program's log has output, up to a minute
    for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
    fail "$1 stayed empty"
}

# 1. The whole kit, and two more runners that must refuse while it runs.
second=$work/second-copy
cp -r "$kit" "$second"
status=0
"$run" "$prefix" "$kit/check.exe" </dev/null >"$work/run.log" 2>&1 &
first=$!
wait_for_log "$kit/results/wine_button_tests.log"
[ -f "$saved_copy" ] || fail "the runner keeps no saved copy while it runs"
for other in "$kit" "$second"; do
    refused=0
    "$run" "$prefix" "$other/check.exe" </dev/null >"$work/refused.log" 2>&1 || refused=$?
    [ "$refused" = 6 ] || { cat "$work/refused.log"; fail "a second runner in $other exited with $refused"; }
    grep -q 'Another check.exe' "$work/refused.log" || fail "the second runner did not say why"
    echo "ok: a second runner from $(basename "$(dirname "$other")")/$(basename "$other") refused"
done
[ ! -e "$second/results" ] || fail "a refused runner made its results folder"
wait "$first" || status=$?
cat "$work/run.log"
[ "$status" = 0 ] || fail "check.exe exited with $status"
last=$(tail -n 1 "$work/run.log" | tr -d '\r')
[[ "$last" =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] || fail "the last line is '$last'"
[ "$(ls "$kit"/results/*.xml | wc -l)" = "$(ls "$kit"/*_tests.exe | wc -l)" ] || fail "a report is missing"
reported=$(( $(cat "$kit"/results/*.xml | grep -o '<testsuites tests="[0-9]*"' | grep -o '[0-9]*' | paste -sd+) ))
[ "${BASH_REMATCH[1]}" = "$reported" ] || fail "the last line counts ${BASH_REMATCH[1]}, the reports $reported"
same_tree "a whole run, with two more runners refused"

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

# ... the runner itself ended while a program runs: the next start puts the tree back.
rm "$small/zz_crash_tests.exe"
cp "$kit"/wine_poll_tests.exe "$kit"/enhancer_standin.exe "$small/"
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/killed.log" 2>&1 &
runner=$!
wait_for_log "$small/results/wine_poll_tests.log"
sleep 3  # well into the poll tests, which remove the tree
[ -f "$saved_copy" ] || fail "the runner keeps no saved copy while it runs"
kill -9 "$runner"
wait "$runner" || true
"$run" "$prefix" --stop  # whatever it had started goes too, as at a power loss
"$run" "$prefix" --start
export_tree "$work/meanwhile.reg"
cmp -s "$work/before.reg" "$work/meanwhile.reg" && fail "the plant did nothing: the tree was never changed"
cp "$saved_copy" "$work/leftover.dat"
untouched() {  # WHAT: the leftover copy and the tree as the ended run left them
    cmp -s "$saved_copy" "$work/leftover.dat" || fail "$1: the leftover copy changed or went"
    export_tree "$work/now.reg"
    cmp -s "$work/meanwhile.reg" "$work/now.reg" || fail "$1: the tree was touched"
}
# ... with a foreign enhancer window up: the leftover waits, untouched, for it to quit.
"$run" "$prefix" "$probe" window &
foreign=$!
for _ in $(seq 100); do "$run" "$prefix" "$probe" find && break; sleep 0.1; done
for program in "check.exe" "host.exe --demo"; do
    refused=0
    "$run" "$prefix" $small/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
    cat "$work/refused.log"
    [ "$refused" = 3 ] || fail "$program ran over a leftover copy beside a foreign enhancer window (exit $refused)"
    grep -q 'waits for the enhancer to quit' "$work/refused.log" || fail "$program did not say the copy waits"
    untouched "$program with a leftover copy and a foreign enhancer window"
    echo "ok: $program refused (exit 3) and kept the leftover copy while a foreign enhancer window was up"
done
kill "$foreign"
wait "$foreign" 2>/dev/null || true
# ... while an earlier version's kit or demo runs (it holds its session's lock, and its copy
#     looks left over): both refuse with 6 and touch neither the copy nor the tree.
"$run" "$prefix" "$probe" earlier >"$work/earlier.log" 2>&1 &
earlier=$!
for _ in $(seq 100); do grep -q holding "$work/earlier.log" && break; sleep 0.1; done
grep -q holding "$work/earlier.log" || fail "the earlier version's lock could not be taken"
for program in "check.exe" "host.exe --demo"; do
    refused=0
    "$run" "$prefix" $small/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
    cat "$work/refused.log"
    [ "$refused" = 6 ] || fail "$program ran beside an earlier version's running kit or demo (exit $refused)"
    untouched "$program beside an earlier version's running kit or demo"
    echo "ok: $program refused (exit 6) and kept the copy while an earlier version's kit or demo ran"
done
kill "$earlier"
wait "$earlier" 2>/dev/null || true
# ... held open by another program: not damaged, kept, and said so.
for sharing in delete none; do
    rm -f "$work/hold.log"
    "$run" "$prefix" "$probe" hold "$(winepath "$saved_copy")" "$sharing" >"$work/hold.log" 2>&1 &
    holder=$!
    for _ in $(seq 100); do grep -q holding "$work/hold.log" && break; sleep 0.1; done
    grep -q holding "$work/hold.log" || fail "the copy could not be held open"
    for program in "check.exe" "host.exe --demo"; do
        refused=0
        "$run" "$prefix" $small/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
        cat "$work/refused.log"
        [ "$refused" = 8 ] || fail "$program over a copy held open (sharing $sharing) exited with $refused"
        grep -q 'another program holds it open' "$work/refused.log" || fail "$program did not say what holds the copy"
        grep -q 'It is not damaged: it is kept where it is' "$work/refused.log" || fail "$program did not keep the copy"
        ! ls "$local_data"/Torneval/*.damaged >/dev/null 2>&1 || fail "$program moved a copy held open aside"
        untouched "$program with the copy held open, sharing $sharing"
        echo "ok: $program refused (exit 8) and kept the copy held open, sharing $sharing"
    done
    kill -9 "$holder"
    wait "$holder" 2>/dev/null || true
    "$run" "$prefix" --stop  # and with it every handle the holder had
    "$run" "$prefix" --start
done
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/restart.log" 2>&1 || fail "the restarted run failed"
cat "$work/restart.log"
grep -q 'A run ended before it could put back' "$work/restart.log" || fail "the restart did not say it restored"
same_tree "the runner was ended and started again"

# ... the runner sent Ctrl+C mid-run: it ends the running program and all it started, waits
#     for them, puts the tree back and ends, with no start again.
rm -rf "$small/results"
interrupted=0
"$run" "$prefix" "$probe" interrupt "$(winepath "$small")" "$(winepath "$work/interrupted.log")" \
    >"$work/interrupt.out" 2>&1 || interrupted=$?
cat "$work/interrupt.out" "$work/interrupted.log"
[ "$interrupted" = 0 ] || fail "the runner or its children did not end after Ctrl+C"
grep -q 'runner exit 5,' "$work/interrupt.out" || fail "the interrupted runner did not say so by its exit code"
# Ended, not finished: the poll tests take about 40 s and would have written their report.
[[ "$(cat "$work/interrupt.out")" =~ exit\ 5,\ ([0-9]+)\ ms ]] && [ "${BASH_REMATCH[1]}" -lt 20000 ] ||
    fail "the runner took more than 20 s to end after Ctrl+C: the running program was not ended"
[ ! -e "$small/results/wine_poll_tests.xml" ] || fail "the interrupted program wrote its report: it was not ended"
grep -q 'Interrupted: the running test program' "$work/interrupted.log" || fail "the runner did not say it was interrupted"
grep -q 'Put back HKCU.SOFTWARE.ZUM as it was: done.' "$work/interrupted.log" || fail "the interrupted runner did not put the tree back"
same_tree "the runner was sent Ctrl+C mid-run"

# ... check.exe alone, as when opened from inside the ZIP: it says where it looked.
alone=$work/alone
mkdir -p "$alone"
cp "$kit/check.exe" "$alone/"
lone=0
"$run" "$prefix" "$alone/check.exe" </dev/null >"$work/alone.log" 2>&1 || lone=$?
cat "$work/alone.log"
[ "$lone" != 0 ] || fail "check.exe alone passed"
grep -qF "No test programs (*_tests.exe) were found in $(winepath "$alone")" "$work/alone.log" ||
    fail "check.exe alone did not say where it looked"
same_tree "check.exe ran with no test programs beside it"

# 3. Another ANSI code page: what 1252 keeps (café) is what 1251 would lose.
if locale -a 2>/dev/null | grep -i '^ru_RU.utf-\?8$' >/dev/null; then
    rm "$small/wine_poll_tests.exe"
    LANG=ru_RU.UTF-8 "$run" "$prefix" "$small/check.exe" </dev/null >"$work/cp1251.log" 2>&1 ||
        { cat "$work/cp1251.log"; fail "the run under code page 1251 failed"; }
    cat "$work/cp1251.log"
    same_tree "a run under code page 1251"
else
    fail "the ru_RU.UTF-8 locale is missing (tools/setup makes it)"
fi

# 4. A foreign enhancer window: everything refuses and changes nothing.
"$run" "$prefix" "$probe" window &
foreign=$!
for _ in $(seq 100); do "$run" "$prefix" "$probe" find && break; sleep 0.1; done
for program in "check.exe" "enhancer.exe --no-message-box" "host.exe --demo"; do
    refused=0
    "$run" "$prefix" $kit/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
    [ "$refused" = 3 ] || fail "$program ran beside a foreign enhancer window (exit $refused)"
    echo "ok: $program refused (exit $refused): $(head -c 100 "$work/refused.log" | tr -d '\r\n')"
    "$run" "$prefix" "$probe" find || fail "$program touched the foreign window"
done
grep -q 'An enhancer window is already up' "$work/refused.log" || fail "the demo did not refuse by itself"
grep -q 'enhancer started' "$work/refused.log" && fail "the demo started an enhancer beside a foreign one"
same_tree "a foreign enhancer window was up"
kill "$foreign" 2>/dev/null || true
wait "$foreign" 2>/dev/null || true
"$run" "$prefix" --stop
"$run" "$prefix" --start

# 5. The demo puts the user's tree back: as it was, bytes of another type as they were, and
#    none where there was none.
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
grep -q 'enhancer quit' "$work/demo.log" || fail "the demo's timeline is not complete"
"$run" "$prefix" reg query "$value" /ve 2>/dev/null | tr -d '\r' | grep -E 'REG_SZ\s+1$' >/dev/null ||
    fail "the demo did not put the value back"
same_tree "the demo ran"

# ... killed right after the press: its enhancer goes with it, and the next demo puts the
#     tree back first, says so, and completes.
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo-killed.log" 2>&1 &
demo=$!
for _ in $(seq 100); do grep -q 'button pressed' "$work/demo-killed.log" && break; sleep 0.1; done
grep -q 'button pressed' "$work/demo-killed.log" || fail "the demo to kill never pressed"
kill -9 "$demo"
wait "$demo" 2>/dev/null || true
gone=0
for _ in $(seq 50); do "$run" "$prefix" "$probe" none && { gone=1; break; }; sleep 0.1; done
[ "$gone" = 1 ] || fail "the killed demo's enhancer was still up after 5 s"
echo "ok: the killed demo's enhancer was gone within 5 s"
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo after the killed one failed"; }
cat "$work/demo.log"
grep -q 'A run ended before it could put back' "$work/demo.log" || fail "the next demo did not say it restored"
grep -q 'enhancer quit' "$work/demo.log" || fail "the demo after the killed one did not complete"
same_tree "a demo killed after the press, then another demo"

# ... each of the two guards on its own: the kill-on-close job, and the --quit-with handle.
for guard in job quit-with; do
    "$run" "$prefix" "$kit/host.exe" --demo --only-guard "$guard" </dev/null >"$work/demo-killed.log" 2>&1 &
    demo=$!
    for _ in $(seq 100); do grep -q 'button pressed' "$work/demo-killed.log" && break; sleep 0.1; done
    grep -q 'button pressed' "$work/demo-killed.log" || fail "the demo to kill never pressed"
    kill -9 "$demo"
    wait "$demo" 2>/dev/null || true
    gone=0
    for _ in $(seq 50); do "$run" "$prefix" "$probe" none && { gone=1; break; }; sleep 0.1; done
    [ "$gone" = 1 ] || fail "with only its $guard guard, the killed demo's enhancer was still up after 5 s"
    echo "ok: with only its $guard guard, the killed demo's enhancer was gone within 5 s"
    "$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo after the killed one failed"; }
    same_tree "a demo with only its $guard guard killed, then another demo"
done

# 6. Every copy accounted for, in the cut-down kit with the poll tests (which change the tree).
cp "$kit"/wine_poll_tests.exe "$small/"
kill_kit() {
    rm -rf "$small/results"
    "$run" "$prefix" "$small/check.exe" </dev/null >"$work/killed.log" 2>&1 &
    runner=$!
    wait_for_log "$small/results/wine_poll_tests.log"
    sleep 3
    kill -9 "$runner"
    wait "$runner" 2>/dev/null || true
    "$run" "$prefix" --stop
    "$run" "$prefix" --start
    [ -f "$saved_copy" ] || fail "the killed kit left no copy"
}
kill_demo() {
    "$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo-killed.log" 2>&1 &
    demo=$!
    for _ in $(seq 100); do grep -q 'button pressed' "$work/demo-killed.log" && break; sleep 0.1; done
    grep -q 'button pressed' "$work/demo-killed.log" || { cat "$work/demo-killed.log"; fail "the demo to kill never pressed"; }
    kill -9 "$demo"
    wait "$demo" 2>/dev/null || true
    "$run" "$prefix" --stop
    "$run" "$prefix" --start
}
whole() {  # PROGRAM...: a whole run, exit 0
    local status=0
    "$run" "$prefix" "$@" </dev/null >"$work/whole.log" 2>&1 || status=$?
    cat "$work/whole.log"
    [ "$status" = 0 ] || fail "$* exited with $status"
}
for order in "kit demo" "demo kit"; do
    kill_kit
    kill_demo
    for program in $order; do
        case $program in
        kit) whole "$small/check.exe" ;;
        demo) whole "$kit/host.exe" --demo ;;
        esac
        [ "$program" != "${order%% *}" ] || grep -q 'A run ended before it could put back' "$work/whole.log" ||
            fail "the whole $program run after the kills did not say it restored"
    done
    same_tree "the kit killed, the demo killed, then whole runs of the $order"
done

# ... keys that are more than their values, through a whole run of each.
"$run" "$prefix" "$probe" keys seed
export_tree "$work/before.reg"
for program in "$small/check.exe" "$kit/host.exe --demo"; do
    whole $program
    same_tree "a key with a class and a volatile key, through $(basename $program)"
    "$run" "$prefix" "$probe" keys check || fail "$(basename $program) lost a key's class or its volatility"
    echo "ok: the key's class and the volatile key came back as they were"
done
reg delete 'HKCU\SOFTWARE\ZUM\Classed' /f
reg delete 'HKCU\SOFTWARE\ZUM\Session' /f
export_tree "$work/before.reg"

# ... every test passes but the tree cannot be put back (a key no one may open or delete):
#     exit 7, the copy kept, and a later start puts it back once the key is given back.
rm "$small/wine_poll_tests.exe"
cp "$probe" "$small/zz_locked_tests.exe"
failed=0
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/locked.log" 2>&1 || failed=$?
cat "$work/locked.log"
[ "$failed" = 7 ] || fail "a run whose put-back failed exited with $failed"
grep -q 'zz_locked_tests.exe .*1 passed, 0 failed' "$work/locked.log" || fail "the locking program did not pass"
grep -q 'Put back HKCU.SOFTWARE.ZUM as it was: FAILED.' "$work/locked.log" || fail "the runner did not say the put-back failed"
grep -q 'the tree cannot be read back: key Locked cannot be read (error 5)' "$work/locked.log" ||
    fail "the runner did not name the key it could not read"
[ -f "$saved_copy" ] || fail "the copy that could not be put back is gone"
echo "ok: a run whose tests passed and whose put-back failed exited 7 and kept the copy"
rm "$small/zz_locked_tests.exe"
"$run" "$prefix" "$probe" unlock || fail "the locked key could not be given back"
whole "$small/check.exe"
grep -q 'A run ended before it could put back' "$work/whole.log" || fail "the next run did not put the kept copy back"
same_tree "a put-back that failed, then a run once the key was given back"

# ... an enhancer started while the tests run has read their state and would save it over the
#     put-back: the copy waits for it to quit (exit 7), and the next start after that puts it back.
cp "$probe" "$small/zz_late_tests.exe"
failed=0
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/late.log" 2>&1 &
runner=$!
for _ in $(seq 300); do grep -q '^Saved HKCU' "$work/late.log" 2>/dev/null && break; sleep 0.2; done
"$run" "$prefix" "$probe" window &
foreign=$!
wait "$runner" || failed=$?
cat "$work/late.log"
kill "$foreign"
wait "$foreign" 2>/dev/null || true
[ "$failed" = 7 ] || fail "a run that ended under a foreign enhancer window exited with $failed"
grep -q 'zz_late_tests.exe .*1 passed, 0 failed' "$work/late.log" || fail "the late program did not pass"
grep -q 'is not put back under it' "$work/late.log" || fail "the runner did not say the copy waits for the enhancer"
[ -f "$saved_copy" ] || fail "the copy went while a foreign enhancer window was up"
echo "ok: a run that ended under a foreign enhancer window exited 7 and kept the copy"
rm "$small/zz_late_tests.exe"
whole "$small/check.exe"
grep -q 'A run ended before it could put back' "$work/whole.log" || fail "the next run did not put the kept copy back"
same_tree "an enhancer started during a run, then a run once it had quit"

# ... the same after Ctrl+C: exit 7, not the 5 of an interrupted run that put the tree back.
cp "$probe" "$small/aa_locked_tests.exe"
cp "$kit"/wine_poll_tests.exe "$small/"
rm -rf "$small/results"
"$run" "$prefix" "$probe" interrupt "$(winepath "$small")" "$(winepath "$work/interrupted.log")" \
    >"$work/interrupt.out" 2>&1 || true
cat "$work/interrupt.out" "$work/interrupted.log"
grep -q 'runner exit 7,' "$work/interrupt.out" || fail "an interrupted runner whose put-back failed did not exit 7"
grep -q 'Put back HKCU.SOFTWARE.ZUM as it was: FAILED.' "$work/interrupted.log" || fail "the interrupted runner did not say the put-back failed"
echo "ok: an interrupted run whose put-back failed exited 7 and kept the copy"
rm "$small/aa_locked_tests.exe" "$small/wine_poll_tests.exe"
"$run" "$prefix" "$probe" unlock || fail "the locked key could not be given back"
whole "$small/check.exe"
same_tree "an interrupted run whose put-back failed, then a run once the key was given back"

reg add "$value" /ve /t REG_BINARY /d 3100ff /f
export_tree "$work/before.reg"
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
same_tree "the demo ran over a value that is no text"
reg delete "$tree" /f
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
if "$run" "$prefix" reg query "$tree" >/dev/null 2>&1; then fail "the demo left a tree where there was none"; fi
echo "ok: the demo left no tree where there was none"
echo "the kit: every check held"

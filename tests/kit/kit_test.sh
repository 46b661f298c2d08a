#!/usr/bin/env bash
# kit_test.sh BUILD_DIR KIT_PROBE UNMAPPED_TESTS: the Windows test kit and the demo as a user
# meets them, under Wine, in a prefix of its own that holds a user's enhancer settings (a
# value of every type, names beyond ANSI, a key with a class, a volatile key, a key the user
# may not write) and another vendor's tree beside them. Our programs run with an
# HKEY_CURRENT_USER of their own under HKCU\Software\Torneval; the user's trees must read the
# same at every instant:
#   1. sampled throughout a whole check.exe run (a second runner, from this folder and from
#      another copy, and a demo refused meanwhile) and a whole demo; no private key left;
#   2. read at once, before anything else starts, after a kill of check.exe, of a test
#      program, of the stand-in enhancer, of the demo and of the demo's enhancer at several
#      instants, a crash of a test program and Ctrl+C, and after everything in the prefix was
#      ended at once (wineserver -k); the next start removes the key a killed run left;
#   3. the refusals: a foreign enhancer window up; no private key to be had;
#   4. the tree check itself: the poll tests built to skip the mapping are caught.
. "$(dirname "$0")/../common/wine_script.sh" "$(realpath "$1")/kit-check"
build=$(realpath "$1")
probe=$(realpath "$2")
unmapped=$(realpath "$3")
started=$(date +%s)

(cd "$build" && cpack -D CPACK_COMPONENTS_ALL=tests -B "$work/package" >/dev/null)
zip=$(ls "$work"/package/*-win32-tests.zip)
cmake -E make_directory "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
kit=$(ls -d "$work"/unpacked/*/tests)
for file in check.exe README-tests.txt TORNEVAL.dll enhancer_standin.exe host.exe enhancer.exe; do
    [ -f "$kit/$file" ] || fail "the kit has no $file"
done

"$run" "$prefix" --start
p() { "$run" "$prefix" "$probe" "$@"; }
dump() {  # FILE [--after-restart]: the user's trees as the registry holds them
    p dump "$(winepath "$1")" "${@:2}" || fail "the trees could not be read"
}
private_keys() {  # the private keys there are now, one a line
    "$run" "$prefix" reg query 'HKCU\Software\Torneval' 2>/dev/null | tr -d '\r' | grep -o 'Torneval\\run-[0-9a-f-]*$' || true
}

# The user's trees; and what a restarted registry keeps of them (the volatile key goes, as at
# a logoff): the baseline after wineserver -k.
p seed || fail "the user's trees could not be made"
dump "$work/before.txt"
for expected in 'type 11, 8 bytes' 'type 7,' 'type 6,' 'type 0,' 'class "Класс ZUM"' 'Сеанс (volatile)' \
    'SOFTWARE\ZUM\Sealed]' 'Sonder Audio\Mixer\Канал 1]' '"音楽" type 1'; do
    grep -qF "$expected" "$work/before.txt" || { cat "$work/before.txt"; fail "the user's trees lack $expected"; }
done
dump "$work/restarted.txt" --after-restart
"$run" "$prefix" --stop
"$run" "$prefix" --start
dump "$work/now.txt"
cmp -s "$work/restarted.txt" "$work/now.txt" || fail "a restarted registry keeps other than the trees without the volatile key"
p volatile
dump "$work/now.txt"
cmp -s "$work/before.txt" "$work/now.txt" || fail "the volatile key could not be made again"

same_now() {  # WHAT [--after-restart]: the trees read as before, now
    local baseline=$work/before.txt
    [ "${2:-}" = --after-restart ] && baseline=$work/restarted.txt
    dump "$work/now.txt" "${@:2}"
    cmp -s "$baseline" "$work/now.txt" || { diff "$baseline" "$work/now.txt" >&2 || true; fail "$1: the user's trees changed"; }
    echo "ok: $1: the user's trees read as they were"
}
watcher=""
watch_start() {  # the trees read again and again until watch_end
    rm -f "$work/stop" "$work/watch.txt" "$work/watch.txt.diff"
    p watch "$(winepath "$work/before.txt")" "$(winepath "$work/stop")" "$(winepath "$work/watch.txt")" &
    watcher=$!
    sleep 1
}
watch_end() {  # WHAT: no reading differed; prints how many there were
    touch "$work/stop"
    wait "$watcher" || fail "$1: the sampling of the trees failed"
    local result
    result=$(cat "$work/watch.txt")
    [[ "$result" =~ ^([0-9]+)\ samples,\ 0\ differing$ ]] && [ "${BASH_REMATCH[1]}" -ge 20 ] ||
        { cat "$work/watch.txt.diff" >&2 2>/dev/null || true; fail "$1: the user's trees did not read the same throughout: $result"; }
    echo "ok: $1: the user's trees read the same in $result"
}
no_private_key() {  # WHAT: a normal end leaves no key of its own
    [ -z "$(private_keys)" ] || fail "$1: a private key was left: $(private_keys)"
}
wait_for_file() {  # FILE: until it has something in it, up to a minute
    for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
    fail "$1 stayed empty"
}
wait_for_line() {  # FILE TEXT: until FILE holds TEXT, up to 20 s
    for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    cat "$1" >&2
    fail "no '$2' in $1"
}

# 1. The whole kit, sampled throughout; a second runner from this folder and from another
#    copy, and a demo, refuse meanwhile.
second=$work/second-copy
cp -r "$kit" "$second"
watch_start
status=0
# A user's GoogleTest settings in the environment, which would run a few cases only.
GTEST_FILTER='*Lamp*' GTEST_REPEAT=2 "$run" "$prefix" "$kit/check.exe" </dev/null >"$work/run.log" 2>&1 &
first=$!
wait_for_file "$kit/results/wine_button_tests.log"
[ -n "$(private_keys)" ] || fail "the runner has no private key while it runs"
for other in "$kit/check.exe" "$second/check.exe" "$kit/host.exe --demo"; do
    refused=0
    "$run" "$prefix" $other </dev/null >"$work/refused.log" 2>&1 || refused=$?
    [ "$refused" = 6 ] || { cat "$work/refused.log"; fail "$other beside a running check.exe exited with $refused"; }
    grep -q 'Another ' "$work/refused.log" || fail "$other did not say why it refused"
    echo "ok: $other refused at once (exit 6) beside a running check.exe"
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
watch_end "a whole run of check.exe"
no_private_key "a whole run of check.exe"
listed=0
for program in "$kit"/*_tests.exe; do
    listed=$((listed + $("$run" "$prefix" "$program" --gtest_list_tests </dev/null 2>/dev/null | tr -d '\r' | grep -c '^  ')))
done
[ "$reported" = "$listed" ] || fail "check.exe ran $reported cases of the $listed its programs hold"
echo "ok: check.exe ran all $listed cases, whatever GoogleTest settings its environment had"
no_private_key "the programs listing their cases"

watch_start
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
grep -q 'enhancer quit' "$work/demo.log" || fail "the demo's timeline is not complete"
watch_end "a whole demo"
no_private_key "a whole demo"

# 2. Kills, each followed at once by a reading of the trees, in a small kit: the lamp tests
#    (they write the enhancer's value), the poll tests (they remove and make its tree) and
#    the stand-in enhancer.
small=$work/small
mkdir -p "$small"
cp "$kit"/check.exe "$kit"/TORNEVAL.* "$kit"/enhancer_standin.exe "$kit"/wine_lamp_tests.exe "$kit"/wine_poll_tests.exe \
    "$small/"
watch_start
enhancer_gone() {  # WHAT: no enhancer window of the killed run's is left within 5 s
    for _ in $(seq 50); do p none && { echo "ok: $1: its enhancer was gone within 5 s"; return 0; }; sleep 0.1; done
    fail "$1: its enhancer was still up after 5 s"
}
left_behind() {  # WHAT: a key is left by the killed run; the next start (a demo) removes it
    local keys
    keys=$(private_keys)
    [ -n "$keys" ] || fail "$1: the killed run left no private key (the kill came too late to show anything)"
    enhancer_gone "$1"
    "$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/next.log" 2>&1 || { cat "$work/next.log"; fail "the demo after $1 failed"; }
    grep -q 'the private key of a run that was ended' "$work/next.log" || fail "the demo after $1 did not say it removed a key"
    no_private_key "the next start after $1"
    echo "ok: $1: the key it left ($(echo "$keys" | tr '\n' ' ')) was removed by the next start"
}
kill_runner() {  # WHAT WAIT...: check.exe killed once WAIT... has passed
    local what=$1 runner
    shift
    rm -rf "$small/results"
    "$run" "$prefix" "$small/check.exe" </dev/null >"$work/killed.log" 2>&1 &
    runner=$!
    "$@"
    kill -9 "$runner"
    wait "$runner" 2>/dev/null || true
    same_now "check.exe killed $what"
}
kill_runner "0.5 s after its start" sleep 0.5
kill_runner "while the lamp tests run" eval 'wait_for_file "$small/results/wine_lamp_tests.log"; sleep 1.5'
kill_runner "while the poll tests run" eval 'wait_for_file "$small/results/wine_poll_tests.log"; sleep 3'
left_behind "check.exe killed while the poll tests ran"
kill_program() {  # WHAT PROGRAM LOG: PROGRAM killed once its log has output; the run goes on
    rm -rf "$small/results"
    local runner status=0
    "$run" "$prefix" "$small/check.exe" </dev/null >"$work/killed.log" 2>&1 &
    runner=$!
    wait_for_file "$small/results/$3"
    sleep 2
    p kill "$2" >/dev/null || fail "no $2 to kill"
    same_now "$1 killed"
    wait "$runner" || status=$?
    cat "$work/killed.log"
    [ "$status" = 1 ] || fail "a run whose $1 was killed exited with $status"
    same_now "the run in which $1 was killed"
    no_private_key "a run whose $1 was killed"
}
kill_program "a test program (the poll tests)" wine_poll_tests.exe wine_poll_tests.log
kill_program "the stand-in enhancer" enhancer_standin.exe wine_poll_tests.log
# ... a test program that crashes.
crash=$work/crash
mkdir -p "$crash"
cp "$kit"/check.exe "$crash/"
cp "$probe" "$crash/zz_crash_tests.exe"
crashed=0
"$run" "$prefix" "$crash/check.exe" </dev/null >"$work/crash.log" 2>&1 || crashed=$?
cat "$work/crash.log"
[ "$crashed" = 1 ] || fail "a run whose test program crashed exited with $crashed"
grep -q 'zz_crash_tests.exe .*ENDED WITHOUT A REPORT' "$work/crash.log" || fail "the crash was not reported"
same_now "a test program crashed"
no_private_key "a run whose test program crashed"
# ... Ctrl+C: the runner ends the running program and all it started, and its own key.
interrupted=0
rm -rf "$small/results"
p interrupt "$(winepath "$small")" "$(winepath "$work/interrupted.log")" >"$work/interrupt.out" 2>&1 || interrupted=$?
cat "$work/interrupt.out" "$work/interrupted.log"
[ "$interrupted" = 0 ] || fail "the runner or its children did not end after Ctrl+C"
grep -q 'runner exit 5,' "$work/interrupt.out" || fail "the interrupted runner did not say so by its exit code"
[[ "$(cat "$work/interrupt.out")" =~ exit\ 5,\ ([0-9]+)\ ms ]] && [ "${BASH_REMATCH[1]}" -lt 20000 ] ||
    fail "the runner took more than 20 s to end after Ctrl+C: the running program was not ended"
[ ! -e "$small/results/wine_poll_tests.xml" ] || fail "the interrupted program wrote its report: it was not ended"
same_now "check.exe sent Ctrl+C while the poll tests ran"
no_private_key "check.exe sent Ctrl+C"

# ... the demo, and its enhancer, killed at several instants; the demo's enhancer goes with it.
kill_demo() {  # LINE [--only-guard GUARD]: the demo killed once its timeline has LINE
    local demo
    "$run" "$prefix" "$kit/host.exe" --demo "${@:2}" </dev/null >"$work/demo-killed.log" 2>&1 &
    demo=$!
    wait_for_line "$work/demo-killed.log" "$1"
    kill -9 "$demo"
    wait "$demo" 2>/dev/null || true
    same_now "the demo killed after '$1'${2:+ (only its ${3:-} guard)}"
    enhancer_gone "the demo killed after '$1'${2:+ (only its ${3:-} guard)}"
}
kill_demo 'enhancer started'
kill_demo 'button pressed'
kill_demo 'processing switched off'
kill_demo 'button pressed' --only-guard job
kill_demo 'button pressed' --only-guard quit-with
left_behind "the demo killed"
demo_status=0
"$run" "$prefix" "$kit/host.exe" --demo </dev/null >"$work/demo-killed.log" 2>&1 &
demo=$!
wait_for_line "$work/demo-killed.log" 'button pressed'
p kill enhancer.exe >/dev/null || fail "no demo's enhancer to kill"
same_now "the demo's enhancer killed after the press"
wait "$demo" || demo_status=$?
[ "$demo_status" = 1 ] || { cat "$work/demo-killed.log"; fail "a demo whose enhancer was killed exited with $demo_status"; }
no_private_key "a demo whose enhancer was killed"
watch_end "the kills, the crash and Ctrl+C"

# ... everything in the prefix ended at once, mid-run, as at a power cut.
rm -rf "$small/results"
"$run" "$prefix" "$small/check.exe" </dev/null >"$work/killed.log" 2>&1 &
runner=$!
wait_for_file "$small/results/wine_poll_tests.log"
sleep 3
wineserver_k() { WINEPREFIX=$prefix wineserver -k; }
wineserver_k
wait "$runner" 2>/dev/null || true
"$run" "$prefix" --start
same_now "everything ended at once (wineserver -k) while the poll tests ran" --after-restart
left_behind "everything ended at once"
p volatile

# 3. Refusals. A foreign enhancer window: everything refuses and touches nothing.
"$run" "$prefix" "$probe" window &
foreign=$!
for _ in $(seq 100); do p find && break; sleep 0.1; done
for program in "check.exe" "enhancer.exe --no-message-box" "host.exe --demo"; do
    refused=0
    "$run" "$prefix" $kit/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
    [ "$refused" = 3 ] || fail "$program ran beside a foreign enhancer window (exit $refused)"
    echo "ok: $program refused (exit 3): $(head -c 100 "$work/refused.log" | tr -d '\r\n')"
    p find || fail "$program touched the foreign window"
    no_private_key "$program beside a foreign enhancer window"
done
grep -q 'enhancer started' "$work/refused.log" && fail "the demo started an enhancer beside a foreign one"
same_now "a foreign enhancer window was up"
kill "$foreign" 2>/dev/null || true
wait "$foreign" 2>/dev/null || true

# ... no private key can be made: each refuses with its own exit code and runs nothing.
p deny-place || fail "the place of the private keys could not be closed"
rm -rf "$kit/results"
for program in "check.exe" "enhancer.exe --no-message-box" "host.exe --demo" "wine_lamp_tests.exe"; do
    refused=0
    "$run" "$prefix" $kit/$program </dev/null >"$work/refused.log" 2>&1 || refused=$?
    cat "$work/refused.log"
    [ "$refused" = 4 ] || fail "$program ran with no private key to be had (exit $refused)"
    grep -q 'HKCU.Software.Torneval' "$work/refused.log" || fail "$program did not say where it could not make its key"
    echo "ok: $program refused (exit 4) with no private key to be had"
done
grep -q 'enhancer started' "$work/refused.log" && fail "the demo started its enhancer with no private key"
grep -q '\[ RUN' "$work/refused.log" && fail "the tests ran with no private key"
[ ! -e "$kit/results" ] || fail "check.exe made its results folder with no private key"
p allow-place || fail "the place of the private keys could not be opened again"
same_now "no private key to be had"

# 4. The tree check catches a test program that skips the mapping: the poll tests, built so.
plant=$work/plant
mkdir -p "$plant"
cp "$kit"/check.exe "$kit"/TORNEVAL.* "$kit"/enhancer_standin.exe "$plant/"
cp "$unmapped" "$plant/unmapped_tests.exe"
watch_start
"$run" "$prefix" "$plant/check.exe" </dev/null >"$work/plant.log" 2>&1 || true
touch "$work/stop"
wait "$watcher" || true
result=$(cat "$work/watch.txt")
[[ "$result" =~ ,\ ([0-9]+)\ differing$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] ||
    fail "a test program that skips the private key went unseen: $result"
dump "$work/now.txt"
! cmp -s "$work/before.txt" "$work/now.txt" || fail "a test program that skips the private key left the trees as they were"
echo "ok: a test program that skips the private key was caught ($result)"
echo "the kit: every check held, in $(( $(date +%s) - started )) s"

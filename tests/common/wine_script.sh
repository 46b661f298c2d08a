# Sourced by the Wine suite's shell tests, first thing: strict mode, a word for every way the
# test can fail, and a private Wine prefix under WORK, made afresh, whose wineserver is stopped
# however the test ends.
#   . tests/common/wine_script.sh WORK
# Sets here (the checkout), run (cmake/wine-run), work and prefix; defines fail and winepath.
set -Eeuo pipefail
# A command that fails outside a check would otherwise end the test without a word.
trap 'status=$?; [ "$BASH_SUBSHELL" != 0 ] || echo "FAILED: line $LINENO ended the test with exit $status: $BASH_COMMAND" >&2' ERR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
run="$here/cmake/wine-run"
work=$1
prefix=$work/prefix
"$run" "$prefix" --stop
rm -rf "$work"
mkdir -p "$work"
trap '"$run" "$prefix" --stop' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
winepath() { WINEPREFIX=$prefix WINEDEBUG=-all command winepath -w "$1" 2>/dev/null; }

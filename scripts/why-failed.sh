#!/usr/bin/env bash
# Prints, for each test of the last ctest run in BUILD_DIR that did not
# pass, the lines that say why: GoogleTest's failure messages with the lines
# after them, or, where there are none (a crash, a time-out), the end of the
# test's output. ctest's own summary only names the failed tests, and with
# --output-on-failure their reasons sit far up a long log, among the sound
# libraries' chatter; a reader who sees only the log's tail gets them here.
#   usage: scripts/why-failed.sh BUILD_DIR
set -uo pipefail
log="${1:?usage: $0 BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
function noise(line) {
    return line ~ /^ALSA lib |^Cannot connect to server|^jack server is not running|^JackShm|snd_pcm_jack_open|^$/
}
function report(    i, j, shown, told) {
    printf "---- %s (%s)\n", name, verdict
    shown = 0
    for (i = 0; i < n && shown < 40; ++i) {
        if (lines[i] !~ /: Failure$/) continue
        for (j = i; j < n && j < i + 8 && shown < 40; ++j) { print "  " lines[j]; ++shown }
        told = 1
    }
    if (told) return
    j = 0
    for (i = n - 1; i >= 0 && j < 15; --i) if (!noise(lines[i])) keep[j++] = lines[i]
    for (i = j - 1; i >= 0; --i) print "  " keep[i]
}
/^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); n = 0; out = 0; next }
/^Output:$/ { out = 1; getline; next }
/^<end of output>$/ { out = 0; next }
out { lines[n++] = $0; next }
/^Test / && !/^Test time/ && !/^Test Passed\./ { verdict = $0; report() }
' "$log"

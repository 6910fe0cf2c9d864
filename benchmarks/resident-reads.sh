#!/bin/bash
# Whole-process timing of the tool's promptless reads in the test build: `vantle keys list | cat`
# answered by the app lane (no app running) and by the running app's resident-read socket, beside
# `cat` of a 0600 file. Mean wall time of N runs each (20 unless given), in milliseconds.
#   benchmarks/resident-reads.sh <build>/Vantle.app [runs]
# (pass and secret-tool are compared only where they are installed: scripts/install-deps does not
# install them.)
set -eu
bundle=$(cd "$1" && pwd); runs=${2:-20}
home=$(mktemp -d /tmp/vt-bench-home-XXXXXX); state=$(mktemp -d /tmp/vt-bench-state-XXXXXX)
display=":$((300 + $$ % 100))"
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$home" "$state"' EXIT
environment=(DISPLAY=$display VANTLE_TEST_HOME=$home PATH=/usr/bin:/bin VANTLE_TEST_STATE_ROOT=$state
             VANTLE_TEST_GROUP=$(id -gn) VANTLE_TEST_INSTALLED_APP=$bundle)
printf 'value-0123456789\n' > "$home/secret"; chmod 0600 "$home/secret"

mean() {  # mean wall milliseconds of `runs` runs of the shell command $1
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do env -i "${environment[@]}" /bin/sh -c "$1" > /dev/null; done
    end=$(date +%s%N)
    echo "scale=2; ($end - $start) / 1000000 / $runs" | bc
}

tool="$bundle/Contents/MacOS/vantle"
echo "cat of a 0600 file:             $(mean "cat '$home/secret' | cat") ms"
command -v pass > /dev/null && echo "pass show:                      (install pass and a store to compare)"
echo "vantle keys list | cat, lane:   $(mean "'$tool' keys list | cat") ms"

Xvfb "$display" -screen 0 1024x768x24 > /dev/null 2>&1 & xvfb=$!
sleep 1
env -i "${environment[@]}" "$bundle/Contents/MacOS/Vantle" > /dev/null 2>&1 & app=$!
for _ in $(seq 100); do [ -S "$home/.local/share/Vantle/ResidentRead/v1/read.sock" ] && break; sleep 0.1; done
sleep 1
echo "vantle keys list | cat, socket: $(mean "'$tool' keys list | cat") ms"

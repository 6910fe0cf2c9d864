#!/bin/bash
# Idle wake-ups of the installed app, as a person runs it: the test build's bundle installed with
# the real install-bundle script into a trial root below the build folder with a throw-away group
# (as read-comparison.sh installs it), started as the user nobody under a private Xvfb with a
# fresh home (no group of devices), left to settle, then watched for a span (60 s unless given):
#
#   sudo benchmarks/idle-wakeups-installed.sh [<test build, default build-test>] [seconds, default 60] [trace seconds, default 20] [<file to keep the trace in>]
#
# It prints the wake-ups per second counted three ways over the same span: the context switches
# of all the app's threads (voluntary and involuntary, /proc/<pid>/task/*/status, before and
# after), and, when perf is there, the sched:sched_switch events of the app's threads (each one a
# time a thread ran and gave the processor up) and the sched:sched_wakeup events perf counts for
# the process. Then it traces the app's threads with strace -f for a shorter span and prints the
# system calls they made, most first, and the threads that made them: what wakes it.
set -euo pipefail
export LC_ALL=C

repository=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repository/build-test}" && pwd)
span=${2:-60}
trace_span=${3:-20}
keep_trace=${4:-}
user=65534  # nobody
installer="$build/install-bundle"

fail() { printf 'idle-wakeups-installed: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "runs as root: it installs the bundle into a trial root and acts as the user nobody"
for tool in Xvfb setpriv groupadd groupdel strace; do
    command -v "$tool" > /dev/null || fail "needs $tool"
done
[ -x "$installer" ] && [ -d "$build/Vantle.app" ] || fail "no test build at $build: build it with VANTLE_TEST_HOOKS=ON first"
perf=$(command -v perf || true)

installed_app=$(sed -n "s/^installed_app='\(.*\)'$/\1/p" "$installer")
state_dir=$(sed -n "s/^state_dir='\(.*\)'$/\1/p" "$installer")

# The running-code checks trust a bundle only when every folder above it belongs to root and only
# root may write it, which /tmp is not: the trial install goes below the build folder.
mkdir -p "$build/benchmarks/idle-wakeups"
chmod 0755 "$build/benchmarks/idle-wakeups"
installs=$(mktemp -d "$build/benchmarks/idle-wakeups/run-XXXXXX")
scratch=$(mktemp -d /tmp/vt-idle-XXXXXX)
chmod 0755 "$installs" "$scratch"
group="vt-idle-$((RANDOM * 32768 + RANDOM))"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    rm -rf -- "$scratch" "$installs"
    if getent group "$group" > /dev/null; then groupdel "$group"; fi
}
trap cleanup EXIT

root="$installs/root"; mkdir -m 0755 "$root"
"$installer" --bundle "$build/Vantle.app" --root "$root" --group "$group" > /dev/null
app="$root$installed_app"; state="$root$state_dir"

home="$scratch/home"; runtime="$scratch/runtime"
mkdir -m 0700 "$home" "$runtime"
chown "$user:$user" "$home" "$runtime"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$scratch/display" > /dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
display=$(head -n 1 "$scratch/display")
[ -n "$display" ] || fail "Xvfb did not start"

environment=(PATH=/usr/bin:/bin LC_ALL=C HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY=":$display"
             VANTLE_TEST_HOME="$home" VANTLE_TEST_INSTALLED_APP="$app" VANTLE_TEST_STATE_ROOT="$state" VANTLE_TEST_GROUP="$group"
             VANTLE_TEST_USER_RUNTIME_ROOT="$runtime")
# The subshell becomes setpriv and then the app, so $! is the app's own process id.
(exec setpriv --reuid=$user --regid=$user --clear-groups -- /usr/bin/env -i "${environment[@]}" "$app/Contents/MacOS/Vantle") \
    > "$scratch/app.log" 2>&1 & app_pid=$!; pids+=("$app_pid")
sleep 10  # its start, the first window among it, settles
kill -0 "$app_pid" 2> /dev/null || fail "the app ended at its start: $(cat "$scratch/app.log")"

switches() { cat /proc/"$app_pid"/task/*/status 2> /dev/null | awk '/ctxt_switches/ { total += $2 } END { print total + 0 }'; }
threads() { ls /proc/"$app_pid"/task | wc -l; }
printf 'installed app %s, pid %s, %s threads; %s s idle\n' "$app" "$app_pid" "$(threads)" "$span"
before=$(switches)
if [ -n "$perf" ]; then
    perf stat -x, -o "$scratch/perf" -e sched:sched_switch,sched:sched_wakeup -p "$app_pid" -- sleep "$span" 2> /dev/null
else
    sleep "$span"
fi
after=$(switches)
kill -0 "$app_pid" 2> /dev/null || fail "the app ended while idle: $(cat "$scratch/app.log")"
awk -v n=$((after - before)) -v s="$span" 'BEGIN { printf "  context switches of all its threads: %.2f/s (%d in %d s)\n", n / s, n, s }'
if [ -n "$perf" ]; then
    awk -F, -v s="$span" '$3 ~ /^sched:/ { printf "  %-36s %.2f/s (%d in %d s)\n", $3 " (perf):", $1 / s, $1, s }' "$scratch/perf"
fi

# What wakes it: every system call of every thread for a shorter span.
timeout --signal=INT "$trace_span" strace -f -qq -tt -p "$app_pid" -o "$scratch/trace" 2> /dev/null || true
[ -z "$keep_trace" ] || cp -- "$scratch/trace" "$keep_trace"
printf '  system calls over %s s of strace -f (most first; resumed halves not counted twice):\n' "$trace_span"
grep -v 'resumed>' "$scratch/trace" | sed -n 's/^\([0-9]*\) *[0-9:.]* \([a-z_0-9]*\)(.*/\1 \2/p' > "$scratch/calls" || true
awk '{ count[$2]++ } END { for (call in count) printf "    %-20s %6d  (%.2f/s)\n", call, count[call], count[call] / span }' span="$trace_span" "$scratch/calls" | sort -k2 -nr | head -15
printf '  by thread:\n'
awk '{ count[$1]++ } END { for (tid in count) print tid, count[tid] }' "$scratch/calls" | sort -k2 -nr | head -10 |
    while read -r tid count; do
        name=$(cat /proc/"$app_pid"/task/"$tid"/comm 2> /dev/null || echo "(ended)")
        printf '    %-8s %-20s %6d\n' "$tid" "$name" "$count"
    done
# When they come: the calls in each second of the trace (a burst every few seconds is a timer).
printf '  calls in each second of the trace: %s\n' "$(grep -v 'resumed>' "$scratch/trace" | awk '{ split($2, t, ":"); second = t[1] * 3600 + t[2] * 60 + int(t[3]); if (!first) first = second; count[second - first]++; last = second - first }
    END { for (s = 0; s <= last; s++) printf "%d ", count[s] + 0 }')"

#!/bin/bash
# `vantle incident list` over a register of 80,000 incidents (320,000 events), beside `jq -c .`
# over the same file: whole processes, run in turn (the tool, then jq, then the tool again, ...)
# so that the machine's drift falls on both alike. jq only reads and re-prints each line; the tool
# also decodes and checks every event, folds the incidents, rates each against the risk
# declarations and prints one document, so matching jq is the aim.
#
#   benchmarks/incident-list-comparison.sh [<test build, default build-test>] [runs, default 10] [incidents, default 80000] [list|status]
#
# `status` times `vantle incident status` instead of the list (every incident of this register is
# unresolved or a live leak, so it prints every incident once, in two lists). Pin it to a couple of
# cores on a shared machine (taskset -c 2,3 benchmarks/...): both commands run on the same ones.
#
# The register lives in the protected state, which the tool reads through the app's read lane. The
# test build is given a stand-in, as its tests give one: a private temporary folder as the state
# root (VANTLE_TEST_STATE_ROOT), this process's effective group as the protected group
# (VANTLE_TEST_GROUP), the build's own bundle as the installed app (VANTLE_TEST_INSTALLED_APP), a
# throw-away home (VANTLE_TEST_HOME) and a runtime folder with no user manager in it
# (VANTLE_TEST_USER_RUNTIME_ROOT), so that nothing of the real system is read or woken.
#
# Each run is timed by GNU time (/usr/bin/time): wall seconds, CPU seconds (user + system of the
# process and every process it waited for: the tool and its app lane) and peak memory (the largest
# resident size among them). It prints, for each command, the median and range (fastest to
# slowest) of the runs, the ratios of the tool to jq taken run by run (median and range), and the
# tool's peak memory against the register's size. Prefer the CPU ratio on a loaded machine. It
# needs jq and GNU time (scripts/install-deps --benchmarks installs jq).
set -euo pipefail
export LC_ALL=C

repository=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repository/build-test}" && pwd)
runs=${2:-10}
incidents=${3:-80000}
read_command=${4:-list}
bundle="$build/Vantle.app"
tool="$bundle/Contents/MacOS/vantle"

fail() { printf 'incident-list-comparison: %s\n' "$*" >&2; exit 1; }
for program in jq awk python3; do
    command -v "$program" > /dev/null || fail "needs $program (scripts/install-deps --benchmarks installs it)"
done
[ -x /usr/bin/time ] || fail "needs GNU time at /usr/bin/time (Debian's time package)"
[ -x "$tool" ] || fail "no test build at $build: build the vantle target with VANTLE_TEST_HOOKS=ON first"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "runs must be a positive number, not $runs"
[[ "$incidents" =~ ^[1-9][0-9]*$ ]] || fail "incidents must be a positive number, not $incidents"
case "$read_command" in list | status) ;; *) fail "the command is list or status, not $read_command" ;; esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vt-incident-bench.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
home="$scratch/home"; runtime="$scratch/runtime"; state="$scratch/state"; results="$scratch/results"
mkdir -m 0700 "$home" "$runtime" "$state" "$results"

# The stand-in protected state: the user's folder below the root belongs to this user and the
# protected group and is closed to others, as the tool requires; the register's folder inside it.
group=$(id -gn)
user_folder="$state/$(id -u)"
mkdir -m 0700 "$user_folder"
chgrp "$group" "$user_folder"
folder="$user_folder/Incidents/v1"
mkdir -m 0700 "$user_folder/Incidents" "$folder"
register="$folder/credential-incidents.jsonl"

# Incidents of four events each: opened, a remediation, a supersession and, for every other one,
# a resolution or a revocation, over a spread of planes and times.
(umask 077; awk -v incidents="$incidents" 'BEGIN {
    split("vt:svc env:api/TOKEN config:deploy/KEY repo:site/SECRET", planes, " ")
    for (n = 0; n < incidents; n++) {
        id = sprintf("inc-20260101-%08x", n)
        day = sprintf("2026-%02d-%02dT%02d:%02d:00Z", n % 12 + 1, n % 28 + 1, n % 24, n % 60)
        coordinate = planes[n % 4 + 1] n
        printf "{\"actor\":\"bench\",\"at\":\"%s\",\"coordinate\":\"%s\",\"exposure\":\"agent-transcript\",\"incidentId\":\"%s\",\"kind\":\"opened\",\"narrative\":\"Pasted into a transcript\",\"schemaVersion\":\"vantle.credential-incident.v1\"}\n", day, coordinate, id
        printf "{\"action\":\"surface-closed\",\"actor\":\"bench\",\"at\":\"%s\",\"incidentId\":\"%s\",\"kind\":\"remediated\",\"schemaVersion\":\"vantle.credential-incident.v1\"}\n", day, id
        printf "{\"actor\":\"bench\",\"at\":\"%s\",\"incidentId\":\"%s\",\"kind\":\"superseded\",\"newFingerprint\":\"hmac-sha256:%012x\",\"schemaVersion\":\"vantle.credential-incident.v1\"}\n", day, id, n
        if (n % 2)
            printf "{\"actor\":\"bench\",\"at\":\"%s\",\"incidentId\":\"%s\",\"kind\":\"resolved\",\"schemaVersion\":\"vantle.credential-incident.v1\"}\n", day, id
        else
            printf "{\"actor\":\"bench\",\"at\":\"%s\",\"evidence\":\"curl -I returned 401\",\"incidentId\":\"%s\",\"kind\":\"revoked\",\"schemaVersion\":\"vantle.credential-incident.v1\"}\n", day, id
    }
}' > "$register")
chmod 0600 "$register"

environment=(PATH=/usr/bin:/bin LC_ALL=C HOME="$home" VANTLE_TEST_HOME="$home" VANTLE_TEST_INSTALLED_APP="$bundle"
             VANTLE_TEST_STATE_ROOT="$state" VANTLE_TEST_GROUP="$group" VANTLE_TEST_USER_RUNTIME_ROOT="$runtime")
listing=(/usr/bin/env -i "${environment[@]}" "$tool" incident "$read_command")
reprint=(jq -c . "$register")

"${listing[@]}" > "$scratch/listing.json" 2> "$scratch/listing.err" || fail "the tool failed: $(cat "$scratch/listing.err" "$scratch/listing.json")"
if [ "$read_command" = list ]; then
    count=$(jq '.count' "$scratch/listing.json")
else
    count=$(jq '.counts.total' "$scratch/listing.json")
fi
[ "$count" = "$incidents" ] || fail "the tool listed $count incidents, not $incidents"
register_bytes=$(wc -c < "$register")
printf 'register: %s events, %s bytes; the tool lists %s incidents\n' "$(wc -l < "$register")" "$register_bytes" "$count"

# One timed run: appends "<wall s> <user s> <system s> <peak KiB>" to the results file.
timed() {
    local file=$1; shift
    /usr/bin/time -o "$scratch/time" -f '%e %U %S %M' "$@" > /dev/null 2> "$scratch/run.err" || fail "$* failed: $(cat "$scratch/run.err")"
    cat "$scratch/time" >> "$file"
}
# A warm-up of each, then the measured runs in turn.
"${listing[@]}" > /dev/null
"${reprint[@]}" > /dev/null
for ((run = 0; run < runs; run++)); do
    timed "$results/vantle" "${listing[@]}"
    timed "$results/jq" "${reprint[@]}"
done

python3 - "$results" "$register_bytes" "$read_command" <<'TABLE'
import os, statistics, sys
results, register, command = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def rows(name):
    with open(os.path.join(results, name)) as lines:
        return [[float(field) for field in line.split()] for line in lines if line.strip()]
tool, jq = rows("vantle"), rows("jq")
def figure(values, unit, scale=1.0):
    return "%.3f [%.3f–%.3f] %s" % (statistics.median(values) * scale, min(values) * scale, max(values) * scale, unit)
def columns(run):
    return {"wall": run[0], "cpu": run[1] + run[2], "peak": run[3] * 1024 / 1e6}
print("%d runs each, median [fastest–slowest]" % len(tool))
for label, runs in (("vantle incident " + command, tool), ("jq -c .", jq)):
    values = [columns(run) for run in runs]
    print("  %-22s wall %s   cpu %s   peak %s" % (label, figure([v["wall"] for v in values], "s"), figure([v["cpu"] for v in values], "s"),
                                                 figure([v["peak"] for v in values], "MB")))
pairs = [(columns(a), columns(b)) for a, b in zip(tool, jq)]
for key in ("wall", "cpu"):
    ratios = [a[key] / b[key] for a, b in pairs if b[key] > 0]
    print("  ratio (vantle / jq), %-4s run by run: %s" % (key, figure(ratios, "×")))
peaks = [columns(run)["peak"] * 1e6 / register for run in tool]
print("  vantle's peak memory / the register's %.1f MB: %s" % (register / 1e6, figure(peaks, "×")))
TABLE

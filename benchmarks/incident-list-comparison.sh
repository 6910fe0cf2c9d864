#!/bin/bash
# `vantle incident list` over a register of 10,000 events, beside `jq -c .` over the same file,
# whole processes, side by side, in one hyperfine run. jq only reads and re-prints each line; the
# tool also decodes and checks every event, folds the incidents, rates each against the risk
# declarations and prints one document, so matching jq is the aim.
#
#   benchmarks/incident-list-comparison.sh [<test build, default build-test>] [runs, default 20]
#
# It uses the test build's tool (VANTLE_TEST_HOME points it at a throw-away home) and needs
# hyperfine and jq (scripts/install-deps --benchmarks installs both).
set -euo pipefail
export LC_ALL=C

repository=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repository/build-test}" && pwd)
runs=${2:-20}
tool="$build/Vantle.app/Contents/MacOS/vantle"
events=10000

fail() { printf 'incident-list-comparison: %s\n' "$*" >&2; exit 1; }
for program in hyperfine jq; do
    command -v "$program" > /dev/null || fail "needs $program (scripts/install-deps --benchmarks installs it)"
done
[ -x "$tool" ] || fail "no test build at $build: build the vantle target with VANTLE_TEST_HOOKS=ON first"

home=$(mktemp -d /tmp/vt-incident-bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
folder="$home/.local/share/Vantle/Incidents/v1"
mkdir -p "$folder"
chmod -R 0700 "$home/.local"
register="$folder/credential-incidents.jsonl"

# 2,500 incidents of four events each: opened, a remediation, a supersession and, for every
# other one, a resolution or a revocation, over a spread of planes and times.
planes=("vt:svc" "env:api/TOKEN" "config:deploy/KEY" "repo:site/SECRET")
for ((n = 0; n < events / 4; n++)); do
    id=$(printf 'inc-20260101-%08x' "$n")
    day=$(printf '2026-%02d-%02dT%02d:%02d:00Z' $((n % 12 + 1)) $((n % 28 + 1)) $((n % 24)) $((n % 60)))
    coordinate=${planes[n % 4]}$n
    printf '{"actor":"bench","at":"%s","coordinate":"%s","exposure":"agent-transcript","incidentId":"%s","kind":"opened","narrative":"Pasted into a transcript","schemaVersion":"vantle.credential-incident.v1"}\n' "$day" "$coordinate" "$id"
    printf '{"action":"surface-closed","actor":"bench","at":"%s","incidentId":"%s","kind":"remediated","schemaVersion":"vantle.credential-incident.v1"}\n' "$day" "$id"
    printf '{"actor":"bench","at":"%s","incidentId":"%s","kind":"superseded","newFingerprint":"hmac-sha256:%012x","schemaVersion":"vantle.credential-incident.v1"}\n' "$day" "$id" "$n"
    if ((n % 2)); then
        printf '{"actor":"bench","at":"%s","incidentId":"%s","kind":"resolved","schemaVersion":"vantle.credential-incident.v1"}\n' "$day" "$id"
    else
        printf '{"actor":"bench","at":"%s","evidence":"curl -I returned 401","incidentId":"%s","kind":"revoked","schemaVersion":"vantle.credential-incident.v1"}\n' "$day" "$id"
    fi
done > "$register"
chmod 0600 "$register"

count=$(VANTLE_TEST_HOME="$home" "$tool" incident list | jq '.count')
[ "$count" = $((events / 4)) ] || fail "the tool listed $count incidents, not $((events / 4))"
printf 'register: %s events, %s bytes; the tool lists %s incidents\n' "$(wc -l < "$register")" "$(wc -c < "$register")" "$count"

hyperfine --warmup 3 --runs "$runs" -N \
    --command-name 'vantle incident list' "env VANTLE_TEST_HOME=$home $tool incident list" \
    --command-name 'jq -c .' "jq -c . $register" \
    --export-json "$home/result.json" > /dev/null
jq -r '.results[] | "\(.command): mean \(.mean * 1000 | floor) ms, median \(.median * 1000 | floor) ms (\(.min * 1000 | floor) to \(.max * 1000 | floor))"' "$home/result.json"
jq -r '"ratio (vantle / jq), medians: \(.results[0].median / .results[1].median * 100 | floor / 100)"' "$home/result.json"

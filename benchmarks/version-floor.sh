#!/bin/bash
# `vantle --version` beside the floors it is held to: /bin/true and empty programs that link the
# shared libcrypto alone, one in C and one in C++ (which also maps the shared libstdc++, as every
# C++ program of the system does), and the same two linked with -static-libstdc++ -static-libgcc.
# It also relinks the build's own `vantle` that way, into a scratch folder (never the bundle), to
# show what a static C++ runtime would change.
#
#   benchmarks/version-floor.sh [<test build, default build-test>] [runs, default 5]
#
# Two figures: user-space instructions counted by callgrind (repeatable whatever the machine's
# load: the one to trust on a busy machine; it leaves out the kernel's side of exec and of mapping
# the libraries), and the CPU time of whole processes, user and kernel, from perf stat's
# task-clock averaged over 50 starts, `runs` times in turn. Each ratio is taken round by round and
# printed as median [lowest–highest]. Needs valgrind, perf, cc and c++ with libcrypto's headers.
set -euo pipefail
export LC_ALL=C

repository=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repository/build-test}" && pwd)
runs=${2:-5}
tool="$build/Vantle.app/Contents/MacOS/vantle"

fail() { printf 'version-floor: %s\n' "$*" >&2; exit 1; }
for program in valgrind perf cc c++ ninja python3; do
    command -v "$program" > /dev/null || fail "needs $program"
done
[ -x "$tool" ] || fail "no test build at $build: build the vantle target first"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vt-version-floor.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT

printf '#include <openssl/crypto.h>\nint main(void) { return OpenSSL_version_num() == 0; }\n' > "$scratch/empty.c"
printf '#include <openssl/crypto.h>\n#include <iostream>\nint main() { std::cout << ""; return OpenSSL_version_num() == 0; }\n' > "$scratch/empty.cpp"
cc -O2 "$scratch/empty.c" -o "$scratch/empty-c" -lcrypto
c++ -O2 "$scratch/empty.cpp" -o "$scratch/empty-c++" -lcrypto
c++ -O2 -static-libstdc++ -static-libgcc "$scratch/empty.cpp" -o "$scratch/empty-c++-static" -lcrypto

# The build's own link of vantle, with the C++ runtime linked in, written to the scratch folder.
link=$(cd "$build" && ninja -t commands Vantle.app/Contents/MacOS/vantle | tail -n 1)
case "$link" in *" -o Vantle.app/Contents/MacOS/vantle "*) ;; *) fail "could not find the link of vantle in $build" ;; esac
(cd "$build" && sh -c "${link/ -o Vantle.app\/Contents\/MacOS\/vantle / -static-libstdc++ -static-libgcc -o $scratch/vantle-static }")

names=(true empty-c empty-c++ empty-c++-static vantle vantle-static)
declare -A commands=([true]="/bin/true" [empty-c]="$scratch/empty-c" [empty-c++]="$scratch/empty-c++"
                     [empty-c++-static]="$scratch/empty-c++-static" [vantle]="$tool --version" [vantle-static]="$scratch/vantle-static --version")
for name in "${names[@]}"; do
    ${commands[$name]} > /dev/null || fail "$name failed"
    printf '%s %s\n' "$name" "$(ldd ${commands[$name]%% *} 2> /dev/null | grep -c '=> /' || true)" >> "$scratch/libraries"
done

for ((round = 0; round < runs; round++)); do
    for name in "${names[@]}"; do
        instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null ${commands[$name]} 2>&1 > /dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
        clock=$(perf stat -x, -e task-clock -r 50 ${commands[$name]} 2>&1 > /dev/null | awk -F, '/task-clock/ { print $1 }')
        printf '%s %s %s %s\n' "$round" "$name" "$instructions" "$clock" >> "$scratch/rounds"
    done
done

python3 - "$scratch/rounds" "$scratch/libraries" <<'TABLE'
import collections, statistics, sys
rounds = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    number, name, instructions, clock = line.split()
    rounds[int(number)][name] = (int(instructions), float(clock))
libraries = dict(line.split() for line in open(sys.argv[2]))
def figure(values, form):
    return (form + " [" + form + "–" + form + "]") % (statistics.median(values), min(values), max(values))
print("%d rounds, median [lowest–highest]" % len(rounds))
for name in ("true", "empty-c", "empty-c++", "empty-c++-static", "vantle", "vantle-static"):
    print("  %-18s %s shared libraries   instructions %s   task-clock %s ms" % (
        name, libraries[name], figure([r[name][0] for r in rounds.values()], "%.0f"), figure([r[name][1] for r in rounds.values()], "%.2f")))
for a, b in (("vantle", "empty-c"), ("vantle", "empty-c++"), ("vantle-static", "empty-c"), ("vantle-static", "empty-c++-static"),
             ("vantle", "true")):
    print("  %-14s / %-17s instructions %s×   task-clock %s×" % (
        a, b, figure([r[a][0] / r[b][0] for r in rounds.values()], "%.3f"), figure([r[a][1] / r[b][1] for r in rounds.values()], "%.2f")))
TABLE

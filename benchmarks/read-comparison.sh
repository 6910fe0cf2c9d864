#!/bin/bash
# Whole-process read times side by side, on this machine, in one run, as an ordinary user:
#
#   vantle keys read demo API_KEY | cat          the app lane (no app running, and with it running)
#   vantle operator read <name> | cat            the app lane, and the running app's resident-read socket
#   vantle keys list | cat                       the app lane, and the socket
#   pass show <entry> | cat                      a throw-away GNUPGHOME with a passphrase-less key
#   secret-tool lookup <attr> <value> | cat      gnome-keyring on a private D-Bus session bus
#   cat <0600 file> | cat
#   vantle --version, beside /bin/true                    the tool's own start
#   one custody read through the broker, beside a spawn of /bin/true and a broker start given no
#   request (CustodyReadBenchmark)
#
# Run as root (the install and the throw-away group need it) from the repository:
#   benchmarks/read-comparison.sh [--before <older test build>] [--no-profile] [--trial-root] [<test build, default build-test>] [runs, default 30]
# --before also times `vantle --version`, `vantle keys read` (with and without the app) and the
# custody read of an older test build's bundle, installed and seeded the same way, in the same
# runs as the others (its commands carry an `env` to reach its own home and install: one exec more
# than this build's, so they read a little slower than that build would alone). Unless given
# --no-profile, it records the lane's `keys read` with perf, only the processes of the reads (a
# cgroup of their own), and prints where their time goes, by program and step. This build's bundle
# is installed where a person's install puts it (the build's installed app and state root, e.g.
# /opt/Vantle.app and /var/lib/vantle, which must not exist yet) and its commands run without the
# test build's overrides of those places, so that the checks a test root skips (the folders above
# the state root, the installed bundle's own) run as on a person's computer; that install is
# removed again with the build's uninstall-bundle when it ends. --trial-root installs it into a
# temporary root below the build folder instead (where something is installed already). The table
# ends with how many shared libraries each program maps at its start, and the system calls of one
# `keys read | cat` (strace -f -c), with each program's openat, newfstatat and getdents64.
#
# The test build's bundle is installed with the real install-bundle script, with a throw-away
# group, and every measured command runs as the user nobody (through setpriv,
# as the installed-isolation tests do), so that the setgid tool, the broker's group and the
# executable digest cache (kept only for a non-root user) behave as on a person's computer. Every
# command is piped into cat, as an agent reads it. Times are hyperfine's mean ± σ of the wall time
# with its shell start subtracted, their median and range (fastest to slowest run); ratios are
# against `secret-tool lookup` of the same phase (`vantle --version` against /bin/true). The first
# phase runs with no app; the second starts the installed app under a private Xvfb. Each phase
# then times the CPU of `keys read | cat` beside `secret-tool lookup | cat` in 15 batches of 20
# calls each, counting the session bus's, the keyring daemon's and the running app's share, and
# prints their ratio (the figure to trust on a loaded machine); with --before, the older build's
# read takes its batches in the same rounds.
set -euo pipefail
export LC_ALL=C

repository=$(cd "$(dirname "$0")/.." && pwd)
before=''; profile=yes; installed=yes; positional=()
while [ $# -gt 0 ]; do
    case "$1" in
        --before) [ $# -ge 2 ] || { echo "read-comparison: --before needs a build folder" >&2; exit 1; }; before=$(cd "$2" && pwd); shift 2 ;;
        --profile) profile=yes; shift ;;
        --no-profile) profile=''; shift ;;
        # The default; the spelling of earlier versions.
        --installed) installed=yes; shift ;;
        --trial-root) installed=''; shift ;;
        *) positional+=("$1"); shift ;;
    esac
done
build=$(cd "${positional[0]:-$repository/build-test}" && pwd)
runs=${positional[1]:-30}
user=65534  # nobody
bundle="$build/Vantle.app"
installer="$build/install-bundle"

fail() { printf 'read-comparison: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "runs as root: it installs the bundle and acts as the user nobody"
for tool in hyperfine pass gpg gpgconf gnome-keyring-daemon secret-tool dbus-daemon dbus-send Xvfb setpriv groupadd groupdel python3; do
    command -v "$tool" > /dev/null || fail "needs $tool (scripts/install-deps --benchmarks installs it)"
done
[ -z "$profile" ] || command -v perf > /dev/null || fail "the profile needs perf (scripts/install-deps benchmarks installs it; --no-profile leaves it out)"
[ -z "$before" ] || { [ -x "$before/install-bundle" ] && [ -x "$before/benchmarks/CustodyReadBenchmark" ]; } || fail "no test build at $before"
[ -x "$installer" ] && [ -d "$bundle" ] || fail "no test build at $build: build it with VANTLE_TEST_HOOKS=ON first"
[ -x "$build/benchmarks/CustodyReadBenchmark" ] && [ -x "$build/tools/vt-sign-bundle" ] || fail "$build has no CustodyReadBenchmark or vt-sign-bundle"

# Where the install script puts the app and the stores, below the trial root.
installed_app=$(sed -n "s/^installed_app='\(.*\)'$/\1/p" "$installer")
state_dir=$(sed -n "s/^state_dir='\(.*\)'$/\1/p" "$installer")

# The trial installs go below the build folder: the running-code checks trust a bundle only when
# every folder above it belongs to root and only root may write it, which /tmp is not. The homes
# go below /tmp, where the socket paths stay short enough.
mkdir -p "$build/benchmarks/read-comparison"
chmod 0755 "$build/benchmarks/read-comparison"
installs=$(mktemp -d "$build/benchmarks/read-comparison/run-XXXXXX")
scratch=$(mktemp -d /tmp/vt-readcmp-XXXXXX)
chmod 0755 "$installs" "$scratch"
group="vt-bench-$((RANDOM * 32768 + RANDOM))"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    [ -z "${gnupg:-}" ] || as_user gpgconf --kill all > /dev/null 2>&1 || true
    [ -z "${cgroup:-}" ] || rmdir "$cgroup" 2> /dev/null || true
    [ -z "${cpu_cgroup:-}" ] || rmdir "$cpu_cgroup" 2> /dev/null || true
    # The installed copy: the user's store this run made, then what the install put in place.
    if [ -n "$installed" ] && [ -n "${made_install:-}" ]; then
        [ -z "${made_store:-}" ] || rm -rf -- "$state/$user"
        "$build/uninstall-bundle" --group "$group" > "$scratch/uninstall.log" 2>&1 ||
            printf 'read-comparison: the installed copy could not be removed: %s\n' "$(cat "$scratch/uninstall.log")" >&2
    fi
    rm -rf -- "$scratch" "$installs"
    if getent group "$group" > /dev/null; then groupdel "$group"; fi
}
trap cleanup EXIT

# Trial installs: the genuine test bundle, and a copy whose main executable is the custody read
# benchmark (it stands in for the app that starts the broker), signed again with the build's
# identity.
if [ -n "$installed" ]; then
    [ -x "$build/uninstall-bundle" ] || fail "$build has no uninstall-bundle to remove the installed copy with"
    [ ! -e "$installed_app" ] && [ ! -e "$state_dir" ] || fail "the installed copy needs $installed_app and $state_dir not to exist: something is installed there (--trial-root installs below the build instead)"
    root=''
    made_install=yes
    "$installer" --bundle "$bundle" --group "$group" > /dev/null
    [ -e "$state_dir/$user" ] || made_store=yes
else
    root="$installs/genuine"; mkdir -m 0755 "$root"
    "$installer" --bundle "$bundle" --root "$root" --group "$group" > /dev/null
fi
app="$root$installed_app"; state="$root$state_dir"
# install_stand_in <test build> <name>: sets stand_in_root and stand_in.
install_stand_in() {
    local source="$installs/$2-source/Vantle.app"
    mkdir -p "$(dirname "$source")"
    cp -R -- "$1/Vantle.app" "$source"
    cp -- "$1/benchmarks/CustodyReadBenchmark" "$source/Contents/MacOS/Vantle"
    "$1/tools/vt-sign-bundle" --identity "$1/signing" --bundle "$source" > /dev/null
    stand_in_root="$installs/$2"; mkdir -m 0755 "$stand_in_root"
    "$1/install-bundle" --bundle "$source" --root "$stand_in_root" --group "$group" > /dev/null
    stand_in="$stand_in_root$installed_app"
}
if [ -n "$before" ]; then
    install_stand_in "$before" stand-in-before
    before_stand_in_root=$stand_in_root; before_stand_in=$stand_in
fi
install_stand_in "$build" stand-in
if [ -n "$before" ]; then
    before_root="$installs/before"; mkdir -m 0755 "$before_root"
    "$before/install-bundle" --bundle "$before/Vantle.app" --root "$before_root" --group "$group" > /dev/null
fi

# The ordinary user's world: a home, a runtime folder with no user manager in it (so that the tool
# never tries to wake an app), the scripted device-owner answers of the test build, and the homes
# of pass's and gnome-keyring's stores.
home="$scratch/home"; runtime="$scratch/runtime"; results="$scratch/results"
mkdir -m 0700 "$home" "$runtime" "$results"
chown "$user:$user" "$home" "$runtime" "$results"
gnupg="$home/gnupg"
environment=(PATH=/usr/bin:/bin LC_ALL=C HOME="$home" XDG_RUNTIME_DIR="$runtime"
             VANTLE_TEST_HOME="$home" VANTLE_TEST_GROUP="$group"
             VANTLE_TEST_USER_RUNTIME_ROOT="$runtime" VANTLE_TEST_DEVICE_AUTH_SCRIPT="$home/device-auth"
             GNUPGHOME="$gnupg" PASSWORD_STORE_DIR="$home/password-store")
# The installed copy is found where the build installs it, without overrides.
[ -n "$installed" ] || environment+=(VANTLE_TEST_INSTALLED_APP="$app" VANTLE_TEST_STATE_ROOT="$state")
# setpriv keeps root's capabilities until its own exec, so env runs the program: its exec is the
# ordinary user's own.
as_user() { setpriv --reuid=$user --regid=$user --clear-groups -- /usr/bin/env -i "${environment[@]}" "$@"; }
# The same with the install's group as a supplementary group, as a lane holds it when it starts
# the broker.
as_user_in_group() { setpriv --reuid=$user --regid=$user --groups="$(getent group "$group" | cut -d: -f3)" -- /usr/bin/env -i "${environment[@]}" "$@"; }
# The same for a program left running in the background: the subshell becomes setpriv, so $! is
# the program's own process id, which the cleanup ends.
start_as_user() { exec setpriv --reuid=$user --regid=$user --clear-groups -- /usr/bin/env -i "${environment[@]}" "$@"; }

tool="$app/Contents/MacOS/vantle"
main="$app/Contents/MacOS/Vantle"
value="bench-0123456789abcdef"
operator_name="hetzner-cloud-token"

# A project key: the project authorised as the app records it, then the ingest lane with the
# scripted device-owner answer; and one operator credential the same way.
seed_vantle() {
    as_user /bin/sh -c 'umask 077; mkdir -p "$VANTLE_TEST_HOME/.local/share/Vantle/ProjectKeys/v1" && printf "%s\n" \
        "[{\"authorizedAt\":\"2026-03-01T10:00:00Z\",\"authorizedBy\":\"bench\",\"id\":\"demo\",\"keys\":[],\"reason\":\"Benchmark\",\"schemaVersion\":\"vantle.project-keys.v1\"}]" \
        > "$VANTLE_TEST_HOME/.local/share/Vantle/ProjectKeys/v1/projects.json" && printf "allow\nallow\n" > "$VANTLE_TEST_DEVICE_AUTH_SCRIPT"'
    printf '%s\n' "$value" | as_user "$1" --project-keys-ingest demo API_KEY --from-stdin > "$scratch/ingest.out" 2>&1 ||
        fail "the project key ingest failed: $(cat "$scratch/ingest.out")"
    printf '%s\n' "$value" | as_user "$1" --operator-ingest "$operator_name" --from-stdin > "$scratch/ingest.out" 2>&1 ||
        fail "the operator ingest failed: $(cat "$scratch/ingest.out")"
}
echo "read-comparison: seeding the stores as nobody" >&2
seed_vantle "$main"
printf '%s\n' "$value" | as_user /bin/sh -c 'umask 077; cat > "$HOME/secret"'
# The older build's world: a home of its own, reached through env in its command.
if [ -n "$before" ]; then
    before_home="$scratch/before-home"; mkdir -m 0700 "$before_home"; chown "$user:$user" "$before_home"
    before_app="$before_root$installed_app"
    before_world=(VANTLE_TEST_HOME="$before_home" VANTLE_TEST_INSTALLED_APP="$before_app" VANTLE_TEST_STATE_ROOT="$before_root$state_dir"
                  VANTLE_TEST_DEVICE_AUTH_SCRIPT="$before_home/device-auth")
    saved=("${environment[@]}")
    environment+=("${before_world[@]}")
    seed_vantle "$before_app/Contents/MacOS/Vantle"
    environment=("${saved[@]}")
fi

# pass: a passphrase-less key in a throw-away GNUPGHOME.
printf '%s\n' "$value" | as_user /bin/sh -c 'umask 077; mkdir -p "$GNUPGHOME" &&
    gpg --batch --quiet --pinentry-mode loopback --passphrase "" --quick-gen-key "Vantle Bench <bench@invalid>" default default never < /dev/null &&
    fingerprint=$(gpg --batch --with-colons --list-secret-keys < /dev/null | awk -F: "/^fpr:/ { print \$10; exit }") &&
    pass init "$fingerprint" < /dev/null && pass insert --multiline bench/API_KEY' > "$scratch/pass.log" 2>&1 ||
    fail "could not set up pass: $(cat "$scratch/pass.log")"

# gnome-keyring on a private session bus: the login keyring made and unlocked with a known password.
start_as_user dbus-daemon --session --nofork --nopidfile --print-address=1 > "$scratch/bus" 2> /dev/null & pids+=($!); bus_pid=$!
for _ in $(seq 100); do [ -s "$scratch/bus" ] && break; sleep 0.05; done
[ -s "$scratch/bus" ] || fail "the session bus did not start"
environment+=(DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$scratch/bus")")
printf 'bench-keyring-password' | start_as_user gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null 2>&1 & pids+=($!); keyring_pid=$!
# Nothing asks for the secrets service before this daemon holds its name: the bus would start a
# second, locked daemon for it.
stored=''
for _ in $(seq 100); do
    if as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2> /dev/null | grep -q 'boolean true'; then
        printf '%s' "$value" | as_user secret-tool store --label="Vantle bench" vantle-bench API_KEY && stored=yes
        break
    fi
    sleep 0.05
done
[ -n "$stored" ] || fail "could not store into gnome-keyring"

# Every command must print the value (or, for the list, the key) before it is timed.
check() {
    local got
    got=$(as_user /bin/sh -c "$2" 2>&1) || fail "$1 failed: $got"
    case "$got" in *"$3"*) ;; *) fail "$1 printed something else: $got" ;; esac
}
declare -A commands=(
    [cat]="cat '$home/secret' | cat"
    [pass]="pass show bench/API_KEY | cat"
    [secret-tool]="secret-tool lookup vantle-bench API_KEY | cat"
    [keys-read]="'$tool' keys read demo API_KEY | cat"
    [operator-read]="'$tool' operator read $operator_name | cat"
    [keys-list]="'$tool' keys list | cat"
    [true]="/bin/true"
    [version]="'$tool' --version"
    # The floor of a lane read: its three process starts, each doing the least it can (the tool's
    # version, the app's lane refusing its missing words, the broker refusing a start that is not
    # the app's), and the cat it pipes into. Only the install's group may run the broker, so this
    # batch runs with it (as_user_in_group).
    [starts]="'$tool' --version > /dev/null; '$main' --project-keys-read > /dev/null 2>&1; '$app/Contents/MacOS/vt-custody-broker' < /dev/null 2>&1 | cat"
)
for name in cat pass secret-tool keys-read operator-read; do check "$name" "${commands[$name]}" "$value"; done
# The floor's broker must start and refuse, not be refused its exec.
floor_broker=$(as_user_in_group /bin/sh -c "'$app/Contents/MacOS/vt-custody-broker' < /dev/null 2>&1; echo \"exit \$?\"")
case "$floor_broker" in *"Permission denied"*|*"exit 126"*|*"exit 127"*) fail "the floor's broker did not start: $floor_broker" ;; esac
check keys-list "${commands[keys-list]}" "project:demo:API_KEY"
check version "${commands[version]}" "vantle"
if [ -n "$before" ]; then
    commands[keys-read-before]="env ${before_world[*]} '$before_app/Contents/MacOS/vantle' keys read demo API_KEY | cat"
    check keys-read-before "${commands[keys-read-before]}" "$value"
    commands[version-before]="env ${before_world[*]} '$before_app/Contents/MacOS/vantle' --version"
    check version-before "${commands[version-before]}" "vantle"
fi

# Times every named command in one hyperfine run as nobody; the results go to <phase>.json.
measure() {
    local phase=$1; shift
    local arguments=(--warmup 3 --runs "$runs" --style basic --export-json "$results/$phase.json")
    for name in "$@"; do arguments+=(--command-name "$name" "${commands[$name]}"); done
    echo "read-comparison: $phase" >&2
    as_user hyperfine "${arguments[@]}" > "$results/$phase.log" 2>&1 || fail "hyperfine failed: $(cat "$results/$phase.log")"
}

# Sets app_starts to how many times one run of a command starts the app's executable (the lane),
# traced as root so that the setgid tool keeps its group. Without an app the lane must show, or
# the trace proves nothing later.
tracing=$(command -v strace || true)
count_app_starts() {
    strace -f -qq -e trace=execve -o "$scratch/trace" setpriv --reuid=$user --regid=$user --clear-groups -- \
        /usr/bin/env -i "${environment[@]}" /bin/sh -c "${commands[$1]}" > /dev/null 2>&1 < /dev/null || true
    grep -q 'MacOS/vantle"' "$scratch/trace" || fail "the trace of $1 saw no tool"
    app_starts=$(grep -c 'MacOS/Vantle"' "$scratch/trace" || true)
}
# Sets password_reads to how many times one run of a command opens the password database, in the
# processes the shell starts (the tool, the app lane, the broker, cat): setpriv's own lookups,
# made before the shell, are left out.
count_password_reads() {
    strace -f -qq -e trace=open,openat -o "$scratch/trace" setpriv --reuid=$user --regid=$user --clear-groups -- \
        /usr/bin/env -i "${environment[@]}" /bin/sh -c "${commands[$1]}" > /dev/null 2>&1 < /dev/null || true
    password_reads=$(awk 'NR == 1 { first = $1 } $1 != first && /"\/etc\/passwd"/ { count++ } END { print count + 0 }' "$scratch/trace")
}
# The system calls of one run of a command, in the processes the shell starts (the tool, the app
# lane, the broker, cat; setpriv's, env's and the shell's own left out, as above): the total, the
# most frequent, and the looks at the folders above the state root. Written to <name>.calls; the
# trace is kept as <build>/benchmarks/read-comparison/<name>.trace.
count_system_calls() {
    strace -f -qq -o "$scratch/calls" setpriv --reuid=$user --regid=$user --clear-groups -- \
        /usr/bin/env -i "${environment[@]}" /bin/sh -c "${commands[$1]}" > /dev/null 2>&1 < /dev/null || true
    awk -v above="$(dirname "$state")" '
        NR == 1 { first = $1 }
        $1 != first && $2 ~ /^[a-z_0-9]+\(/ {
            call = $2; sub(/\(.*/, "", call); count[call]++; total++
            if (call ~ /stat/) {
                for (folder = above; ; ) {
                    if (index($0, "\"" folder "\"")) { looks++; break }
                    if (folder == "/" || folder == "") break
                    sub(/\/[^\/]*$/, "", folder); if (folder == "") folder = "/"
                }
            }
        }
        END {
            printf "  %d system calls; stats of the folders above the state root (%s and up): %d\n", total, above, looks + 0
            for (call in count) printf "%d %s\n", count[call], call > "/dev/stderr"
        }' "$scratch/calls" > "$results/$1.calls" 2> "$scratch/counts"
    # The looks at files and folders program by program (the broker is started from a descriptor).
    awk '
        NR == 1 { first = $1 }
        $1 == first { next }
        $2 ~ /^execve\(/ && $0 !~ /= -1 / {
            name = $2; sub(/^execve\("/, "", name); sub(/".*/, "", name)
            if (name ~ /^\/proc\/self\/fd\//) name = "vt-custody-broker"; else sub(/.*\//, "", name)
            program[$1] = name
        }
        $2 ~ /^(openat|newfstatat|getdents64)\(/ { call = $2; sub(/\(.*/, "", call); count[$1, call]++ }
        END {
            for (pid in program) {
                if (!((pid, "openat") in count) && !((pid, "newfstatat") in count)) continue
                printf "    %-18s openat %3d, newfstatat %3d, getdents64 %3d\n", program[pid], count[pid, "openat"], count[pid, "newfstatat"], count[pid, "getdents64"]
            }
        }' "$scratch/calls" | sort > "$scratch/per-program"
    { echo "  openat, newfstatat and getdents64 by program:"; cat "$scratch/per-program"; } >> "$results/$1.calls"
    # The whole trace stays beside the build for a closer look.
    cp -- "$scratch/calls" "$build/benchmarks/read-comparison/$1.trace"
    sort -rn "$scratch/counts" | head -12 | awk '{ line = line sprintf("%s %s, ", $2, $1) } END { sub(/, $/, "", line); print "  most frequent: " line }' \
        >> "$results/$1.calls"
}
if [ -n "$tracing" ]; then
    count_app_starts operator-read
    [ "$app_starts" != 0 ] || fail "the trace of the lane saw no app start"
    count_password_reads keys-read
    echo "$password_reads" > "$results/password-reads"
    count_system_calls keys-read
    strace -f -c -o "$results/keys-read.summary" setpriv --reuid=$user --regid=$user --clear-groups -- \
        /usr/bin/env -i "${environment[@]}" /bin/sh -c "${commands[keys-read]}" > /dev/null 2>&1 < /dev/null || true
fi

# The CPU time of `keys read | cat` beside `secret-tool lookup | cat`, counting what each makes
# the long-running processes do: the session bus and the keyring daemon (secret-tool's answer
# comes from them) and, in the second phase, the running app. Each run is a batch of $batch calls
# of one command, then of the other; a batch's CPU is the growth of the CPU use of a cgroup the
# batch runs in alone (every process it starts, to the microsecond) plus the growth of those
# processes' run time (/proc/<pid>/task/*/schedstat), divided by the batch. Results go to
# <phase>.cpu, one line a batch: the command, its CPU seconds a call, and the long-running
# processes' share of them.
batch=20
cpu_runs=15
hierarchy=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
[ -n "$hierarchy" ] || fail "needs a cgroup2 file system mounted, to count each batch's CPU"
cpu_cgroup="$hierarchy/vt-readcmp-cpu-$$"
mkdir "$cpu_cgroup" || fail "could not make the cgroup $cpu_cgroup"
usage_of_batches() { awk '$1 == "usage_usec" { print $2 }' "$cpu_cgroup/cpu.stat"; }
run_time_of() {
    local total=0 ns _ file
    for pid in "$@"; do
        for file in /proc/"$pid"/task/*/schedstat; do
            read -r ns _ < "$file" 2> /dev/null && total=$((total + ns))
        done
    done
    echo "$total"
}
measure_cpu() {
    local phase=$1; shift
    # Not `before`: that is the older build's folder, which names its batch below.
    local watched=("$bus_pid" "$keyring_pid" ${app_pid:+"$app_pid"}) round name started ended used groups
    echo "read-comparison: $phase, CPU" >&2
    for ((round = 0; round < cpu_runs; round++)); do
        for name in keys-read secret-tool ${before:+keys-read-before} "$@"; do
            # The floor's broker runs only with the install's group, as a lane holds it.
            groups=--clear-groups; [ "$name" != starts ] || groups="--groups=$(getent group "$group" | cut -d: -f3)"
            started=$(run_time_of "${watched[@]}"); used=$(usage_of_batches)
            /bin/sh -c 'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cpu_cgroup" setpriv --reuid=$user --regid=$user "$groups" -- \
                /usr/bin/env -i "${environment[@]}" /bin/sh -c "for i in \$(seq $batch); do ${commands[$name]} > /dev/null; done" ||
                fail "$name failed in the CPU batch"
            ended=$(run_time_of "${watched[@]}"); used=$(( $(usage_of_batches) - used ))
            awk -v name="$name" -v ns=$((ended - started)) -v us="$used" -v batch=$batch \
                'BEGIN { printf "%s %.6f %.6f\n", name, (us / 1e6 + ns / 1e9) / batch, ns / 1e9 / batch }' >> "$results/$phase.cpu"
        done
    done
}

measure "start-up" true version ${before:+version-before}
measure "no app running" cat pass secret-tool keys-read operator-read keys-list ${before:+keys-read-before}
measure_cpu "no app running" starts

# Where the lane's time goes: 20 reads recorded with perf, as root, kept to the processes of the
# reads by a cgroup of their own (a process that gains a group at its exec is not followed by a
# per-process recording, and a recording of the whole machine by command name would count every
# other Vantle process running beside them); by program and shared object, then by function.
# No build-id cache (-N): perf would hard-link every program it saw across the system into
# ~/.debug, and a bundle's file with a second name fails the code checks of any build running
# beside it.
if [ -n "$profile" ]; then
    echo "read-comparison: profiling the lane" >&2
    hierarchy=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
    [ -n "$hierarchy" ] || fail "--profile needs a cgroup2 file system mounted"
    cgroup_name="vt-readcmp-$$"; cgroup="$hierarchy/$cgroup_name"
    mkdir "$cgroup" || fail "could not make the cgroup $cgroup"
    # The shell joins the cgroup before it becomes setpriv, so every read it starts is inside.
    perf record -q -a -N -F 2999 --call-graph dwarf,32768 -e cpu-clock -G "$cgroup_name" -o "$scratch/lane.perf" -- /bin/sh -c \
        'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cgroup" setpriv --reuid=$user --regid=$user --clear-groups -- /usr/bin/env -i \
        "${environment[@]}" /bin/sh -c "for i in \$(seq 20); do ${commands[keys-read]} > /dev/null; done" > /dev/null 2>&1 ||
        fail "perf record failed"
    # Only the reads' processes are in the recording: the tool, the lane, the broker (named by the
    # descriptor it is started from), cat and the shells.
    for sort in comm,dso comm,dso,sym; do
        perf report -i "$scratch/lane.perf" --no-children --percentage relative --sort "$sort" -g none --stdio \
            --percent-limit 1 2> /dev/null | grep -v '^#' | grep -v '^$' | head -30 > "$results/profile-$sort.txt" || true
    done
    # And by the step of a read each sample belongs to, through the call stacks.
    perf script -i "$scratch/lane.perf" 2> /dev/null | python3 "$repository/benchmarks/profile-breakdown.py" 20 2999 \
        > "$results/profile-breakdown.txt" || true
fi

# The installed app under a private Xvfb, as nobody; the socket is served once its file is there.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$scratch/display" > /dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
display=$(head -n 1 "$scratch/display")
[ -n "$display" ] || fail "Xvfb did not start"
environment+=(DISPLAY=":$display")
start_as_user "$main" > "$scratch/app.log" 2>&1 & pids+=($!); app_pid=$!
socket="$home/.local/share/Vantle/ResidentRead/v1/read.sock"
for _ in $(seq 300); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "the app did not open its resident-read socket: $(cat "$scratch/app.log")"
sleep 2  # let its start settle
check "operator-read (socket)" "${commands[operator-read]}" "$value"
check "keys-list (socket)" "${commands[keys-list]}" "project:demo:API_KEY"
# Through the socket no second app process starts: traced once, the tool must exec no app.
if [ -n "$tracing" ]; then
    for name in operator-read keys-list; do
        count_app_starts "$name"
        [ "$app_starts" = 0 ] || fail "$name was answered by the app lane, not the socket"
    done
fi
measure "app running" secret-tool keys-read operator-read keys-list ${before:+keys-read-before}
measure_cpu "app running"

# One custody read through the broker, and a spawn of /bin/true, from inside the stand-in app.
echo "read-comparison: custody read" >&2
# custody_read <stand-in root> <stand-in app> <name>: the results go to <name>.json.
custody_read() {
    local stand_in_home="$scratch/$3-home"; mkdir -m 0700 "$stand_in_home"; chown "$user:$user" "$stand_in_home"
    setpriv --reuid=$user --regid=$user --clear-groups -- /usr/bin/env -i PATH=/usr/bin:/bin VANTLE_TEST_HOME="$stand_in_home" \
        VANTLE_TEST_INSTALLED_APP="$2" VANTLE_TEST_STATE_ROOT="$1$state_dir" VANTLE_TEST_GROUP="$group" \
        "$2/Contents/MacOS/Vantle" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=json --benchmark_out="$results/$3.json" --benchmark_out_format=json > /dev/null 2> "$scratch/custody.log" ||
        fail "the custody read benchmark failed: $(cat "$scratch/custody.log")"
}
# The older build's first, then this build's, one after the other on the same machine.
[ -z "$before" ] || custody_read "$before_stand_in_root" "$before_stand_in" custody-before
custody_read "$stand_in_root" "$stand_in" custody
# With --profile, where the custody reads' CPU time goes: the stand-in app's reads alone (no spawn
# of /bin/true), in the reads' cgroup, by program and shared object.
if [ -n "$profile" ]; then
    echo "read-comparison: profiling the custody read" >&2
    custody_home="$scratch/custody-profile-home"; mkdir -m 0700 "$custody_home"; chown "$user:$user" "$custody_home"
    perf record -q -a -N -F 2999 --call-graph dwarf,32768 -e cpu-clock -G "$cgroup_name" -o "$scratch/custody.perf" -- /bin/sh -c \
        'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cgroup" setpriv --reuid=$user --regid=$user --clear-groups -- /usr/bin/env -i \
        PATH=/usr/bin:/bin VANTLE_TEST_HOME="$custody_home" VANTLE_TEST_INSTALLED_APP="$stand_in" \
        VANTLE_TEST_STATE_ROOT="$stand_in_root$state_dir" VANTLE_TEST_GROUP="$group" "$stand_in/Contents/MacOS/Vantle" \
        --benchmark_filter=CustodyRead > /dev/null 2>&1 || fail "perf record of the custody read failed"
    perf report -i "$scratch/custody.perf" --no-children --percentage relative --sort comm,dso -g none --stdio \
        --percent-limit 1 2> /dev/null | grep -v '^#' | grep -v '^$' | head -30 > "$results/profile-custody.txt" || true
    perf script -i "$scratch/custody.perf" 2> /dev/null | python3 "$repository/benchmarks/profile-breakdown.py" 0 2999 \
        > "$results/profile-custody-breakdown.txt" || true
fi

# How many shared libraries each program maps at its start (ldd's list: the loader and the vDSO
# left out), this build's and the older one's.
count_libraries() { ldd "$1" | grep -c '=> /'; }
for program in vantle Vantle vt-custody-broker; do
    line="$(printf '%-20s %3d' "$program" "$(count_libraries "$app/Contents/MacOS/$program")")"
    [ -z "$before" ] || line="$line   (older build: $(count_libraries "$before_app/Contents/MacOS/$program"))"
    printf '  %s\n' "$line"
done > "$results/libraries.txt"

python3 - "$results" "$runs" <<'TABLE'
import json, os, statistics, sys
results, runs = sys.argv[1], sys.argv[2]
# hyperfine takes its shell start off each time, which can leave nothing of /bin/true on a busy machine.
def ratio(a, b):
    return a / b if b > 0 else float("nan")
titles = {"cat": "cat <0600 file> | cat", "pass": "pass show <entry> | cat", "secret-tool": "secret-tool lookup <attr> <value> | cat",
          "keys-read": "vantle keys read demo API_KEY | cat", "operator-read": "vantle operator read <name> | cat",
          "keys-list": "vantle keys list | cat", "keys-read-before": "older build: vantle keys read demo API_KEY | cat",
          "true": "/bin/true", "version": "vantle --version", "version-before": "older build: vantle --version"}
print("\nWhole processes as nobody, %s runs each (mean ± σ, median [fastest–slowest], ms; ratio against secret-tool lookup of the"
      " same phase, /bin/true for the start-up)" % runs)
routes = {"no app running": {"keys-read": "lane", "operator-read": "lane", "keys-list": "lane", "keys-read-before": "lane"},
          "app running": {"keys-read": "lane", "operator-read": "socket", "keys-list": "socket", "keys-read-before": "lane"}}
means = {}
for phase in ("start-up", "no app running", "app running"):
    rows = json.load(open(os.path.join(results, phase + ".json")))["results"]
    base = next(row["mean"] for row in rows if row["command"] in ("secret-tool", "true"))
    print("\n%s" % phase)
    for row in rows:
        name = row["command"]
        means[phase, name] = row["mean"]
        label = titles[name] + ("  [%s]" % routes[phase][name] if name in routes.get(phase, {}) else "")
        print("  %-52s %8.2f ± %6.2f  %8.2f [%.2f–%.2f]   %5.2f×" % (label, row["mean"] * 1000, row["stddev"] * 1000, row["median"] * 1000,
                                                              row["min"] * 1000, row["max"] * 1000, ratio(row["mean"], base)))
print("\nCPU a call, counting the session bus's, the keyring daemon's and the running app's share (median [lowest–highest] of the"
      " batches, ms; the ratio taken batch by batch against the secret-tool batch beside it)")
for phase in ("no app running", "app running"):
    batches = {"keys-read": [], "secret-tool": [], "keys-read-before": [], "starts": []}
    shares = {"keys-read": [], "secret-tool": [], "keys-read-before": [], "starts": []}
    for line in open(os.path.join(results, phase + ".cpu")):
        name, seconds, share = line.split()
        batches[name].append(float(seconds) * 1000)
        shares[name].append(float(share) * 1000)
    ratios = [a / b for a, b in zip(batches["keys-read"], batches["secret-tool"]) if b > 0]
    print("  %s: keys read | cat %.2f [%.2f–%.2f], secret-tool lookup | cat %.2f [%.2f–%.2f], ratio %.2f× [%.2f–%.2f] (at most 1×: %s)" % (
        phase, statistics.median(batches["keys-read"]), min(batches["keys-read"]), max(batches["keys-read"]),
        statistics.median(batches["secret-tool"]), min(batches["secret-tool"]), max(batches["secret-tool"]),
        statistics.median(ratios), min(ratios), max(ratios), "yes" if statistics.median(ratios) <= 1 else "NO"))
    print("    of which the long-running processes': keys read %.2f, secret-tool lookup %.2f (medians, ms)" % (
        statistics.median(shares["keys-read"]), statistics.median(shares["secret-tool"])))
    if batches["starts"]:
        floor = [a / b for a, b in zip(batches["starts"], batches["secret-tool"]) if b > 0]
        print("    the floor of three process starts (vantle --version, Vantle's lane refusing, the broker refusing | cat): %.2f [%.2f–%.2f], ratio %.2f× [%.2f–%.2f];"
              " keys read above it: %.2f ms" % (statistics.median(batches["starts"]), min(batches["starts"]), max(batches["starts"]),
                                                statistics.median(floor), min(floor), max(floor),
                                                statistics.median(batches["keys-read"]) - statistics.median(batches["starts"])))
    if batches["keys-read-before"]:
        older = [a / b for a, b in zip(batches["keys-read-before"], batches["secret-tool"]) if b > 0]
        print("    older build: keys read | cat %.2f [%.2f–%.2f], ratio %.2f× [%.2f–%.2f] (one exec more: its env)" % (
            statistics.median(batches["keys-read-before"]), min(batches["keys-read-before"]), max(batches["keys-read-before"]),
            statistics.median(older), min(older), max(older)))
print("\nCustody read as nobody (CustodyReadBenchmark in a stand-in install; mean ± σ and median of 5 repetitions' averages, ms)")
custody_ratios = {}
floor_ratios = {}
for file, build in (("custody-before.json", "older build: "), ("custody.json", "")):
    if not os.path.exists(os.path.join(results, file)):
        continue
    custody = json.load(open(os.path.join(results, file)))["benchmarks"]
    custody_means = {}
    for name, label in (("BM_SpawnTrue", "spawn of /bin/true"), ("BM_BrokerStartWithoutRequest", "a broker start given no request"),
                        ("BM_CustodyRead", "one custody read through the broker")):
        if not any(b["run_name"].startswith(name) for b in custody):
            continue  # an older build without that case
        mean = next(b for b in custody if b["run_name"].startswith(name) and b.get("aggregate_name") == "mean")
        stddev = next(b for b in custody if b["run_name"].startswith(name) and b.get("aggregate_name") == "stddev")
        median = next(b for b in custody if b["run_name"].startswith(name) and b.get("aggregate_name") == "median")
        custody_means[name] = mean["real_time"]
        print("  %-52s %8.2f ± %6.2f  %8.2f   (child processes' CPU %.2f ms a call)" % (
            build + label, mean["real_time"], stddev["real_time"], median["real_time"], median.get("child_cpu_ms", float("nan"))))
    custody_ratios[file] = custody_means["BM_CustodyRead"] / custody_means["BM_SpawnTrue"]
    print("  %-52s %8.2f×" % (build + "custody read / spawn of /bin/true", custody_ratios[file]))
    if "BM_BrokerStartWithoutRequest" in custody_means:
        print("  %-52s %8.2f×" % (build + "the floor: broker start / spawn of /bin/true",
                                  custody_means["BM_BrokerStartWithoutRequest"] / custody_means["BM_SpawnTrue"]))
        floor_ratios[file] = custody_means["BM_CustodyRead"] / custody_means["BM_BrokerStartWithoutRequest"]
        print("  %-52s %8.2f×" % (build + "custody read / its floor (the broker start)", floor_ratios[file]))
lane = ratio(means["no app running", "keys-read"], means["no app running", "secret-tool"])
running = ratio(means["app running", "keys-read"], means["app running", "secret-tool"])
socket = ratio(means["app running", "operator-read"], means["app running", "secret-tool"])
start = ratio(means["start-up", "version"], means["start-up", "true"])
custody_ratio = custody_ratios["custody.json"]
print("\nvantle --version at most 2× /bin/true: %s (%.2f×)" % ("yes" if start <= 2 else "NO", start))
print("vantle keys read | cat (lane, no app) at most 1.5× secret-tool lookup: %s (%.2f×)" % ("yes" if lane <= 1.5 else "NO", lane))
print("vantle keys read | cat (lane, app running) at most 1.5× secret-tool lookup: %s (%.2f×)" % ("yes" if running <= 1.5 else "NO", running))
# Every custody read starts a fresh broker, whose start alone is about 3× a spawn of /bin/true:
# the read is measured against that floor, not against 5× the spawn (decision BLD-22).
print("a custody read / a spawn of /bin/true: %.2f×; / its floor, a broker start given no request: %s" % (
    custody_ratio, "%.2f×" % floor_ratios["custody.json"] if "custody.json" in floor_ratios else "not measured"))
print("vantle operator read | cat (socket) no slower than secret-tool lookup: %s (%.2f×)" % ("yes" if socket <= 1 else "NO", socket))
if ("start-up", "version-before") in means:
    print("older build: vantle --version / /bin/true: %.2f×; keys read | cat / secret-tool lookup: %.2f× (no app), %.2f× (app running)" % (
        ratio(means["start-up", "version-before"], means["start-up", "true"]),
        ratio(means["no app running", "keys-read-before"], means["no app running", "secret-tool"]),
        ratio(means["app running", "keys-read-before"], means["app running", "secret-tool"])))
if ("no app running", "keys-read-before") in means:
    half = ratio(means["no app running", "keys-read"], means["no app running", "keys-read-before"])
    print("vantle keys read | cat at most half of the older build's: %s (%.2f×)" % ("yes" if half <= 0.5 else "NO", half))
reads_path = os.path.join(results, "password-reads")
if os.path.exists(reads_path):
    reads = int(open(reads_path).read())
    print("password-database reads of one keys read | cat (strace, every process it starts) at most 1: %s (%d)" % ("yes" if reads <= 1 else "NO", reads))
calls_path = os.path.join(results, "keys-read.calls")
if os.path.exists(calls_path):
    print("\nSystem calls of one vantle keys read | cat, no app running (strace -f, the processes the shell starts):")
    print(open(calls_path).read().rstrip())
    summary = [line for line in open(os.path.join(results, "keys-read.summary")) if line.strip().endswith("total")]
    if summary:
        print("  strace -f -c, setpriv, env and the shell included: %s calls" % summary[-1].split()[3])
print("\nShared libraries mapped at start (ldd, without the loader and the vDSO):")
print(open(os.path.join(results, "libraries.txt")).read().rstrip())
for name, title in (("profile-comm,dso.txt", "by program and shared object"), ("profile-comm,dso,sym.txt", "by function")):
    path = os.path.join(results, name)
    if os.path.exists(path):
        print("\nWhere the reads' CPU time goes (perf, 20 reads of vantle keys read, only their processes; shares of their samples), %s:" % title)
        print(open(path).read().rstrip())
path = os.path.join(results, "profile-breakdown.txt")
if os.path.exists(path):
    print("\nWhere the reads' CPU time goes (the same recording through its call stacks), by program and step, ms a read:")
    print(open(path).read().rstrip())
path = os.path.join(results, "profile-custody.txt")
if os.path.exists(path):
    print("\nWhere the custody reads' CPU time goes (perf, the stand-in app's reads and their brokers; shares of their samples), by program and"
          " shared object:")
    print(open(path).read().rstrip())
path = os.path.join(results, "profile-custody-breakdown.txt")
if os.path.exists(path):
    print("\nWhere the custody reads' CPU time goes (the same recording through its call stacks), by program and step:")
    print(open(path).read().rstrip())
TABLE

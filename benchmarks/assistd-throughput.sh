#!/bin/bash
# Benchmark, not a test: 1 GiB of a command's output through vt-assistd and through Debian's sshd
# on loopback, the same OpenSSH client and cipher for both:
#
#   ssh ... 'head -c 1073741824 /dev/zero' | wc -c
#
# Run as root (sshd insists) from the repository:
#   benchmarks/assistd-throughput.sh [<test build, default build-test>] [cipher, default aes128-gcm@openssh.com or the first both offer]
# Prints both rates in MiB/s and the ratio vt-assistd / sshd.
set -euo pipefail
export LC_ALL=C

repository=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repository/build-test"}
cipher=${2:-aes256-gcm@openssh.com}
server="$build/Vantle.app/Contents/MacOS/vt-assistd"
bytes=1073741824

work=$(mktemp -d /tmp/vt-assistd-bench.XXXXXX)
cleanup() {
  [[ -n "${sshd_pid:-}" ]] && kill "$sshd_pid" 2>/dev/null || true
  [[ -n "${assistd_pid:-}" ]] && kill "$assistd_pid" 2>/dev/null || true
  exec {config_fd}>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -f "$work/client"
ssh-keygen -q -t ed25519 -N '' -f "$work/host"
seed=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')

# vt-assistd, its stdin held open through a fifo.
mkfifo "$work/config"
"$server" < "$work/config" > "$work/receipt" &
assistd_pid=$!
exec {config_fd}>"$work/config"
printf 'bind 127.0.0.1:0\nauthorized-grant bench %s\nhost-key-seed %s\nend\n' "$(cat "$work/client.pub")" "$seed" >&$config_fd
for _ in $(seq 50); do [[ $(wc -l < "$work/receipt") -ge 3 ]] && break; sleep 0.1; done
assistd_port=$(sed -n 's/^listening 127.0.0.1://p' "$work/receipt")
echo "[127.0.0.1]:$assistd_port $(sed -n 's/^host-key //p' "$work/receipt")" > "$work/known_hosts"

# sshd with the same client key, on a port of its own.
sshd_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p /run/sshd
cp "$work/client.pub" "$work/authorized_keys"
cat > "$work/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
CONF
/usr/sbin/sshd -D -f "$work/sshd_config" &
sshd_pid=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$sshd_port) 2>/dev/null && break; sleep 0.1; done
echo "[127.0.0.1]:$sshd_port $(cut -d' ' -f1-2 "$work/host.pub")" >> "$work/known_hosts"

measure() {
  local port=$1 start end count
  start=$(date +%s.%N)
  count=$(ssh -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes \
    -o UserKnownHostsFile="$work/known_hosts" -o Ciphers="$cipher" -i "$work/client" -p "$port" \
    root@127.0.0.1 "head -c $bytes /dev/zero" | wc -c)
  end=$(date +%s.%N)
  [[ "$count" == "$bytes" ]] || { echo "only $count bytes arrived through port $port" >&2; exit 1; }
  python3 -c "print(f'{$bytes / 1048576 / ($end - $start):.1f}')"
}

assistd_rate=$(measure "$assistd_port")
sshd_rate=$(measure "$sshd_port")
echo "cipher $cipher"
echo "vt-assistd  $assistd_rate MiB/s"
echo "sshd        $sshd_rate MiB/s"
python3 -c "print(f'ratio vt-assistd/sshd {$assistd_rate / $sshd_rate:.2f}')"

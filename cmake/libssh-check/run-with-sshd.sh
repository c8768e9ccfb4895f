#!/usr/bin/env bash
# Starts OpenSSH's sshd on 127.0.0.1 with a fresh RSA host key and a config of its own, runs the
# libssh check program given (with its emulator, e.g. wine, in front) against it, and checks that
# it saw the host key's fingerprint and that both sides settled on rsa-sha2-512. sshd lets nobody
# log in, and is stopped by its pid.
set -euo pipefail
sshd=/usr/sbin/sshd
fail() { echo "libssh-check: $*" >&2; exit 1; }
[ -x "$sshd" ] || fail "$sshd is missing (Debian package openssh-server)"
(($# > 0)) || fail "usage: run-with-sshd.sh [EMULATOR] CHECK_PROGRAM"

work=$(mktemp -d)
sshd_pid=""
reader_pid=""
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  if [ -n "$reader_pid" ]; then wait "$reader_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ssh-keygen -q -t rsa -N '' -C '' -f "$work/host_rsa"
fingerprint=$(ssh-keygen -l -E sha256 -f "$work/host_rsa.pub" | cut -d' ' -f2)
# Run as root, sshd wants its privilege separation folder, which a fresh machine may lack.
if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd; fi

# A free port: sshd says when it listens, or ends when the port is taken.
port=""
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 40000))
  cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $candidate
HostKey $work/host_rsa
HostKeyAlgorithms rsa-sha2-512,rsa-sha2-256
PidFile $work/sshd.pid
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
StrictModes no
LogLevel DEBUG1
EOF
  rm -f "$work/sshd.fifo" "$work/sshd.log"
  mkfifo "$work/sshd.fifo"
  "$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.fifo" &
  sshd_pid=$!
  exec {sshd_out}<"$work/sshd.fifo"
  while IFS= read -r -t 20 line <&"$sshd_out"; do
    printf '%s\n' "$line" >>"$work/sshd.log"
    if [[ "$line" == "Server listening on 127.0.0.1 port $candidate."* ]]; then
      port=$candidate
      break
    fi
  done
  if [ -n "$port" ]; then
    # Keeps reading what sshd logs, so that it never blocks on a full pipe.
    cat <&"$sshd_out" >>"$work/sshd.log" &
    reader_pid=$!
    exec {sshd_out}<&-
    break
  fi
  exec {sshd_out}<&-
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=""
done
[ -n "$port" ] || fail "sshd did not start: $(cat "$work/sshd.log")"

"$@" 127.0.0.1 "$port" >"$work/check.out" || fail "the check failed: $(cat "$work/check.out")"
# Windows programs may end their lines with CR LF.
tr -d '\r' <"$work/check.out" >"$work/check.txt"
cat "$work/check.txt"
grep -qxF "host key fingerprint: $fingerprint" "$work/check.txt" ||
  fail "expected the fingerprint $fingerprint"
grep -qxF "host key algorithm: rsa-sha2-512" "$work/check.txt" ||
  fail "expected the host key algorithm rsa-sha2-512"

kill "$sshd_pid"
wait "$sshd_pid" 2>/dev/null || true
sshd_pid=""
wait "$reader_pid"
reader_pid=""
grep -q "kex: host key algorithm: rsa-sha2-512" "$work/sshd.log" ||
  fail "sshd did not log rsa-sha2-512: $(cat "$work/sshd.log")"

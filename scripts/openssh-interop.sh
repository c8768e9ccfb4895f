#!/usr/bin/env bash
# The client against an SSH server we did not write: OpenSSH's sshd on 127.0.0.1 with an RSA
# host key only, password login for a throw-away system user, no pty, and a ForceCommand that
# relays the channel to the simulator's raw port (socat), where the connection starts logged in
# (--raw-logged-in), as over a server's own SSH query. hulmaris backs up over it and must print
# the lines and write the files of a raw run, byte for byte; a wrong pin fails on "Verbinden..."
# and a wrong password on "Einloggen..."; sshd's log shows that the client offers no
# compression. Needs root (useradd, sshd); the user, sshd and the
# simulator are removed and stopped again (the user by its name, the processes by pid),
# whatever happens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec </dev/null

fail() { echo "openssh-interop: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root: it creates a system user and runs sshd"

"$root/scripts/install-deps.sh" socat
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || fail "$sshd is missing (Debian package openssh-server)"

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVELL_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target hulmaris quorvell-sim >/dev/null

work=$(mktemp -d)
chmod 755 "$work"
user="qvinterop$RANDOM"
user_made=""
sim_pid=""
sshd_pid=""
stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$sshd_pid"
  stop "$sim_pid"
  if [ -n "$user_made" ]; then userdel "$user" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A world with a snapshot large enough to fill the SSH window many times over.
cat >"$work/world.txt" <<'WORLD'
login serveradmin quorvell-demo
server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online virtualserver_name=Grüße\saus\sMünchen\s🎧
server virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline virtualserver_name=Ruhe
server virtualserver_id=3 virtualserver_port=10000 virtualserver_status=online virtualserver_name=東京\s☕
snapshot 1 hash=Xk9\/2mBqTz+Lr0sJ4vWc8nHd1eY=|virtualserver_name=Grüße\saus\sMünchen\s🎧|channel_id=1 channel_name=Straßenfest\s–\s☕
WORLD
"$build/sim/quorvell-sim" --world "$work/world.txt" --snapshot-bytes 3=6000000 --raw-logged-in \
  --port 0 --port-file "$work/port" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the simulator did not start: $(cat "$work/sim.log")"
sim_port=$(cat "$work/port")

# The SSH user: the query login's name is the SSH user's; its password is the query password.
password="Interop-$RANDOM-$RANDOM"
useradd --system --no-create-home --home-dir /nonexistent --shell /bin/sh "$user"
user_made=1
echo "$user:$password" | chpasswd

ssh-keygen -q -t rsa -b 3072 -N '' -C '' -f "$work/host_rsa"
fingerprint=$(ssh-keygen -l -E sha256 -f "$work/host_rsa.pub" | cut -d' ' -f2)
mkdir -p /run/sshd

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
PasswordAuthentication yes
PermitEmptyPasswords no
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
PermitRootLogin no
AllowUsers $user
PermitTTY no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PermitUserEnvironment no
StrictModes no
ForceCommand /usr/bin/socat STDIO TCP:127.0.0.1:$sim_port
# DEBUG2: the log names the host key algorithm the key exchange settled on, and lists the
# client's whole proposal
LogLevel DEBUG2
EOF
  rm -f "$work/sshd.log"
  "$sshd" -D -E "$work/sshd.log" -f "$work/sshd_config" &
  sshd_pid=$!
  for _ in $(seq 100); do
    grep -q "Server listening on 127.0.0.1 port $candidate" "$work/sshd.log" 2>/dev/null && break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q "Server listening on 127.0.0.1 port $candidate" "$work/sshd.log" 2>/dev/null; then
    port=$candidate
    break
  fi
  stop "$sshd_pid"
  sshd_pid=""
done
[ -n "$port" ] || fail "sshd did not start: $(cat "$work/sshd.log" 2>/dev/null)"

# Two copies of the tool, raw and SSH, each with its ini and day folder beside it.
mkdir -p "$work/raw" "$work/ssh"
cp "$build/backup/hulmaris" "$work/raw/"
cp "$build/backup/hulmaris" "$work/ssh/"
printf '[Settings]\nHost=127.0.0.1\nPort=%s\nUser=serveradmin\nPass=quorvell-demo\n' "$sim_port" \
  >"$work/raw/hulmaris.ini"
ssh_ini() {
  printf '[Settings]\nProtocol=ssh\nHost=127.0.0.1\nPort=%s\nUser=%s\nPass=%s\nHostKey=%s\n' \
    "$port" "$user" "$1" "$2" >"$work/ssh/hulmaris.ini"
}

"$work/raw/hulmaris" >"$work/raw.out" || fail "the raw run failed: $(cat "$work/raw.out")"
ssh_ini "$password" "$fingerprint"
"$work/ssh/hulmaris" >"$work/ssh.out" ||
  fail "the run over OpenSSH failed: $(cat "$work/ssh.out"); sshd: $(tail -20 "$work/sshd.log")"
cmp -s "$work/raw.out" "$work/ssh.out" ||
  { diff "$work/raw.out" "$work/ssh.out" >&2 || true; fail "other lines over SSH than over raw"; }
grep -qx Fertig "$work/ssh.out" || fail "the run did not end with Fertig: $(cat "$work/ssh.out")"
raw_day=("$work/raw"/????-??-??)
ssh_day=("$work/ssh"/????-??-??)
[ "$(ls "${raw_day[0]}")" = "$(ls "${ssh_day[0]}")" ] ||
  fail "other files over SSH: $(ls "${ssh_day[0]}")"
files=0
for f in "${raw_day[0]}"/*; do
  cmp "$f" "${ssh_day[0]}/$(basename "$f")" || fail "$(basename "$f") differs"
  files=$((files + 1))
done
grep -q "Accepted password for $user" "$work/sshd.log" || fail "sshd logged no password login"

# A wrong pin: refused on connecting, naming the key's fingerprint, before any authentication.
ssh-keygen -q -t rsa -b 2048 -N '' -C '' -f "$work/other"
ssh_ini "$password" "$(ssh-keygen -l -E sha256 -f "$work/other.pub" | cut -d' ' -f2)"
attempts() { grep -cE "(Accepted|Failed) [a-z-]+ for" "$work/sshd.log" || true; }
before=$(attempts)
status=0
"$work/ssh/hulmaris" >"$work/pin.out" || status=$?
[ "$status" = 1 ] || fail "a wrong pin ended with $status: $(cat "$work/pin.out")"
grep -q "^Verbinden\.\.\.TConnectionError: .*127\.0\.0\.1:$port: $fingerprint (ssh-rsa)" "$work/pin.out" ||
  fail "a wrong pin was reported as: $(cat "$work/pin.out")"
[ "$(attempts)" = "$before" ] ||
  fail "sshd saw an authentication attempt after a wrong pin: $(tail -5 "$work/sshd.log")"
accepted=$(grep -c "Accepted password" "$work/sshd.log")

# A wrong password: refused on logging in, without the password in the output.
ssh_ini "wrong-$password" "$fingerprint"
status=0
"$work/ssh/hulmaris" >"$work/password.out" || status=$?
[ "$status" = 1 ] || fail "a wrong password ended with $status: $(cat "$work/password.out")"
grep -q "^Verbinden\.\.\. OK$" "$work/password.out" &&
  grep -q "^Einloggen\.\.\.TSshAuthError: Die SSH-Anmeldung wurde abgelehnt" "$work/password.out" ||
  fail "a wrong password was reported as: $(cat "$work/password.out")"
! grep -qF "$password" "$work/password.out" || fail "the password stands in the output"

stop "$sshd_pid"
sshd_pid=""
[ "$(grep -c "Accepted password" "$work/sshd.log")" = "$accepted" ] ||
  fail "sshd accepted the wrong password"
grep -q "Failed password for $user" "$work/sshd.log" || fail "sshd logged no refused password"
grep -q "kex: host key algorithm: rsa-sha2-512" "$work/sshd.log" ||
  fail "sshd did not settle on rsa-sha2-512"
# The client offers no compression but "none", in either direction, on every connection.
offered=$(awk '/peer client KEXINIT proposal/ { left = 10; next }
  left > 0 && /compression (ctos|stoc):/ {
    sub(/.*compression /, ""); sub(/( \[preauth\])?\r?$/, ""); print } { left-- }' \
  "$work/sshd.log")
[ "$(grep -c . <<<"$offered")" -ge 6 ] || fail "sshd logged no client proposal: $offered"
! grep -v -x -e "ctos: none" -e "stoc: none" <<<"$offered" ||
  fail "the client offered compression: $(grep -v -x -e "ctos: none" -e "stoc: none" <<<"$offered")"
echo "openssh-interop: hulmaris over OpenSSH's sshd wrote the $files files of the raw run, byte" \
  "for byte; a wrong pin failed on connecting, a wrong password on logging in; no compression" \
  "was offered"

#!/usr/bin/env bash
# Runs the greeter bot against the simulator, serving greeter-world.txt: the bot prints the
# events it sees and greets the clients entering; then the greeting that reached Zoë's connection
# is shown.
# Usage: examples/greeter-demo.sh [SIMULATOR GREETER_BOT]
#   without arguments, both are built in build/ first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 2 ]; then
  sim=$1
  bot=$2
else
  root=$(cd "$here/.." && pwd)
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j2 --target quorvell-sim greeter_bot >/dev/null
  sim=$root/build/sim/quorvell-sim
  bot=$root/build/examples/greeter_bot
fi

work=$(mktemp -d)
sim_pid=""
zoe_pid=""
cleanup() {
  [ -n "$zoe_pid" ] && kill "$zoe_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --port 0 --port-file "$work/port" --world "$here/greeter-world.txt" >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

# Zoë's connection: the first, so client 1. It listens for private messages.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'login serveradmin quorvell-demo\nuse sid=1\nservernotifyregister event=textprivate\n' >&3
cat <&3 >"$work/zoe" &
zoe_pid=$!
for _ in $(seq 100); do
  [ "$(grep -c 'error id=0' "$work/zoe")" -ge 3 ] && break
  sleep 0.1
done

# The password goes by the environment, which only this user can read, never by the command line.
QUORVELL_PASSWORD=quorvell-demo "$bot" 127.0.0.1 "$port" serveradmin 1 --max-events 6

echo "Zoë's connection received:"
grep -a "msg=Welcome" "$work/zoe" | tr -d "\r" || echo "(no greeting)"

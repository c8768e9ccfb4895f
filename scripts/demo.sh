#!/usr/bin/env bash
# Builds everything, then runs the backup tool against the bundled ServerQuery simulator:
# starts the simulator on a free loopback port, writes hulmaris.ini beside the built tool,
# runs it, lists the backup folder, and stops the simulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target hulmaris quorvell-sim

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/quorvell-sim" --port 0 --port-file "$work/port" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

tool_dir="$build/backup"
cat > "$tool_dir/hulmaris.ini" <<INI
[Settings]
Host=127.0.0.1
Port=$port
User=serveradmin
Pass=quorvell-demo
INI

echo "--- hulmaris"
status=0
"$tool_dir/hulmaris" || status=$?
folder="$tool_dir/$(date +%Y-%m-%d)"
echo "--- $folder"
ls -l "$folder"
exit $status

#!/usr/bin/env bash
# Cross-builds the library, hulmaris and the test suite for 64-bit Windows, runs the tests under
# Wine, then backs up the Linux quorvell-sim with the Linux hulmaris and with hulmaris.exe under
# Wine, over raw and over SSH, and with the servers' files (hostile names among them), and checks
# that the runs print the same lines and write the same files, byte for byte. hulmaris.exe must
# import only Windows' own DLLs, and keep to one run per folder under Wine as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
exec </dev/null
# Wine maps file names with the locale's character set: UTF-8, whatever the caller had.
export LANG=C.UTF-8
unset LC_ALL

# The cross compiler, GoogleTest's sources and Wine, beside what the Linux build needs.
"$root/scripts/install-deps.sh" --no-install-recommends googletest g++-mingw-w64-x86-64-posix \
  wine wine64

fail() { echo "windows: $*" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=""
stall_pid=""
holder_pid=""
cleanup() {
  for pid in $holder_pid $stall_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# libssh and mbedTLS for Windows: built on the first run, found in build-windows-deps/ after it.
"$root/scripts/windows-deps.sh"

# The Windows build: the tool, the example bot and the tests, nothing else.
win="$root/build-windows"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUORVELL_BUILD_BENCHMARKS=OFF -DQUORVELL_WERROR=ON >/dev/null
cmake --build "$win" -j2
built=$(date +%s)

# A Wine prefix of its own; its server is kept running, so each test program starts at once.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p 60
wine cmd /c exit >"$work/wineboot.log" 2>&1
ctest --test-dir "$win" -j2 --output-on-failure --timeout 300
tested=$(date +%s)

# hulmaris.exe, libssh and mbedTLS linked in, imports only DLLs every Windows has.
system_dlls=" advapi32.dll bcrypt.dll crypt32.dll iphlpapi.dll kernel32.dll msvcrt.dll ntdll.dll "
system_dlls+="secur32.dll shell32.dll ucrtbase.dll user32.dll ws2_32.dll "
imports=$(x86_64-w64-mingw32-objdump -p "$win/backup/hulmaris.exe" | sed -n 's/^\tDLL Name: //p')
[ -n "$imports" ] || fail "objdump lists no imports of hulmaris.exe"
for dll in $imports; do
  lower=${dll,,}
  [[ "$system_dlls" == *" $lower "* || "$lower" == api-ms-win-* ]] ||
    fail "hulmaris.exe imports $dll, which Windows does not bring"
done

# The Linux tool and the simulator.
lin="$root/build"
cmake -S "$root" -B "$lin" -DCMAKE_BUILD_TYPE=Release -DQUORVELL_WERROR=ON >/dev/null
cmake --build "$lin" -j2 --target hulmaris quorvell-sim >/dev/null

# Snapshots in the two forms real servers write, with non-ASCII text and emoji.
cat >"$work/world.txt" <<'WORLD'
login serveradmin quorvell-demo
server virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online virtualserver_name=Grüße\saus\sMünchen\s🎧
server virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline virtualserver_name=Ruhe
server virtualserver_id=3 virtualserver_port=10000 virtualserver_status=online virtualserver_name=東京\s☕
snapshot 1 hash=Xk9\/2mBqTz+Lr0sJ4vWc8nHd1eY=|virtualserver_name=Grüße\saus\sMünchen\s🎧 virtualserver_welcomemessage=Willkommen!|channel_id=1 channel_name=Straßenfest\s–\s☕
snapshot 2 hash=pQ3nR8sT1uV6wX0yZ2aB4cD7eF9=|virtualserver_name=Ruhe
snapshot 3 version=3 data=KLUv/QBYbQEAdmlydHVhbHNlcnZlcl9uYW1lPeadseS6rOKYlQ==
channel 1 1 Eingangshalle
channel 1 2 Besprechung\s–\sGrüße\s🎧
file 1 1 /Protokolle/2026-12-01\sSitzung.txt Tagesordnung:\n1.\sBegrüßung\n2.\sHaushalt\s–\s€\s1.200\n
file 1 1 /Protokolle/leer.txt @0
file 1 2 /Aufnahmen/Probe\s🎧.ogg @65536
file 1 0 /icons/icon_3141592653 @1234
file 1 0 /avatar_SmFuIEdyb8Of @4321
channel 3 1 ロビー
file 3 0 /icons/icon_1618033988 @512
WORLD
"$lin/sim/quorvell-sim" --world "$work/world.txt" --port 0 --port-file "$work/port" \
  --ssh-port 0 --ssh-port-file "$work/ssh-port" --ssh-fingerprint-file "$work/fingerprint" \
  --ssh-known-hosts-file "$work/known_hosts" --ft-port 0 --ft-hostile-names >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && [ -s "$work/ssh-port" ] && break; sleep 0.1; done
[ -s "$work/port" ] && [ -s "$work/ssh-port" ] || fail "the simulator did not start: $(cat "$work/sim.log")"
port=$(cat "$work/port")
ssh_port=$(cat "$work/ssh-port")

# Each copy of the tool reads hulmaris.ini and writes its dated folder beside itself; the
# Windows copy lies in a folder whose name no legacy code page holds.
linux_dir="$work/linux"
windows_dir="$work/Windows Ä€ü Ω"
mkdir -p "$linux_dir" "$windows_dir"
cp "$lin/backup/hulmaris" "$linux_dir/"
cp "$win/backup/hulmaris.exe" "$windows_dir/"
ini() {
  printf '[Settings]\r\nHost=127.0.0.1\r\nPort=%s\r\nUser=serveradmin\r\nPass=%s\r\n' "$port" "$1"
}
ini quorvell-demo >"$linux_dir/hulmaris.ini"
ini quorvell-demo >"$windows_dir/hulmaris.ini"

"$linux_dir/hulmaris" >"$work/linux.out"
wine "$windows_dir/hulmaris.exe" >"$work/windows.out"

# The Linux lines with Windows line ends must be the Windows lines; inner CR LF stay as they are.
crlf() { perl -pe 's/(?<!\r)\n/\r\n/g' "$1"; }
cmp -s <(crlf "$work/linux.out") "$work/windows.out" ||
  { diff <(crlf "$work/linux.out" | od -c) <(od -c "$work/windows.out") >&2 || true
    fail "hulmaris.exe printed other lines than hulmaris"; }

# The run itself: four steps, then a pair of lines per server, then "Fertig".
mapfile -t lines <"$work/linux.out"
head=("Verbinden... OK" "Einloggen... OK" "Erstelle Ordner... OK" "Hole Serverliste... OK")
[ "${lines[*]:0:4}" = "${head[*]}" ] || fail "unexpected first lines: ${lines[*]:0:4}"
[ "${lines[-1]}" = "Fertig" ] || fail "the run did not end with Fertig: ${lines[-1]}"
ports=()
for ((i = 4; i < ${#lines[@]} - 1; i += 2)); do
  [[ "${lines[i]}" =~ ^Betrete\ Server\ auf\ Port\ ([0-9]+)\.\.\.\ OK$ ]] ||
    fail "line: ${lines[i]}"
  ports+=("${BASH_REMATCH[1]}")
  [ "${lines[i + 1]}" = "Erstelle Backup... OK" ] || fail "line: ${lines[i + 1]}"
done
((${#ports[@]} > 0)) || fail "no server was backed up"

# One dated folder on each side, one file per port, the same bytes.
linux_day=("$linux_dir"/????-??-??)
windows_day=("$windows_dir"/????-??-??)
((${#linux_day[@]} == 1 && ${#windows_day[@]} == 1)) || fail "not one dated folder per run"
[ "$(ls "${linux_day[0]}")" = "$( (printf '%s.txt\n' "${ports[@]}"; echo SHA256SUMS) | sort)" ] ||
  fail "the Linux files are not one per port: $(ls "${linux_day[0]}")"
[ "$(ls "${linux_day[0]}")" = "$(ls "${windows_day[0]}")" ] ||
  fail "the Windows run wrote other files: $(ls "${windows_day[0]}")"
for f in "${linux_day[0]}"/*; do
  cmp "$f" "${windows_day[0]}/$(basename "$f")" || fail "$(basename "$f") differs"
done

# The same backup by hulmaris.exe over SSH (libssh with mbedTLS under Wine), the host key
# checked against a known_hosts file beside the ini in a folder with a non-ASCII name: the same
# lines and files as the Linux raw run. A wrong pin fails on connecting and names the key.
ssh_dir="$work/SSH Ä€ü Ω"
mkdir -p "$ssh_dir"
cp "$win/backup/hulmaris.exe" "$work/known_hosts" "$ssh_dir/"
ssh_ini() {
  printf '[Settings]\r\nProtocol=ssh\r\nHost=127.0.0.1\r\nPort=%s\r\nPass=quorvell-demo\r\n%s\r\n' \
    "$ssh_port" "$1"
}
ssh_ini KnownHosts=known_hosts >"$ssh_dir/hulmaris.ini"
wine "$ssh_dir/hulmaris.exe" >"$work/windows-ssh.out" ||
  fail "hulmaris.exe over SSH failed: $(cat "$work/windows-ssh.out")"
cmp -s <(crlf "$work/linux.out") "$work/windows-ssh.out" ||
  fail "hulmaris.exe over SSH printed other lines than hulmaris over raw: $(cat "$work/windows-ssh.out")"
ssh_day=("$ssh_dir"/????-??-??)
[ "$(ls "${linux_day[0]}")" = "$(ls "${ssh_day[0]}")" ] ||
  fail "the Windows run over SSH wrote other files: $(ls "${ssh_day[0]}")"
for f in "${linux_day[0]}"/*; do
  cmp "$f" "${ssh_day[0]}/$(basename "$f")" || fail "$(basename "$f") differs over SSH"
done
fingerprint=$(cat "$work/fingerprint")
ssh_ini "HostKey=SHA256:$(printf 'A%.0s' {1..43})" >"$ssh_dir/hulmaris.ini"
wine "$ssh_dir/hulmaris.exe" >"$work/windows-pin.out" && fail "a wrong pin passed under Wine"
grep -q "^Verbinden\.\.\.TConnectionError: .*127\.0\.0\.1:$ssh_port: $fingerprint (ssh-rsa)" \
  "$work/windows-pin.out" || fail "a wrong pin under Wine was reported as: $(cat "$work/windows-pin.out")"

# A backup with the servers' files (Files=yes), whose names include hostile ones ("..",
# separators, CON, a:b, 300 bytes): hulmaris.exe under Wine, started in a folder of its own,
# prints the lines and writes the day folder of hulmaris, the same names and bytes, manifests
# and SHA256SUMS; paths past 260 characters among them; nothing outside the day folder. Then
# verify under Wine passes.
files_linux="$work/files-linux"
files_windows="$work/Dateien Ä€ü Ω"
files_cwd="$work/files-cwd"
mkdir -p "$files_linux" "$files_windows" "$files_cwd"
cp "$lin/backup/hulmaris" "$files_linux/"
cp "$win/backup/hulmaris.exe" "$files_windows/"
(ini quorvell-demo; printf 'Files=yes\r\n') >"$files_linux/hulmaris.ini"
cp "$files_linux/hulmaris.ini" "$files_windows/"
"$files_linux/hulmaris" >"$work/files-linux.out" ||
  fail "hulmaris with Files=yes failed: $(cat "$work/files-linux.out")"
touch "$work/files-stamp"
(cd "$files_cwd" && wine "$files_windows/hulmaris.exe" >"$work/files-windows.out") ||
  fail "hulmaris.exe with Files=yes failed: $(cat "$work/files-windows.out")"
[ "$(grep -c '^Sichere Dateien\.\.\. OK ([1-9][0-9]* Dateien, ' "$work/files-linux.out")" = "${#ports[@]}" ] ||
  fail "not every server's files were saved: $(cat "$work/files-linux.out")"
cmp -s <(crlf "$work/files-linux.out") "$work/files-windows.out" ||
  fail "hulmaris.exe with Files=yes printed other lines than hulmaris: $(cat "$work/files-windows.out")"
files_linux_day=("$files_linux"/????-??-??)
files_windows_day=("$files_windows"/????-??-??)
diff -r --no-dereference "${files_linux_day[0]}" "${files_windows_day[0]}" >&2 ||
  fail "hulmaris.exe wrote another files folder than hulmaris"
[ "$(cd "$files_linux" && ls -A)" = "$(cd "$files_windows" && ls -A | sed 's/^hulmaris\.exe$/hulmaris/')" ] ||
  fail "hulmaris.exe wrote beside its day folder: $(ls -A "$files_windows")"
strays=$(find "$work" \( -path "$work/prefix" -o -path "$files_windows" \) -prune -o -newer "$work/files-stamp" \
  ! -path "$work" ! -path "$work/files-windows.out" ! -path "$work/sim.log" -print)
[ -z "$strays" ] || fail "hulmaris.exe wrote outside its day folder: $strays"
longest=$(cd "${files_windows_day[0]}" && find . -type f | awk '{ if (length($0) > n) n = length($0) } END { print n }')
((${#files_windows_day[0]} + longest > 260)) || fail "no saved file's path passes 260 characters"
(cd "${files_windows_day[0]}" && sha256sum --check --strict --quiet SHA256SUMS) ||
  fail "sha256sum rejects the SHA256SUMS of hulmaris.exe with files"
"$files_linux/hulmaris" verify >"$work/files-linux-verify.out" ||
  fail "verify of the files failed: $(cat "$work/files-linux-verify.out")"
(cd "$files_windows" && wine ./hulmaris.exe verify >"$work/files-windows-verify.out") ||
  fail "verify of the files under Wine failed: $(cat "$work/files-windows-verify.out")"
cmp -s <(crlf "$work/files-linux-verify.out") <(tr '\\' / <"$work/files-windows-verify.out") ||
  fail "hulmaris.exe verified the files otherwise: $(cat "$work/files-windows-verify.out")"
saved_files=$(($(cat "${files_linux_day[0]}"/*.files.txt | grep -vc '^#')))

# The rest of the cycle under Wine: the same checksums, which sha256sum accepts; verify passes;
# a restore from a folder with a non-ASCII name (the arguments must arrive as UTF-8) brings a
# changed server back, after a safety copy that is listed; without --yes and a terminal it
# refuses. Then a Linux backup holds the first bytes again.
cmp "${linux_day[0]}/SHA256SUMS" "${windows_day[0]}/SHA256SUMS" || fail "SHA256SUMS differ"
(cd "${windows_day[0]}" && sha256sum --check --strict --quiet SHA256SUMS) ||
  fail "sha256sum rejects the SHA256SUMS of hulmaris.exe"
"$linux_dir/hulmaris" verify >"$work/linux-verify.out" || fail "verify failed: $(cat "$work/linux-verify.out")"
(cd "$windows_dir" && wine ./hulmaris.exe verify >"$work/windows-verify.out") ||
  fail "verify under Wine failed: $(cat "$work/windows-verify.out")"
cmp -s <(crlf "$work/linux-verify.out") <(tr '\\' / <"$work/windows-verify.out") ||
  fail "hulmaris.exe verified otherwise: $(cat "$work/windows-verify.out")"

server_port=${ports[0]}
day=$(basename "${windows_day[0]}")
saved="$windows_dir/Sicherung Ä€ü Ω"
mkdir -p "$saved" "$work/other"
cp "${windows_day[0]}/$server_port.txt" "$saved/"
printf 'hash=windows-ci|virtualserver_name=Anders\r\n' >"$work/other/$server_port.txt"
"$linux_dir/hulmaris" restore "$work/other/$server_port.txt" --yes >"$work/change.out" ||
  fail "changing the server failed: $(cat "$work/change.out")"
status=0
(cd "$windows_dir" && wine ./hulmaris.exe restore "Sicherung Ä€ü Ω/$server_port.txt" >"$work/refused.out" 2>&1) ||
  status=$?
[ "$status" = 2 ] || fail "a restore without --yes under Wine ended with $status: $(cat "$work/refused.out")"
(cd "$windows_dir" && wine ./hulmaris.exe restore "Sicherung Ä€ü Ω/$server_port.txt" --yes \
  >"$work/windows-restore.out") || fail "restore under Wine failed: $(cat "$work/windows-restore.out")"
grep -q "^Fertig" "$work/windows-restore.out" || fail "restore did not finish: $(cat "$work/windows-restore.out")"
copies=("${windows_day[0]}/$server_port".before-restore-??????.txt)
[ -f "${copies[0]}" ] || fail "no safety copy in ${windows_day[0]}"
printf '\xEF\xBB\xBFhash=windows-ci|virtualserver_name=Anders\r\n' | cmp -s - "${copies[0]}" ||
  fail "the safety copy does not hold the server's state before the restore"
(cd "${windows_day[0]}" && sha256sum --check --strict --quiet SHA256SUMS) ||
  fail "SHA256SUMS does not match after the restore"
(cd "$windows_dir" && wine ./hulmaris.exe verify "$day" >"$work/windows-verify2.out") ||
  fail "verify after the restore failed: $(cat "$work/windows-verify2.out")"
rm -rf "${linux_day[0]}"
"$linux_dir/hulmaris" >/dev/null || fail "the backup after the restore failed"
cmp "$saved/$server_port.txt" "$linux_dir/$day/$server_port.txt" || fail "the restored server differs from its backup"

# A rejected login: the German message with its umlauts arrives as the same UTF-8 bytes.
ini wrong >"$linux_dir/hulmaris.ini"
ini wrong >"$windows_dir/hulmaris.ini"
"$linux_dir/hulmaris" >"$work/linux-login.out" || true
wine "$windows_dir/hulmaris.exe" >"$work/windows-login.out" || true
grep -q 'Einloggen\.\.\.TTS3Error: .*ausgeführt' "$work/linux-login.out" ||
  fail "unexpected message for a rejected login: $(cat "$work/linux-login.out")"
cmp -s <(crlf "$work/linux-login.out") "$work/windows-login.out" ||
  fail "hulmaris.exe reported a rejected login otherwise: $(cat "$work/windows-login.out")"

# Windows words its own errors in the user's language: a Russian system's text for a refused
# connection must arrive as UTF-8 too. (Wine takes that language from LC_ALL; as no such locale
# is installed, it then reads file names as ASCII, so this copy lies in an ASCII folder.)
refused_dir="$work/refused"
mkdir -p "$refused_dir"
cp "$win/backup/hulmaris.exe" "$refused_dir/"
printf '[Settings]\r\nHost=127.0.0.1\r\nPort=1\r\n' >"$refused_dir/hulmaris.ini"
LC_ALL=ru_RU.UTF-8 wine "$refused_dir/hulmaris.exe" >"$work/windows-refused.out" || true
refused=$(cat "$work/windows-refused.out")
if ! [[ "$refused" == "Verbinden...TConnectionError: Keine Verbindung zu 127.0.0.1:1: "* ]] ||
  ! iconv -f UTF-8 -t UTF-8 "$work/windows-refused.out" >/dev/null ||
  ! LC_ALL=C grep -q $'[\x80-\xff]' "$work/windows-refused.out"; then
  fail "a refused connection was reported as: $refused"
fi

# One run per folder under Wine: a run held up by a server that does not send the first snapshot
# holds the folder's lock (LockFileEx); a second run stops at once, naming the folder. Once the
# first is killed, Windows has freed its lock: the next run succeeds and removes the temporary
# file the killed one left.
"$lin/sim/quorvell-sim" --world "$work/world.txt" --port 0 --port-file "$work/stall-port" \
  --stall 'serversnapshotcreate#1' >"$work/stall-sim.log" 2>&1 &
stall_pid=$!
for _ in $(seq 100); do [ -s "$work/stall-port" ] && break; sleep 0.1; done
[ -s "$work/stall-port" ] || fail "the stalling simulator did not start: $(cat "$work/stall-sim.log")"
lock_dir="$work/Sperre Ä€ü Ω"
mkdir -p "$lock_dir"
cp "$win/backup/hulmaris.exe" "$lock_dir/"
printf '[Settings]\r\nHost=127.0.0.1\r\nPort=%s\r\nPass=quorvell-demo\r\n' \
  "$(cat "$work/stall-port")" >"$lock_dir/hulmaris.ini"
wine "$lock_dir/hulmaris.exe" >"$work/holder.out" 2>&1 &
holder_pid=$!
leftover() { compgen -G "$lock_dir/????-??-??/*.hulmaris-tmp-*" >/dev/null; }
for _ in $(seq 300); do leftover && break; sleep 0.1; done
leftover || fail "the first run under Wine did not reach its snapshot: $(cat "$work/holder.out")"
status=0
wine "$lock_dir/hulmaris.exe" >"$work/second.out" 2>&1 || status=$?
[ "$status" = 1 ] && [ "$(wc -l <"$work/second.out")" = 1 ] &&
  grep -q "^Ein anderer Lauf arbeitet gerade im Ordner .*Sperre Ä€ü Ω (Sperre \.hulmaris\.lock); nichts verändert" \
    "$work/second.out" ||
  fail "a second run under Wine ended with $status: $(cat "$work/second.out")"
kill -KILL "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
wine "$lock_dir/hulmaris.exe" >"$work/after-kill.out" ||
  fail "the run after a killed one failed under Wine: $(cat "$work/after-kill.out")"
! leftover || fail "the killed run's temporary file is still there: $(ls "$lock_dir"/????-??-??)"

finished=$(date +%s)
echo "windows: ${#ports[@]} snapshot files of hulmaris.exe under Wine, over raw and over SSH," \
  "and $saved_files saved server files equal those of hulmaris; imports: $(echo $imports);" \
  "build $((built - started)) s, tests $((tested - built)) s, runs $((finished - tested)) s," \
  "in all $((finished - started)) s"

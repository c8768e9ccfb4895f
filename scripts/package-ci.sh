#!/usr/bin/env bash
# Installs the build of build/ into a temporary prefix and builds and runs the consumer project
# of tests/consumer against it, as another project would use the library; then builds the
# example programs of examples/ against it and runs the greeter bot against the installed
# simulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVELL_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target quorvell hulmaris quorvell-sim
cmake --install "$build" --prefix "$work/prefix" >/dev/null

expected=(bin/hulmaris bin/quorvell-sim include/quorvell/QuorvellTS3A.h
          include/quorvell/command_text.h include/quorvell/commands/login.h lib/libquorvell.a
          lib/libquorvell_platform.a
          lib/cmake/quorvell/quorvellConfig.cmake lib/cmake/quorvell/quorvellConfigVersion.cmake
          lib/cmake/quorvell/quorvellTargets.cmake)
for f in "${expected[@]}"; do
  test -f "$work/prefix/$f" || { echo "package: $f is not installed" >&2; exit 1; }
done
# The library's inner workings stay out of the package.
internal=(exchange.h transport.h tcp_transport.h socket.h ssh_transport.h command_source.h
          reply_reader.h event_queue.h protocol_log.h log_masker.h executable_dir.h platform.h
          commands/permission_batch.h)
for f in "${internal[@]}"; do
  test ! -e "$work/prefix/include/quorvell/$f" ||
    { echo "package: the internal header $f is installed" >&2; exit 1; }
done
# Each installed header compiles on its own against the installed tree: none needs a header
# that was left out.
headers=$(cd "$work/prefix/include/quorvell" && find . -name '*.h' | sort)
for h in $headers; do
  printf '#include "%s"\n' "$h" |
    "${CXX:-c++}" -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
      -I "$work/prefix/include/quorvell" -x c++ - ||
    { echo "package: the installed $h does not compile on its own" >&2; exit 1; }
done

cmake -S "$root/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" -j2 >/dev/null
out=$("$work/consumer/consumer" 'Grüße an alle | Admin/in')
if [ "$out" != 'Grüße\san\salle\s\p\sAdmin\/in' ]; then
  echo "package: the consumer printed '$out'" >&2
  exit 1
fi

cmake -S "$root/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/examples" -j2 >/dev/null
demo=$(timeout 60 bash "$root/examples/greeter-demo.sh" "$work/prefix/bin/quorvell-sim" \
  "$work/examples/greeter_bot" 2>&1) ||
  { echo "$demo" >&2; echo "package: the greeter demo failed" >&2; exit 1; }
for line in 'greeted: Zoë Weiß (client 1)' 'entered: Monitor (client 7, a query client)' \
            'message from Zoë Weiß to client 2: Danke für den Empfang 🎧' 'stopped after 6 events' \
            'msg=Welcome,\sZoë\sWeiß! target=1'; do
  grep -qF -- "$line" <<<"$demo" ||
    { echo "$demo" >&2; echo "package: the greeter demo did not show: $line" >&2; exit 1; }
done
echo "package: installed tree complete ($(echo $headers | wc -w) headers, each compiles alone);" \
  "consumer built against it and ran: $out; the greeter bot built against it greeted" \
  "a client of the installed simulator"

#!/usr/bin/env bash
# Builds mbedTLS and libssh (mbedTLS backend) for 64-bit Windows as static libraries from Debian's
# source packages, into a prefix of their own: $QUORVELL_WINDOWS_DEPS, or build-windows-deps/ in
# this checkout, where the cross build looks for them (cmake/libssh.cmake). The prefix is
# built once: a later call with the same versions and the same script only says where it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(realpath -m "${QUORVELL_WINDOWS_DEPS:-$root/build-windows-deps}")
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
exec </dev/null

fail() { echo "windows-deps: $*" >&2; exit 1; }

"$root/scripts/install-deps.sh" dpkg-dev python3 g++-mingw-w64-x86-64-posix

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs deb-src entries; they mirror the machine's Debian deb entries, in a file of
# their own so that nothing else in the machine's configuration changes.
deb_src_list=/etc/apt/sources.list.d/quorvell-deb-src.sources
has_sources() {
  [ "$(apt-cache showsrc --only-source mbedtls libssh 2>/dev/null | grep -c '^Package:')" -ge 2 ]
}
if ! has_sources; then
  if [ ! -e "$deb_src_list" ]; then
    entries=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
      'Created-By: Packages' 'Origin: Debian' | sort -u)
    [ -n "$entries" ] || { $sudo apt-get update -qq; entries=$(apt-get indextargets --format \
      '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' 'Origin: Debian' | sort -u); }
    [ -n "$entries" ] || fail "no Debian package source is configured"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    while read -r uri suite component; do
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "$component"
      [ ! -f "$keyring" ] || printf 'Signed-By: %s\n' "$keyring"
      printf '\n'
    done <<<"$entries" | $sudo tee "$deb_src_list.new" >/dev/null
    $sudo mv "$deb_src_list.new" "$deb_src_list"
  fi
  $sudo apt-get update -qq
  has_sources || fail "apt finds no source package of mbedtls and libssh"
fi

# The version the release's main suite offers: a newer one in the security suite may have no
# .dsc on the mirror. Without one in the main suite, the newest.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
source_version() {
  local lines version suite newest=""
  lines=$(apt-cache madison "$1" | awk -F'|' '$3 ~ / Sources *$/ {
    gsub(/ /, "", $2); split($3, where, " "); sub(/\/.*/, "", where[2]); print $2, where[2] }')
  [ -n "$lines" ] || fail "no source package $1"
  while read -r version suite; do
    if [ "$suite" = "$codename" ]; then
      echo "$version"
      return
    fi
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then newest=$version; fi
  done <<<"$lines"
  echo "$newest"
}
mbedtls_version=$(source_version mbedtls)
libssh_version=$(source_version libssh)

stamp=$(printf 'mbedtls %s\nlibssh %s\ncompiler %s\nscripts %s\n' "$mbedtls_version" \
  "$libssh_version" "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)" \
  "$(cat "$root/scripts/windows-deps.sh" "$toolchain" | sha256sum | cut -d' ' -f1)")
stamp_file="$prefix/quorvell-windows-deps.txt"
if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ]; then
  echo "windows-deps: libssh $libssh_version with mbedTLS $mbedtls_version for Windows in" \
    "$prefix (built before)"
  exit 0
fi

# Only a folder this script made (it holds the stamp file) or an empty one is cleared. The stamp
# says "incomplete" until the end: a build that stops half way leaves nothing that looks usable.
if [ -e "$prefix" ] && [ ! -f "$stamp_file" ] && [ -n "$(ls -A "$prefix")" ]; then
  fail "$prefix is not empty and was not made by this script: remove it or set QUORVELL_WINDOWS_DEPS"
fi
rm -rf "$prefix"
mkdir -p "$prefix"
echo incomplete >"$stamp_file"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
run() { "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "failed: $*"; }; }
cmake_build() {
  local name=$1 src=$2
  shift 2
  run cmake -S "$src" -B "$work/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  run cmake --build "$work/build-$name" -j2
  run cmake --install "$work/build-$name"
}
fetch() {
  (cd "$work" && run apt-get source "$1=$2")
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*")
  [ -d "$src" ] || fail "apt-get source $1=$2 unpacked nothing"
  echo "$src"
}

started=$(date +%s)
mbedtls_src=$(fetch mbedtls "$mbedtls_version")
# libssh's initialisation needs mbedTLS's locking; without it every session fails in auto_init().
(cd "$mbedtls_src" && run python3 scripts/config.py set MBEDTLS_THREADING_C &&
  run python3 scripts/config.py set MBEDTLS_THREADING_PTHREAD)
cmake_build mbedtls "$mbedtls_src" -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
mbedtls_built=$(date +%s)

libssh_src=$(fetch libssh "$libssh_version")
cmake_build libssh "$libssh_src" -DBUILD_SHARED_LIBS=OFF -DWITH_MBEDTLS=ON -DWITH_ZLIB=OFF \
  -DWITH_GSSAPI=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF \
  -DSERVER_TESTING=OFF -DMBEDTLS_INCLUDE_DIR="$prefix/include" \
  -DMBEDTLS_SSL_LIBRARY="$prefix/lib/libmbedtls.a" \
  -DMBEDTLS_X509_LIBRARY="$prefix/lib/libmbedx509.a" \
  -DMBEDTLS_CRYPTO_LIBRARY="$prefix/lib/libmbedcrypto.a"
libssh_built=$(date +%s)

for f in lib/libssh.a lib/libmbedtls.a lib/libmbedx509.a lib/libmbedcrypto.a \
  include/libssh/libssh.h include/mbedtls/ssl.h; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
printf '%s\n' "$stamp" >"$stamp_file"
echo "windows-deps: built libssh $libssh_version with mbedTLS $mbedtls_version for Windows in" \
  "$prefix (mbedTLS $((mbedtls_built - started)) s, libssh $((libssh_built - mbedtls_built)) s)"

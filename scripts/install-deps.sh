#!/usr/bin/env bash
# Installs the Debian packages the build needs, and the ones named after them, where they are
# missing. Recommended packages do not come along (Asio's would bring Boost, clang's LLVM's
# development files, the SSH server's systemd): what a step needs, it names. The option
# --no-install-recommends is still taken, and changes nothing.
# Usage: scripts/install-deps.sh [--no-install-recommends] [PACKAGE...]
set -euo pipefail
apt_options=(--no-install-recommends)
if [ "${1:-}" = --no-install-recommends ]; then
  shift
fi
# openssh-server: the libssh check runs against its sshd on loopback. strace: a test watches
# the order in which the tool renames, syncs and sends.
packages=(build-essential cmake libasio-dev libssh-dev openssh-server libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev libssl-dev strace "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${apt_options[@]}" "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests, the demo and the
# fuzzers need and this machine lacks. Run as root; prints nothing to do when all
# is there. Usage: scripts/install-deps.sh [all|demo]
set -euo pipefail

needed=(cmake g++ make binutils octave octave-dev)
if [ "${1:-all}" = all ]; then
  needed+=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format-14 valgrind)
fi

missing=()
for package in "${needed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root, or: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Makes the Octave package from a build folder, installs it into a throwaway home
# with pkg, loads it, and checks that its MEX files answer a set of calls bit for
# bit as the build's own Octave MEX files do, and that help works from it; and that
# it carries the version of the checkout's VERSION file.
#
#   tests/octave/check_package.sh SOURCE_DIR BUILD_DIR OCTAVE_CLI
set -euo pipefail
sourceDir=$1
buildDir=$2
octave=("$3" --no-gui --norc)

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
tarball=$("$sourceDir/scripts/make-octave-package.sh" "$buildDir" "$home")
# One version number: the package's is the checkout's VERSION file, as the Python
# package's is.
version=$(cat "$sourceDir/VERSION")
description=$(tar -xzOf "$tarball" weightedinfo/DESCRIPTION)
if [ "$(basename "$tarball")" != "weightedinfo-$version.tar.gz" ] || ! grep -qx "Version: $version" <<<"$description"; then
  echo "FAIL: the package $tarball does not carry the version $version of VERSION:" >&2
  echo "$description" >&2
  exit 1
fi
export HOME=$home
# pkg install runs make with this many jobs.
export OMP_NUM_THREADS=4

checks=$sourceDir/tests/octave/check_package.m
"${octave[@]}" "$checks" reference "$buildDir/octave" "$home/reference.mat"
"${octave[@]}" --path "$sourceDir/tests/octave" "$checks" package "$tarball" "$home/reference.mat"

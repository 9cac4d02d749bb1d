#!/usr/bin/env bash
# Makes the Octave package of the two MEX files, weightedinfo-VERSION.tar.gz,
# from a CMake build folder:
#
#   scripts/make-octave-package.sh [BUILD_DIR [OUTPUT_DIR]]
#
# BUILD_DIR (default build) must hold a finished build with the Octave MEX files:
# octave/mex-build.txt (what each MEX file is built from: sources, flags and
# version script, written by octave/CMakeLists.txt from the CMake targets), the
# compiler's dependency files of those objects (which name the headers to ship)
# and the help files. The package holds DESCRIPTION, INDEX, COPYING, the help
# files under inst/ (post_install.m moves them beside the installed MEX files),
# and under src/ the sources, their headers and a Makefile
# that builds both MEX files with `mkoctfile --mex` and the CMake build's flags.
# The tarball is written to OUTPUT_DIR (default BUILD_DIR) and its path printed.
# In Octave: pkg install weightedinfo-VERSION.tar.gz, then pkg load weightedinfo.
set -euo pipefail

packageName=weightedinfo
buildDir=${1:-build}
outputDir=${2:-$buildDir}
manifest=$buildDir/octave/mex-build.txt

fail() {
  echo "make-octave-package.sh: $*" >&2
  exit 1
}
[ -f "$manifest" ] || fail "$manifest not found: configure and build with the Octave MEX files first"

# ---------------------------------------------------------------- the manifest
root=
version=
buildFlags=
objectFiles=()
parts=()
mexNames=()
declare -A partSources partCppFlags partCxxFlags mexParts mexVersionScript
currentPart=
while read -r key rest; do
  case $key in
    root) root=$rest ;;
    version) version=$rest ;;
    buildflags) buildFlags=$rest ;;
    objects) read -r -a objectFiles <<<"$rest" ;;
    part) currentPart=$rest; parts+=("$rest") ;;
    sources) partSources[$currentPart]=$rest ;;
    cppflags) partCppFlags[$currentPart]=$rest ;;
    cxxflags) partCxxFlags[$currentPart]=$rest ;;
    mex) read -r name partList <<<"$rest"; mexNames+=("$name"); mexParts[$name]=$partList ;;
    versionscript) read -r name script <<<"$rest"; mexVersionScript[$name]=$script ;;
    *) fail "$manifest: unknown line '$key $rest'" ;;
  esac
done <"$manifest"
[ -n "$root" ] && [ -n "$version" ] && [ "${#mexNames[@]}" -gt 0 ] || fail "$manifest is incomplete"

# A path of the source tree relative to its root (also after -I); the package's
# src/ holds the same tree.
relative() {
  local word=$1 prefix=
  case $word in -I*) prefix=-I; word=${word#-I} ;; esac
  if [ "$word" = "$root" ]; then
    word=.
  elif [[ $word == "$root"/* ]]; then
    word=${word#"$root"/}
  elif [[ $word == /* ]]; then
    fail "$word lies outside the source tree $root"
  fi
  printf '%s' "$prefix$word"
}
relativeWords() {
  local word out=()
  for word in $1; do out+=("$(relative "$word")"); done
  printf '%s' "${out[*]}"
}
makeName() { printf '%s' "${1//[^A-Za-z0-9_]/_}"; }

# ---------------------------------------------------------------- the tree
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$work/$packageName
mkdir -p "$package/inst" "$package/src"

ship() {
  local file=$1 target
  target=$(relative "$file")
  mkdir -p "$package/src/$(dirname "$target")"
  cp "$file" "$package/src/$target"
}
for part in "${parts[@]}"; do
  for source in ${partSources[$part]}; do
    [[ $source == *.cpp ]] || fail "$source: only C++ sources (.cpp) are built by the package"
    ship "$source"
  done
done
for name in "${mexNames[@]}"; do
  ship "${mexVersionScript[$name]}"
  [ -f "$buildDir/octave/$name.mex" ] || fail "$buildDir/octave/$name.mex not built"
  cp "$buildDir/octave/$name.m" "$package/inst/"
done
# Headers, as the compiler found them for the objects that the manifest names (not
# every file of the object folder: one left from an earlier build is not shipped).
dependencyFiles=()
for object in "${objectFiles[@]}"; do
  [ -f "$object.d" ] || fail "$object.d not found: build the Octave MEX files first"
  dependencyFiles+=("$object.d")
done
[ "${#dependencyFiles[@]}" -gt 0 ] || fail "$manifest names no objects"
for header in $(sed -e 's/\\$//' -e 's/^[^:]*://' "${dependencyFiles[@]}" | tr ' ' '\n' | grep -E '\.(h|hpp)$' | sort -u); do
  [[ $header == "$root"/* ]] && ship "$header"
done

cp "$root/COPYING" "$package/COPYING"

cat >"$package/DESCRIPTION" <<EOF
Name: $packageName
Version: $version
Date: $(date -u +%Y-%m-%d)
Author: The WeightedInformationTheory authors
Maintainer: The WeightedInformationTheory maintainers
Title: Weighted information theory and feature selection
Description: Information theory on discrete data in which every sample
 carries a weight, as two MEX files. WeightedNivoraMex computes weighted
 entropies, conditional entropies, mutual informations and distributions,
 in bits; WeightedTalvexMex selects features by weighted CMIM, JMI, DISR or
 conditional mutual information. Results are reproducible to the bit.
Depends: octave (>= 7.3.0)
License: BSD-3-Clause
EOF

cat >"$package/INDEX" <<EOF
$packageName >> Weighted information theory
Weighted information measures
 WeightedNivoraMex
Weighted feature selection
 WeightedTalvexMex
EOF

# pkg install puts inst/ and the built MEX files in different folders, and help
# reads the help file beside the MEX file only.
cat >"$package/post_install.m" <<'EOF'
function post_install (desc)
  ## Moves each help file of the package beside its MEX file.
  for helpFile = dir (fullfile (desc.dir, "*.m"))'
    [~, name] = fileparts (helpFile.name);
    mexFile = dir (fullfile (desc.archprefix, "*", [name ".mex"]));
    if (numel (mexFile) == 1)
      movefile (fullfile (desc.dir, helpFile.name), mexFile.folder);
    endif
  endfor
endfunction
EOF

# ---------------------------------------------------------------- src/Makefile
{
  echo "# Builds ${mexNames[*]/%/.mex} with mkoctfile, from the sources and with"
  echo "# the flags of the CMake build (written from its targets)."
  echo "MKOCTFILE ?= mkoctfile"
  echo "BUILDFLAGS = $buildFlags"
  echo
  echo "all: ${mexNames[*]/%/.mex}"
  echo
  for part in "${parts[@]}"; do
    variable=$(makeName "$part")_OBJECTS
    objects=$(relativeWords "${partSources[$part]}")
    echo "$variable = ${objects//.cpp/.o}"
    echo "\$($variable): PART_CPPFLAGS = $(relativeWords "${partCppFlags[$part]}")"
    echo "\$($variable): PART_CXXFLAGS = ${partCxxFlags[$part]}"
    echo
  done
  echo "%.o: %.cpp"
  echo "	CXXFLAGS=\"\$(BUILDFLAGS) \$(PART_CXXFLAGS)\" \$(MKOCTFILE) -c \$(PART_CPPFLAGS) \$< -o \$@"
  echo
  for name in "${mexNames[@]}"; do
    objectLists=
    for part in ${mexParts[$name]}; do
      objectLists+=" \$($(makeName "$part")_OBJECTS)"
    done
    echo "$name.mex:$objectLists $(relative "${mexVersionScript[$name]}")"
    echo "	CXXFLAGS=\"\$(BUILDFLAGS)\" \$(MKOCTFILE) --mex -Wl,--version-script=$(relative "${mexVersionScript[$name]}") -o \$@$objectLists"
    echo
  done
  echo "clean:"
  echo "	rm -f ${mexNames[*]/%/.mex}$(for part in "${parts[@]}"; do printf ' $(%s_OBJECTS)' "$(makeName "$part")"; done)"
  echo
  echo ".PHONY: all clean"
} >"$package/src/Makefile"

mkdir -p "$outputDir"
tarball=$(cd "$outputDir" && pwd)/$packageName-$version.tar.gz
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$tarball" "$packageName"
echo "$tarball"

#!/usr/bin/env bash
# Fails when the shipped code holds reference code:
#  1. the link graph of a MEX target (PARTS_FILE, written by CMake: the targets and
#     the sources each MEX file is built from) names a reference library or a source
#     under reference/;
#  2. a built MEX file (the .mexa64 files, and the Octave .mex files when built)
#     holds a function that a reference library defines;
#  3. with the Octave MEX files built (BUILD_DIR/octave/mex-build.txt): their manifest
#     names a reference source, or the Octave package made from this build ships a
#     reference file or builds one.
#
#   check_shipped_code.sh SOURCE_DIR BUILD_DIR PARTS_FILE NM "LIBRARY..." ARCHIVE... -- MEX_FILE...
set -euo pipefail
sourceDir=$1
buildDir=$2
partsFile=$3
nm=$4
referenceLibraries=${5//;/ }
shift 5
archives=()
while [ "$1" != -- ]; do
  archives+=("$1")
  shift
done
shift
mexFiles=("$@")
manifest=$buildDir/octave/mex-build.txt
if [ -f "$manifest" ]; then
  mexFiles+=("$buildDir"/octave/*.mex)
fi
referenceDir=$sourceDir/reference/
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}

# 1. The link graph.
while read -r key name rest; do
  for word in $rest; do
    case $key in
      parts) for library in $referenceLibraries; do
          [ "$word" != "$library" ] || fault "$name links the reference library $word"
        done ;;
      sources) [[ $word != "$referenceDir"* ]] || fault "$name is built from the reference source $word" ;;
    esac
  done
done <"$partsFile"

# 2. The built MEX files: no function defined by the reference (strong definitions
# only; weak ones are template instances that any code may share).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$nm" --defined-only -g "${archives[@]}" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u \
  >"$work/reference-symbols"
[ -s "$work/reference-symbols" ] || fault "no symbols read from the reference libraries ${archives[*]}"
for mex in "${mexFiles[@]}"; do
  "$nm" -a "$mex" | awk 'NF >= 2 { print $NF }' | sort -u >"$work/mex-symbols" \
    || fault "$mex: its symbols cannot be read"
  [ -s "$work/mex-symbols" ] || fault "$mex has no symbol table to check"
  comm -12 "$work/reference-symbols" "$work/mex-symbols" >"$work/shared-symbols"
  if [ -s "$work/shared-symbols" ]; then
    fault "$mex holds reference functions: $(tr '\n' ' ' <"$work/shared-symbols")"
  fi
done

# 3. The Octave MEX files' manifest and the Octave package.
if [ -f "$manifest" ]; then
  if grep -E '^(sources|cppflags) ' "$manifest" | tr ' ' '\n' | sed 's/^-I//' | grep -q "^$referenceDir"; then
    fault "$manifest names reference sources"
  fi
  tarball=$("$sourceDir/scripts/make-octave-package.sh" "$buildDir" "$work")
  tar -tzf "$tarball" >"$work/package-files"
  if grep -q '/reference/' "$work/package-files"; then
    fault "the Octave package ships reference files: $(grep '/reference/' "$work/package-files" | tr '\n' ' ')"
  fi
  if tar -xzOf "$tarball" weightedinfo/src/Makefile | grep -q 'reference/'; then
    fault "the Octave package's Makefile builds reference sources"
  fi
  grep -q '/src/engine/' "$work/package-files" || fault "the Octave package ships no engine source: nothing was checked"
else
  echo "no Octave MEX files in $buildDir: the Octave package is not checked"
fi

[ "$faults" -eq 0 ] || exit 1
echo "the MEX files and the Octave package hold no reference code"

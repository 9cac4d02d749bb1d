#!/bin/sh
# Checks the dynamic interface of built MEX files with readelf: the only exported
# symbols are mexFunction and mexfilerequiredapiversion, both at version MEX;
# mxCreateDoubleMatrix is imported at version v7.3; the needed libraries are
# libmx.so, libmex.so and the C/C++ runtime and math library only; no RPATH or
# RUNPATH. Usage: check_elf.sh [--allow-sanitizer-runtimes] FILE.mexa64...
# With --allow-sanitizer-runtimes the AddressSanitizer and UndefinedBehaviorSanitizer
# runtimes of an instrumented build may be needed as well.
status=0
sanitizer_runtimes=no
if [ "${1:-}" = "--allow-sanitizer-runtimes" ]; then
    sanitizer_runtimes=yes
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: check_elf.sh [--allow-sanitizer-runtimes] FILE.mexa64..."
    exit 2
fi
fail() {
    echo "FAIL $1: $2"
    status=1
}
for file in "$@"; do
    if [ ! -f "$file" ]; then
        fail "$file" "no such file"
        continue
    fi
    symbols=$(readelf --dyn-syms --wide "$file") || { fail "$file" "readelf failed"; continue; }
    # Defined symbols: the section index is neither UND nor, for the version
    # definition entry itself, the ABS symbol MEX.
    exported=$(echo "$symbols" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $8 != "" && !($7 == "ABS" && $8 == "MEX") { print $8 }' | sort)
    expected=$(printf '%s\n' mexFunction@@MEX mexfilerequiredapiversion@@MEX | sort)
    if [ "$exported" != "$expected" ]; then
        fail "$file" "exported symbols are:
$exported"
    fi
    if ! echo "$symbols" | awk '$7 == "UND" { print $8 }' | grep -qx 'mxCreateDoubleMatrix@v7.3'; then
        fail "$file" "does not import mxCreateDoubleMatrix@v7.3"
    fi
    dynamic=$(readelf --dynamic --wide "$file") || { fail "$file" "readelf failed"; continue; }
    needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | sort)
    for library in libmx.so libmex.so; do
        echo "$needed" | grep -qx "$library" || fail "$file" "does not need $library"
    done
    for library in $needed; do
        case "$library" in
            libmx.so | libmex.so | libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
            libasan.so.* | libubsan.so.* | libclang_rt.*.so)
                [ "$sanitizer_runtimes" = yes ] || fail "$file" "needs sanitizer runtime $library" ;;
            *) fail "$file" "needs unexpected library $library" ;;
        esac
    done
    if echo "$dynamic" | grep -qE '\((RPATH|RUNPATH)\)'; then
        fail "$file" "has an RPATH or RUNPATH"
    fi
done
[ $status -eq 0 ] && echo "ok: $*"
exit $status

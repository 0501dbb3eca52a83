#!/bin/sh
# wine-run.sh PROGRAM [ARGS...]: runs a Windows program under Wine for CTest. The output
# goes through a file, not CTest's pipe: the console host Wine starts for the program may
# outlive it holding what it inherited, and CTest would wait for that pipe to close.
log=$(mktemp "${TMPDIR:-/tmp}/quilmime-wine.XXXXXX") || exit 1
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
"$wine" "$@" >"$log" 2>&1 </dev/null
status=$?
cat "$log"
rm -f "$log"
exit $status

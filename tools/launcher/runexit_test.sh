#!/usr/bin/env bash
# The launcher reports exit codes that the Linux side of Wine would cut to 8 bits.
set -u
source "$(dirname "$0")/../wine-env"
runexit=$1 exitwith=$2
failed=0
for code in 0 3010 1603 -1 -2 2147483647; do
  out=$("$WINE" "$runexit" "$exitwith" "$code" </dev/null 2>&1 | tr -d '\r')
  expected=$(printf 'exit code: %u (0x%08X, %d)' $((code & 0xFFFFFFFF)) $((code & 0xFFFFFFFF)) "$code")
  if [ "$out" != "$expected" ]; then
    echo "code $code: got '$out', expected '$expected'"
    failed=1
  fi
done
out=$("$WINE" "$runexit" 'C:\no\such\program.exe' </dev/null 2>/dev/null); rc=$?
if [ $rc -ne 2 ]; then echo "missing program: exit $rc, expected 2"; failed=1; fi
exit $failed

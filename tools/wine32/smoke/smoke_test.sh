#!/usr/bin/env bash
# Runs the platform smoke test under Wine through runexit, which reads its full exit
# code: 3010 when every check passed.
set -u
source "$(dirname "$0")/../../wine-env"
runexit=$1 smoke=$2
out=$(cd "$(dirname "$smoke")" && "$WINE" "$runexit" "$smoke" </dev/null 2>&1 | tr -d '\r')
echo "$out"
case $out in
  *"exit code: 3010 (0x00000BC2, 3010)"*) ;;
  *) echo "expected exit code 3010"; exit 1 ;;
esac
case $out in *"[FAIL]"*) exit 1 ;; esac
exit 0

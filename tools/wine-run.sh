#!/usr/bin/env bash
# Runs a Windows program under Wine with the test environment scripts/test prepared:
# a private prefix (WINEPREFIX) and a display (DISPLAY). Quiet, 64-bit only.
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
: "${WINEPREFIX:?WINEPREFIX must name the test prefix (scripts/test sets it)}"
export WINEPREFIX
exec wine "$@"

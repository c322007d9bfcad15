# Headless Wine for the scripts. Sourced, not run.
#   start_wine PREFIX_DIR   starts a private Xvfb display and readies the prefix (created once)
#   stop_wine               stops the Wine server and the display
# Exports DISPLAY, WINEPREFIX, WINEARCH, WINEDEBUG and WINEDLLOVERRIDES.
wine_xvfb_pid=""

start_wine() {
  local prefix=$1 display_file
  display_file=$(mktemp)
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
  wine_xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [[ ! -f $WINEPREFIX/.sk-ready ]]; then
    echo "Creating a Wine prefix in $WINEPREFIX (once; about 15 s)"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma*.ttf \
      "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    wine winecfg -v win10 >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    touch "$WINEPREFIX/.sk-ready"
  fi
  # Start the server and its services now, with their output away from any caller's pipes.
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1 || true
}

stop_wine() {
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [[ -n $wine_xvfb_pid ]]; then kill "$wine_xvfb_pid" >/dev/null 2>&1 || true; fi
  wine_xvfb_pid=""
}

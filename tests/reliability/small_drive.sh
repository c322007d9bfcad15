#!/usr/bin/env bash
# Runs the small-drive tests of a Windows test program under Wine: mounts a small tmpfs (needs
# root), maps it to a free drive letter in the Wine prefix (a dosdevices link) and names that
# letter in SK_SMALL_DRIVE. Exits 77 (skipped) when the mount is not permitted.
#   small_drive.sh TEST_EXE [GTEST_FILTER]     (the filter defaults to SmallDrive.*)
set -u
exe=$1
filter=${2:-SmallDrive.*}
here=$(cd "$(dirname "$0")/../.." && pwd)
: "${WINEPREFIX:?WINEPREFIX must name the test prefix (scripts/test sets it)}"

mnt=$(mktemp -d /tmp/sk-small-drive.XXXXXX)
letter=""
cleanup() {
  [[ -n $letter ]] && rm -f "$WINEPREFIX/dosdevices/$letter:"
  umount "$mnt" 2>/dev/null
  rmdir "$mnt" 2>/dev/null
}
trap cleanup EXIT

# 8 MiB and 300 file entries: room for two small releases, and quick to fill either way.
if ! mount -t tmpfs -o size=8m,nr_inodes=300,mode=0777 tmpfs "$mnt" 2>/dev/null; then
  echo "small drive: cannot mount a tmpfs here; skipped"
  exit 77
fi
for l in s t u v w x y r q p; do
  if [[ ! -e $WINEPREFIX/dosdevices/$l: && ! -L $WINEPREFIX/dosdevices/$l: ]]; then
    letter=$l
    break
  fi
done
[[ -n $letter ]] || { echo "small drive: no free drive letter"; exit 1; }
ln -s "$mnt" "$WINEPREFIX/dosdevices/$letter:"

SK_SMALL_DRIVE="$letter:" "$here/tools/wine-run.sh" "$exe" --gtest_filter="$filter"

#!/bin/sh
# Writes the sample drop files for node 1, one per record layout:
#   examples/long/KLSDOOR.DA1   (1704 bytes, read by statdoor)
#   examples/short/KLSDOOR.DA1  (742 bytes, read by statdoor-short)
# The values are those of a local call (LocalMode 1, no serial port used):
#   UserName    "Mara Lindqvist"   UserLevel   100     LogonCount  42
#   LastDate    "12-21-26"         LastTime    "21:34"
#   Uploads     12                 UploadKB    3450
#   Downloads   87                 DownloadKB  18230
#   MinutesLeft 58                 ComPort     1       ParkRow     21
# Usage: examples/make-samples.sh [path/to/statdoor-drop]
# (default: build/statdoor-drop beside this directory's parent)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../build/statdoor-drop}
if [ ! -x "$tool" ]; then
    echo "make-samples.sh: $tool is not an executable; build it first or name it" >&2
    exit 2
fi
for layout in long short; do
    mkdir -p "$here/$layout"
    "$tool" make -o "$here/$layout/KLSDOOR.DA1" --$layout \
        --user-name "Mara Lindqvist" \
        --last-date "12-21-26" \
        --last-time "21:34" \
        --user-level 100 \
        --logon-count 42 \
        --uploads 12 \
        --downloads 87 \
        --upload-kb 3450 \
        --download-kb 18230 \
        --minutes-left 58 \
        --com-port 1 \
        --local-mode 1 \
        --park-row 21
done

#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX when it does not exist yet, waiting out
# its first start (the service manager stays locked until it is over), and
# gives it the fonts a window needs: Wine reads fonts only from the prefix's
# Fonts folder, so Wine's own (fonts-wine) and a Chinese one (WenQuanYi Micro
# Hei, for the window's texts) are copied there when present.
# Usage: WINEPREFIX=DIR scripts/wine-prefix.sh
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  if ! wineboot --init >/dev/null 2>&1; then
    echo "wine-prefix.sh: Wine could not make its prefix in $WINEPREFIX (try: wineboot --init)" >&2
    exit 1
  fi
  wineserver --wait
fi
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
for font in /usr/share/wine/fonts/* /usr/share/fonts/truetype/wqy/wqy-microhei.ttc; do
  [[ -f $font && ! -f $fonts/$(basename "$font") ]] && cp "$font" "$fonts/"
done
exit 0

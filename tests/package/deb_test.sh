#!/usr/bin/env bash
# Builds the .deb from the build folder $1, installs it with dpkg, checks its contents and runs
# the installed programs, then removes it again. Needs root (dpkg); skipped (77) otherwise.
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i needs root"
  exit 77
fi
work=$(mktemp -d)
trap 'dpkg -r pelmorupdate >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb=$(ls "$work"/pelmorupdate_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Debian package names, not file names: the Qt, curl and zlib libraries must be among them.
for want in libqt6widgets6 libcurl4 zlib1g libminizip1; do
  grep -q "$want" <<<"$depends" || { echo "missing dependency $want"; exit 1; }
done
dpkg -i "$deb" >/dev/null
for f in /usr/bin/u_publish /usr/lib/pelmorupdate/updater \
         /usr/lib/pelmorupdate/u_changer.exe; do
  [ -x "$f" ] || { echo "not installed: $f"; exit 1; }
done
/usr/bin/u_publish --help | grep -- "--release" >/dev/null  # not -q: no SIGPIPE to the writer
echo "ok: $(basename "$deb") installs; u_publish --help runs"

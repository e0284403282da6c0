#!/usr/bin/env bash
# Builds the .deb from the build folder $1, installs it with dpkg, checks its contents and runs
# the installed programs, then removes it again. Needs root (dpkg); skipped (77) otherwise.
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i needs root"
  exit 77
fi
# One package test at a time on this machine (other build folders run it too): dpkg refuses to
# run beside another, and each removes the package when done.
exec 9>/tmp/pelmorupdate-deb-test.lock
flock -w 240 9 || { echo "another package test holds the lock"; exit 1; }
work=$(mktemp -d)
trap 'dpkg -r pelmorupdate >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb=$(ls "$work"/pelmorupdate_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Debian package names, not file names: the Qt, curl and zlib libraries must be among them.
for want in libqt6widgets6 libcurl4 zlib1g; do
  grep -q "$want" <<<"$depends" || { echo "missing dependency $want"; exit 1; }
done
# Zip archives are read and written by our own code: no zip library to depend on.
if grep -q minizip <<<"$depends"; then echo "depends on minizip"; exit 1; fi
# A font with Hangul for the window's Korean texts, nanum first.
grep -q "fonts-nanum | " <<<"$depends" || { echo "no Korean font among the dependencies"; exit 1; }
# Debian's layout: the documents under the package's name, with copyright and changelog; the
# programs without debugging symbols.
contents=$(dpkg-deb -c "$deb")
for doc in copyright changelog.gz README.md GUIDE.md; do
  grep -q " ./usr/share/doc/pelmorupdate/$doc\$" <<<"$contents" || { echo "missing doc $doc"; exit 1; }
done
grep -q " ./usr/share/man/man1/u_publish.1.gz\$" <<<"$contents" || { echo "no manual page"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/u_publish usr/lib/pelmorupdate/updater usr/lib/pelmorupdate/u_changer.exe; do
  if readelf -S "$work/root/$f" | grep -E "\.debug_|\.symtab" >/dev/null; then
    echo "not stripped: $f"
    exit 1
  fi
done
# lintian: no error and no warning (what is left are hints: build flags, .comment sections).
if command -v lintian >/dev/null; then
  tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null | grep -E "^(E|W): " || true)
  [ -z "$tags" ] || { echo "lintian: $tags"; exit 1; }
fi
dpkg -i "$deb" >/dev/null
for f in /usr/bin/u_publish /usr/lib/pelmorupdate/updater \
         /usr/lib/pelmorupdate/u_changer.exe; do
  [ -x "$f" ] || { echo "not installed: $f"; exit 1; }
done
/usr/bin/u_publish --help | grep -- "--release" >/dev/null  # not -q: no SIGPIPE to the writer
/usr/bin/u_publish --version | grep -x "u_publish [0-9.]*" >/dev/null
echo "ok: $(basename "$deb") installs; u_publish --help runs"

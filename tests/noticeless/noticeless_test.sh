#!/bin/sh
# noticeless_test.sh SOURCE BUILD CXX WERROR: configures and builds the updater, its changer
# and u_publish without the notice view in BUILD, checks that nothing of QtWebEngine is
# linked, and runs the end-to-end check of tests/e2e/noticeless.py against those programs.
set -eu
src=$1 out=$2 cxx=$3 werror=$4
mkdir -p "$out"
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DUPDATER_WERROR="$werror" -DUPDATER_NOTICE_VIEW=OFF \
  -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j2 --target updater u_changer.exe u_publish
if ldd "$out/bin/updater" | grep -i webengine; then
  echo "the updater built without the notice view links QtWebEngine" >&2
  exit 1
fi
exec /usr/bin/python3 "$src/tests/e2e/run.py" --bin "$out/bin" noticeless.NoticelessTest

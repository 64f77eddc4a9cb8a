#!/bin/sh
# The page's tests in Debian's Chromium: installs playwright-core from the lock file (npm ci)
# into the build folder, makes the crafted machine and runs the tests with node's runner.
# Exits 77 (skipped, with the reason) where no Chromium or no Node.js is found.
#   run_browser_tests.sh SOURCE_FOLDER WORK_FOLDER EVTKIT MAKE_CRAFTED_MACHINE SAMPLE_MACHINE
set -e
source_folder=$1 work=$2 evtkit=$3 make_crafted=$4 sample=$5
chromium=${EVTKIT_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$chromium" ]; then
  echo "skipped: no chromium on PATH (apt-get install chromium, or set EVTKIT_CHROMIUM)"
  exit 77
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "skipped: no node and npm on PATH"
  exit 77
fi
mkdir -p "$work"
cp "$source_folder/package.json" "$source_folder/package-lock.json" "$source_folder/page.test.mjs" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock
fi
rm -rf crafted
"$make_crafted" "$work/crafted"
EVTKIT=$evtkit SAMPLE_MACHINE=$sample CRAFTED_MACHINE=$work/crafted EVTKIT_CHROMIUM=$chromium \
  exec node --test --test-concurrency=1 page.test.mjs

#!/usr/bin/env bash
# Sets the machine up, builds the plugin and the host emulator, and runs the plugin under the
# emulator: handshake, health check, service list, stdio stream and shutdown, each step printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target oracle-database-plugin plugin-host
echo
echo "== running $build/bin/oracle-database-plugin under the host emulator"
"$build/bin/plugin-host" "$build/bin/oracle-database-plugin"

#!/usr/bin/env bash
# Sets everything up and runs the exporter in the foreground on http://127.0.0.1:8080/.
#   scripts/run.sh [exporter options...]
#   VIGILON_AUTH_LOG=/path/to/auth.log scripts/run.sh   follow another log (first run only)
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
config=/etc/kyt-exporter/vigilon-exporter.yaml
auth_log="${VIGILON_AUTH_LOG:-/var/log/auth.log}"

# Say so at once, before building, when there is nothing to follow.
if [ ! -e "$config" ] && [ ! -r "$auth_log" ]; then
  echo "No authentication log at $auth_log (this host may log only to the journal): run" \
    "VIGILON_AUTH_LOG=/path/to/auth.log $0, or set vigilon_path in $config." >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVIGILON_BENCHMARKS=OFF >/dev/null
cmake --build build-release --target vigilon_exporter -j"$(nproc)"

if [ ! -e "$config" ]; then
  $SUDO mkdir -p /etc/kyt-exporter /var/log/vigilon_exporter
  sed "s|^vigilon_path:.*|vigilon_path: $auth_log|" deploy/vigilon-exporter.yaml |
    $SUDO tee "$config" >/dev/null
  echo "Wrote $config (following $auth_log)." >&2
fi

exec $SUDO build-release/vigilon_exporter "$@"

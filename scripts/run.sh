#!/usr/bin/env bash
# Sets everything up and runs the exporter in the foreground on http://127.0.0.1:8080/.
#   scripts/run.sh [exporter options...]
#   VIGILON_AUTH_LOG=/path/to/auth.log scripts/run.sh   follow another log (first run only)
# On first run the configuration is written from what the host has: /var/log/auth.log,
# else /var/log/secure, else the systemd journal (deploy/host-setup.sh).
set -euo pipefail
# A relative VIGILON_AUTH_LOG means from where the command was typed.
auth_log="${VIGILON_AUTH_LOG:-}"
[ -z "$auth_log" ] || auth_log=$(realpath -m -- "$auth_log")
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
config=/etc/kyt-exporter/vigilon-exporter.yaml

# Before building, so that a host with nothing to read says so at once.
if [ ! -e "$config" ]; then
  $SUDO env VIGILON_AUTH_LOG="$auth_log" \
    sh deploy/host-setup.sh write-config "$config" deploy/server.yaml
fi

bash scripts/install-deps.sh build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVIGILON_BENCHMARKS=OFF >/dev/null
cmake --build build-release --target vigilon_exporter -j"$(nproc)"

# The server settings come from --config when given, else from the fixed file.
server_config="$config"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -c | --config) server_config="${args[i + 1]:-}" ;;
    --config=*) server_config="${args[i]#--config=}" ;;
  esac
done
$SUDO sh deploy/host-setup.sh prepare "$server_config"

exec $SUDO build-release/vigilon_exporter "$@"

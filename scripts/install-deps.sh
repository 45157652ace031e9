#!/usr/bin/env bash
# Installs the Debian packages (Debian 12 or 13) that the project needs:
#   scripts/install-deps.sh build   what building and running the exporter need
#   scripts/install-deps.sh test    those, and the tools of the tests and benchmarks
#                                   (also without an argument, as before the split)
# Safe to run again: packages already present are left as they are. When another apt or
# dpkg holds the package manager's lock (unattended-upgrades on a first boot, say), it
# says so in one line and waits for it, at most 10 minutes. It prints one line per step;
# what apt and dpkg say goes to a log, shown when a step fails.
#
# The tests run Prometheus and Alertmanager on loopback ports of their own, and an rsyslog
# on a socket of its own. Their Debian packages enable and start a system service (the
# servers listening on every interface, rsyslog taking over the host's logs); for a package
# this script installs, that service is masked while the package is installed, so that
# nothing starts it, and left disabled and stopped. A service installed before is left
# as its administrator has it.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  libre2-dev libprotobuf-dev protobuf-compiler zlib1g-dev libdeflate-dev
  libboost-dev libssl-dev libcrypt-dev libyaml-cpp-dev libfmt-dev nlohmann-json3-dev
  libsystemd-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  systemd-journal-remote prometheus prometheus-alertmanager util-linux procps curl wrk openssl
  python3 dpkg-dev lintian systemd man-db zsh chromium
  mmdebstrap gpg systemd-container debian-archive-keyring rsyslog
)

# promtool has a package of its own from Debian 13 on; Debian 12's prometheus ships it.
if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != bookworm ]; then
  test_packages+=(promtool)
fi
# The packages among them that bring a service, each named as its package.
service_packages=(prometheus prometheus-alertmanager rsyslog)

case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 build|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# What the steps tell the user goes to fd 3, what their commands say to the log.
exec 3>&1
lock_wait_seconds=600
deadline=$((SECONDS + lock_wait_seconds))

# Prints "PID FILE" for a process that holds one of the package manager's locks, if
# any. apt and dpkg lock with fcntl, which /proc/locks lists by device and inode.
lock_holder() {
  local file major minor inode
  for file in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
    /var/cache/apt/archives/lock; do
    read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$file" 2>/dev/null) || continue
    awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" -v file="$file" \
      '$0 !~ /->/ && $6 == id && $5 > 0 { print $5, file; found = 1; exit } END { exit !found }' \
      /proc/locks && return 0
  done
  return 1
}

# Waits until no process holds a lock, or the deadline has passed; says once what for.
told=""
wait_for_lock() {
  local holder pid file
  while holder=$(lock_holder) && [ $SECONDS -lt $deadline ]; do
    if [ -z "$told" ]; then
      read -r pid file <<<"$holder"
      echo "Waiting (at most $((lock_wait_seconds / 60)) minutes) for $file, held by process" \
        "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)), before installing packages" >&3
      told=yes
    fi
    sleep 1
  done
}

# apt's own wait covers a lock taken between the check and its start; apt-get update
# does not wait, so it comes after a check of its own.
apt_get() {
  wait_for_lock
  local remaining=$((deadline - SECONDS))
  [ $remaining -gt 0 ] || remaining=1
  $SUDO env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout="$remaining" "$@"
}

log=$(mktemp -t install-deps.XXXXXX.log)
# step TEXT COMMAND...: says TEXT, runs COMMAND into the log; on failure shows its end.
step() {
  echo "install-deps: $1" >&3
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# The services of the packages about to be installed, unless the administrator has a
# unit file (or mask) of that name already.
held=()
if command -v systemctl >/dev/null; then
  for p in "${service_packages[@]}"; do
    unit=/etc/systemd/system/$p.service
    if [[ " ${missing[*]} " == *" $p "* ]] && [ ! -e "$unit" ] && [ ! -L "$unit" ]; then
      held+=("$p.service")
    fi
  done
fi
unmask_held() { $SUDO systemctl unmask --quiet "${held[@]}"; }
disable_held() { unmask_held && $SUDO systemctl disable --quiet "${held[@]}"; }
if [ ${#held[@]} -gt 0 ]; then
  trap 'unmask_held >>"$log" 2>&1 || true' EXIT
  step "keeping ${held[*]} from starting while installing" $SUDO systemctl mask --quiet "${held[@]}"
fi

step "updating the package lists" apt_get update -qq
step "installing ${#missing[@]} packages: ${missing[*]}" \
  apt_get install -y -qq --no-install-recommends "${missing[@]}"

if [ ${#held[@]} -gt 0 ]; then
  trap - EXIT
  step "leaving ${held[*]} disabled and stopped (the tests run their own)" disable_held
fi
rm -f "$log"

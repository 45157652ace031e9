#!/bin/sh
# private-mounts.sh DIR COMMAND [ARGS...], run under `unshare --mount --propagation private`:
# runs COMMAND with private copies of /etc and /var/log (its changes land in DIR) and with
# DIR/cfg at /etc/kyt-exporter, so that the program's fixed configuration and default
# diagnostic log are its own and the host's files are never touched.
set -e
D="$1"
shift
mkdir -p "$D/cfg" "$D/etc-upper" "$D/etc-work" "$D/varlog-upper" "$D/varlog-work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$D/etc-upper,workdir=$D/etc-work" /etc
mkdir -p /etc/kyt-exporter
mount --bind "$D/cfg" /etc/kyt-exporter
mount -t overlay overlay -o "lowerdir=/var/log,upperdir=$D/varlog-upper,workdir=$D/varlog-work" /var/log
exec "$@"

#!/bin/sh
# Writes the man page and the shell completions from the built program's own hidden
# outputs, and the rule tester's man page from its own:
#   generate-docs.sh BINARY OUTPUT_DIR RULETOOL
# The program reads /etc/kyt-exporter/vigilon-exporter.yaml before it looks at its
# command line, so it runs in a private mount namespace over a scratch configuration
# (as root, or else in a user namespace) and never sees the build host's own file.
set -eu
binary=$1
out=$2
ruletool=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/cfg"
: >"$work/auth.log"
echo "vigilon_path: $work/auth.log" >"$work/cfg/vigilon-exporter.yaml"

userns=""
[ "$(id -u)" -eq 0 ] || userns="--user --map-root-user"
run() {
  # shellcheck disable=SC2086
  unshare $userns --mount --propagation private \
    sh "$here/private-mounts.sh" "$work" "$binary" "$@" 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    echo "generate-docs.sh: $binary $* failed" >&2
    exit 1
  }
}

run --help-man | gzip -9n >"$out/vigilon_exporter.1.gz"
run --completion-script-bash >"$out/vigilon_exporter.bash"
run --completion-script-zsh >"$out/_vigilon_exporter"

# The rule tester reads no fixed path: it runs as it is.
"$ruletool" --help-man >"$work/vigilon_ruletool.1"
gzip -9n <"$work/vigilon_ruletool.1" >"$out/vigilon_ruletool.1.gz"

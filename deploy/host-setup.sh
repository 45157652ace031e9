#!/bin/sh
# Looks at what the host logs and sets the exporter up for it. Shared by scripts/run.sh
# and the Debian package's post-install step.
#
#   host-setup.sh write-config CONFIG [BASE]
#       When CONFIG does not exist, writes it with the source the host has (see below),
#       followed by the settings of the file BASE, and says in one line what it chose.
#       Exit status 1 when the host has nothing to read (nothing is written then).
#   host-setup.sh prepare CONFIG
#       Creates the directories that an exporter started with CONFIG writes to (its
#       diagnostic log, its state), and says in one line where it serves and logs.
#
# The source, first found wins:
#   $VIGILON_AUTH_LOG (when set), /var/log/auth.log, /var/log/secure: a readable text log,
#       followed with the time-stamp form of its last lines;
#   /var/log/journal or /run/log/journal: the systemd journal.
# VIGILON_HOST_ROOT is put in front of every host path that is looked at (not of the
# paths written into CONFIG), so a directory can stand in for a host.
set -eu

root="${VIGILON_HOST_ROOT:-}"

# Prints traditional, rfc3339 or any from the time stamps of the last lines of a log.
timestamp_form() {
  forms=$(tail -n 50 "$1" | awk '
    /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)?(Z|[+-][0-9][0-9]:?[0-9][0-9]) / { r = 1 }
    /^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] / { t = 1 }
    END { print (r ? "r" : "") (t ? "t" : "") }')
  case "$forms" in
    r) echo rfc3339 ;;
    t) echo traditional ;;
    *) echo any ;;  # both forms, or no dated line yet
  esac
}

describe_form() {
  case "$1" in
    rfc3339) echo "RFC 3339 time stamps" ;;
    traditional) echo "traditional time stamps" ;;
    *) echo "either time-stamp form" ;;
  esac
}

# Sets source_keys and choice for the first source found; returns 1 when there is none.
find_source() {
  if [ -n "${VIGILON_AUTH_LOG:-}" ]; then
    set -- "$VIGILON_AUTH_LOG"
  else
    set -- /var/log/auth.log /var/log/secure
  fi
  for log in "$@"; do
    if [ -f "$root$log" ] && [ -r "$root$log" ]; then
      form=$(timestamp_form "$root$log")
      # Single-quoted YAML, so that no character of the path means anything.
      quoted=$(printf '%s' "$log" | sed "s/'/''/g")
      source_keys="vigilon_source: file
vigilon_path: '$quoted'
vigilon_timestamps: $form"
      choice="following $log ($(describe_form "$form"))"
      return 0
    fi
  done
  if [ -n "${VIGILON_AUTH_LOG:-}" ]; then
    echo "Cannot read $VIGILON_AUTH_LOG (VIGILON_AUTH_LOG): nothing written." >&2
    return 1
  fi
  for dir in /var/log/journal /run/log/journal; do
    if [ -d "$root$dir" ]; then
      source_keys="vigilon_source: journal"
      choice="reading the systemd journal (found $dir; no /var/log/auth.log or /var/log/secure)"
      return 0
    fi
  done
  echo "No authentication log found (no readable /var/log/auth.log or /var/log/secure," \
    "no systemd journal): set VIGILON_AUTH_LOG=/path/to/auth.log, or write vigilon_path" \
    "(or vigilon_source: journal) in $config yourself." >&2
  return 1
}

write_config() {
  config="$1"
  base="${2:-}"
  if [ -e "$config" ]; then
    echo "Keeping $config as it is." >&2
    return 0
  fi
  find_source || return 1
  mkdir -p "$(dirname "$config")"
  tmp="$config.new"
  {
    echo "# Written on first run from what this host has; edit as you like."
    echo "# The vigilon_ keys (where the lines come from) are read from this file only,"
    echo "# whatever --config says: vigilon_source: file (vigilon_path) or journal;"
    echo "# vigilon_timestamps: traditional, rfc3339 or any."
    if [ -z "$base" ]; then
      echo "# Server settings (address, port, log, state_path, ...) go in the file that"
      echo "# --config names: /etc/kyt-exporter/server.yaml for the packaged unit."
    fi
    echo "$source_keys"
    if [ -n "$base" ]; then
      echo
      echo "# Server settings: read from here only by an exporter started without --config"
      echo "# (scripts/run.sh). One started with --config (the packaged unit:"
      echo "# /etc/kyt-exporter/server.yaml) reads them from that file and warns about each"
      echo "# one found here."
      # The base file's own opening comment, and any source keys, would mislead here.
      awk 'body || !/^#/ { body = 1; print }' "$base" |
        grep -Ev '^vigilon_(source|path|timestamps|journal_dir):' || true
    fi
  } >"$tmp"
  chmod 644 "$tmp"
  mv "$tmp" "$config"
  echo "Wrote $config: $choice." >&2
}

# The value of a top-level key (or of log_path under log:) in a YAML file, unquoted;
# empty when absent.
yaml_value() {
  [ -r "$2" ] || return 0
  awk -v key="$1" '
    /^[^ #]/ { in_log = ($0 ~ /^log:/) }
    {
      line = $0
      if (key == "log_path") { if (!in_log || line !~ /^[ \t]+log_path:/) next }
      else if (index(line, key ":") != 1) next
      sub(/^[ \t]*[A-Za-z_]+:[ \t]*/, "", line)
      sub(/[ \t]+#.*$/, "", line)
      gsub(/^["'\'']|["'\'']$/, "", line)
      found = line; seen = 1
    }
    END { if (seen) print (found == "" ? "\"\"" : found) }' "$2"
}

prepare() {
  config="$1"
  address=$(yaml_value address "$config")
  port=$(yaml_value port "$config")
  path=$(yaml_value metricsPath "$config")
  log_path=$(yaml_value log_path "$config")
  state_path=$(yaml_value state_path "$config")
  for file in "${log_path:-/var/log/exporter.log}" "$state_path"; do
    case "$file" in /*) mkdir -p "$root$(dirname "$file")" ;; esac
  done
  case "$address" in
    "") address=127.0.0.1 ;;
    '""') address="0.0.0.0" ; where="all interfaces, " ;;
  esac
  echo "Starting the exporter on http://$address:${port:-8080}/ (${where:-}metrics at ${path:-/metrics});" \
    "diagnostic log: ${log_path:-/var/log/exporter.log}" >&2
}

case "${1:-}" in
  write-config) shift; write_config "$@" ;;
  prepare) shift; prepare "$@" ;;
  *) echo "usage: $0 write-config CONFIG [BASE] | prepare CONFIG" >&2; exit 2 ;;
esac

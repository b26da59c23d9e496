# What the update end-to-end scripts of both platforms share (sourced):
# polling with an upper bound, the core log read from a line on, the test
# keys' ids and the HTTPS server that plays the update endpoint.
#   needs: $work (make_test_releases.sh's folder, with pki/) and $log (the
#   core log), set before these are called
update_e2e_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Polls a condition every $poll_interval seconds (0.1 unless the script
# sets it) for at most $1 seconds.
poll_interval=0.1
wait_for() {
  local limit=$1
  shift
  local until=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep "$poll_interval"
  done
}

# The core log from line $from on.
from=1
log_has() { [ -f "$log" ] && tail -n +"$from" "$log" | grep -qF -- "$1"; }
log_lines() { if [ -f "$log" ]; then wc -l < "$log"; else echo 0; fi; }
start_log_here() { from=$(( $(log_lines) + 1 )); }

# The key id of the test key pki/$1.pub.
key_id() { sed -n '1s/^untrusted comment: minisign public key //p' "$work/pki/$1.pub"; }

# serve_releases FOLDER PORT OUTPUT: serves FOLDER over HTTPS on
# 127.0.0.1:PORT with the test server certificate, in the background
# ($server is its pid, its output in OUTPUT); fails when it does not listen
# within 20 s.
serve_releases() {
  python3 "$update_e2e_support/https_folder_server.py" "$1" "$work/pki" "$2" > "$3" 2>&1 &
  server=$!
  wait_for 20 grep -q serving "$3"
}

# shellcheck shell=bash
# Sourced by scripts/run and scripts/virtual-display.
#
# run_to_end command [arguments...]: runs the command in this shell's process
# group (a terminal's Ctrl-C reaches it) and waits for its end, however often
# this shell is signalled: SIGINT and SIGTERM to this shell are handed to the
# command as SIGTERM, which ends the program as its Exit does, and this shell
# goes on only once the command has ended. `status` is then the command's
# exit status.
run_to_end() {
  local child=""
  trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true' INT TERM
  "$@" <&0 &
  child=$!
  status=0
  while :; do
    wait "$child" && status=0 || status=$?
    # a signal interrupts the wait; the command's end does not
    kill -0 "$child" 2>/dev/null || break
  done
  trap - INT TERM
}

# shellcheck shell=bash
# Sourced by scripts/run and scripts/virtual-display.
#
# run_to_end command [arguments...]: runs the command and waits for its end,
# however often this shell is signalled: every SIGINT and SIGTERM this shell
# gets is handed to the command once, as SIGTERM, which ends the program as
# its Exit does, and this shell goes on only once the command has ended.
# `status` is then the command's exit status.
#
# The command runs in a process group of its own: a signal to this shell's
# group (a terminal's Ctrl-C, a job control's kill) reaches this shell only,
# so the command gets it once, from here, and not a second time beside.
# Should this shell end before the command (killed, or hung up with its
# terminal), the command gets SIGTERM (its parent-death signal), so no
# program is left running without it.
run_to_end() {
  local -
  local child="" early=0
  # a signal before the command is known is handed on once it is
  trap 'if [ -n "$child" ]; then kill -TERM "$child" 2>/dev/null || true; else early=$((early + 1)); fi' INT TERM
  # job control gives the command its own process group
  set -m
  setpriv --pdeathsig TERM -- "$@" <&0 &
  child=$!
  set +m
  while [ "$early" -gt 0 ]; do
    kill -TERM "$child" 2>/dev/null || true
    early=$((early - 1))
  done
  status=0
  while kill -0 "$child" 2>/dev/null; do
    # a signal interrupts the wait; the command's end does not
    wait "$child" && status=0 || status=$?
  done
  # the command's own status, also when a signal cut the last wait short
  wait "$child" && status=0 || status=$?
  trap - INT TERM
}

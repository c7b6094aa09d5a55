set -e
tmp=
kv_held=
__korvane_lockdir=
__korvane_exit() {
  __korvane_status=$?
  set +e
  if [ -n "$tmp" ]; then rm -f -- "$tmp"; fi
  if [ -n "$kv_held" ]; then kv_release; fi
  if [ -n "$__korvane_lockdir" ]; then rmdir -- "$__korvane_lockdir"; fi
  exit "$__korvane_status"
}
trap __korvane_exit EXIT
wrapper='/usr/local/bin/korvane-managed-session-alice'
rm -f -- "$wrapper"
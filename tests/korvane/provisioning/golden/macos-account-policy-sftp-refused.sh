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
mkdir -p /usr/local/bin
tmp=$(mktemp /usr/local/bin/.korvane-managed-session.XXXXXX)
cat > "$tmp" <<'KORVANE_WRAPPER'
#!/bin/sh
cmd="${SSH_ORIGINAL_COMMAND:-}"
case "$cmd" in
  *sftp*|*scp*) echo "SFTP access is disabled by Korvane policy." >&2; exit 1 ;;
esac
if [ -z "$cmd" ]; then exec "${SHELL:-/bin/sh}" -l; fi
exec /bin/sh -lc "$cmd"

KORVANE_WRAPPER
chown 0:0 "$tmp"
chmod 755 "$tmp"
mv -f -- "$tmp" "$wrapper"
tmp=
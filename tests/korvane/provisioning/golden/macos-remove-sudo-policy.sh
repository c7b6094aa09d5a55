set -e
user='alice'
if dseditgroup -o checkmember -m "$user" admin >/dev/null 2>&1; then
  dseditgroup -o edit -d "$user" -t user admin >/dev/null 2>&1 || true
fi
if dseditgroup -o checkmember -m "$user" admin >/dev/null 2>&1; then
  echo "remote user $user is still a member of admin" >&2
  exit 1
fi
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
if command -v flock >/dev/null 2>&1; then
  [ -e /run/korvane-provisioning ] || mkdir -m 700 /run/korvane-provisioning
  if [ -L /run/korvane-provisioning ] || [ ! -d /run/korvane-provisioning ] || [ "$(stat -c %u /run/korvane-provisioning)" != 0 ]; then
    echo "/run/korvane-provisioning is not a folder of root's; nothing was changed" >&2; exit 1
  fi
  exec 9>/run/korvane-provisioning/lock
  flock -w 120 9 || { echo "the provisioning lock stayed busy" >&2; exit 1; }
else
  __korvane_wait=0
  until mkdir /var/run/korvane-provisioning.lock.d 2>/dev/null; do
    __korvane_wait=$((__korvane_wait + 1))
    if [ "$__korvane_wait" -ge 600 ]; then echo "the provisioning lock stayed busy" >&2; exit 1; fi
    sleep 0.2
  done
  __korvane_lockdir=/var/run/korvane-provisioning.lock.d
fi
rm -f -- '/etc/sudoers.d/99-korvane-alice' '/etc/sudoers.d/korvane-alice'
S='# Korvane managed sudo policy for alice start'
E='# Korvane managed sudo policy for alice end'
export S E
[ -f /etc/sudoers ] || exit 0
grep -qxF -- "$S" /etc/sudoers || exit 0
tmp=$(mktemp /etc/.sudoers.korvane.XXXXXX)
awk '$0==ENVIRON["S"]{skip=1;held="";next} $0==ENVIRON["E"]{skip=0;next} skip{next} $0==""{held=held "\n";next} {printf "%s", held; held=""; print} END{printf "%s", held}' /etc/sudoers > "$tmp"
chown 0:0 "$tmp"
chmod 440 "$tmp"
visudo -cf "$tmp" >/dev/null
bak=$(mktemp /etc/sudoers.korvane.bak.XXXXXX)
cp -p /etc/sudoers "$bak"
mv -f "$tmp" /etc/sudoers
tmp=
if ! visudo -c >/dev/null 2>&1; then
  mv -f -- "$bak" /etc/sudoers
  echo "sudo's configuration failed its check after the edit; /etc/sudoers was put back" >&2
  exit 1
fi
rm -f -- /etc/sudoers.korvane.bak.*

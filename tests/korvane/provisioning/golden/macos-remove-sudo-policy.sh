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
mkdir -p /run/lock
exec 9>/run/lock/korvane-provisioning.lock
flock -w 120 9
rm -f '/etc/sudoers.d/99-korvane-alice' '/etc/sudoers.d/korvane-alice'
S='# Korvane managed sudo policy for alice start'
E='# Korvane managed sudo policy for alice end'
export S E
[ -f /etc/sudoers ] || exit 0
grep -qxF -- "$S" /etc/sudoers || exit 0
tmp=$(mktemp /etc/.sudoers.korvane.XXXXXX)
trap 'rm -f "$tmp"' EXIT
awk '$0==ENVIRON["S"]{skip=1;held="";next} $0==ENVIRON["E"]{skip=0;next} skip{next} $0==""{held=held "\n";next} {printf "%s", held; held=""; print} END{printf "%s", held}' /etc/sudoers > "$tmp"
chown --reference=/etc/sudoers "$tmp"
chmod 440 "$tmp"
visudo -cf "$tmp" >/dev/null
cp -p /etc/sudoers "/etc/sudoers.korvane.bak.$(date +%s)"
mv -f "$tmp" /etc/sudoers

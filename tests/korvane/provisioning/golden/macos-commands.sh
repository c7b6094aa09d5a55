/bin/sh -lc 'if id -u '\''alice'\'' >/dev/null 2>&1 || dscl . -read /Users/'\''alice'\'' >/dev/null 2>&1; then echo exists; else echo absent; fi'
sudo bash -lc 'set -e
user='\''alice'\''
marker='\''team:4 member:17 host:9 user:23'\''
key_line='\''from="10.0.0.0/8",command="/usr/local/bin/korvane-managed-session-alice",no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 korvane-4-23-9'\''
start="# Korvane managed access start $marker"
end="# Korvane managed access end $marker"
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '\''1s/^NFSHomeDirectory:[[:space:]]*//'\'' -e '\''s/^[[:space:]]*//'\'' | tr -d '\''\n'\'' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
strip_block() {
  KORVANE_START="$start" KORVANE_END="$end" awk '\''$0 == ENVIRON["KORVANE_START"] { skip = 1; next } $0 == ENVIRON["KORVANE_END"] { skip = 0; next } !skip { print }'\'' "$1"
}
ssh_dir="$home/.ssh"
keys="$ssh_dir/authorized_keys"
if [ -L "$ssh_dir" ] || [ -L "$keys" ]; then
  echo "$ssh_dir or $keys is a symbolic link" >&2
  exit 1
fi
mkdir -p "$ssh_dir"
touch "$keys"
tmp=$(mktemp "$ssh_dir/authorized_keys.XXXXXX")
trap '\''rm -f "$tmp"'\'' EXIT
strip_block "$keys" > "$tmp"
printf '\''%s\n%s\n%s\n'\'' "$start" "$key_line" "$end" >> "$tmp"
mv -f "$tmp" "$keys"
chown -R "$user:staff" "$ssh_dir"
chmod 700 "$ssh_dir"
chmod 600 "$keys"
if ! grep -qxF -- "$start" "$keys"; then
  echo "managed key marker was not written" >&2
  exit 1
fi' && (sudo systemsetup -setremotelogin on >/dev/null 2>&1 || true)
sudo dseditgroup -o edit -a 'alice' -t user admin
sudo pwpolicy -u 'alice' -clearaccountpolicies >/dev/null 2>&1 || true
sudo pwpolicy -u 'alice' -setpolicy isDisabled=1 >/dev/null 2>&1 || true
sudo bash -lc 'set -e
__korvane_lockdir=
if command -v flock >/dev/null 2>&1; then
  mkdir -p /run/lock
  exec 9>/run/lock/korvane-provisioning.lock
  flock -w 120 9
else
  __korvane_lockdir=/var/run/korvane-provisioning.lock.d
  __korvane_wait=0
  until mkdir "$__korvane_lockdir" 2>/dev/null; do
    __korvane_wait=$((__korvane_wait + 1))
    if [ "$__korvane_wait" -ge 600 ]; then echo "the provisioning lock stayed busy" >&2; exit 1; fi
    sleep 0.2
  done
  trap '\''rmdir "$__korvane_lockdir"'\'' EXIT
fi
S='\''# Korvane managed sudo policy for alice start'\''
E='\''# Korvane managed sudo policy for alice end'\''
rule='\''alice ALL=(ALL) NOPASSWD: /usr/bin/systemctl, /usr/bin/journalctl'\''
export S E
tmp=$(mktemp /etc/.sudoers.korvane.XXXXXX)
trap '\''rm -f "$tmp"; [ -z "$__korvane_lockdir" ] || rmdir "$__korvane_lockdir"'\'' EXIT
awk '\''$0==ENVIRON["S"]{skip=1;held="";next} $0==ENVIRON["E"]{skip=0;next} skip{next} $0==""{held=held "\n";next} {printf "%s", held; held=""; print} END{printf "%s", held}'\'' /etc/sudoers > "$tmp"
printf '\''\n%s\n%s\n%s\n'\'' "$S" "$rule" "$E" >> "$tmp"
chown 0:0 "$tmp"
chmod 440 "$tmp"
visudo -cf "$tmp" >/dev/null
cp -p /etc/sudoers "/etc/sudoers.korvane.bak.$(date +%s)"
mv -f "$tmp" /etc/sudoers
'
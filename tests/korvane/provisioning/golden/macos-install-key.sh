set -e
user='alice'
marker='team:4 member:17 host:9 user:23'
key_line='from="10.0.0.0/8",command="/usr/local/bin/korvane-managed-session-alice",no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 korvane-4-23-9'
start="# Korvane managed access start $marker"
end="# Korvane managed access end $marker"
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
strip_block() {
  KORVANE_START="$start" KORVANE_END="$end" awk '$0 == ENVIRON["KORVANE_START"] { skip = 1; next } $0 == ENVIRON["KORVANE_END"] { skip = 0; next } !skip { print }' "$1"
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
trap 'rm -f "$tmp"' EXIT
strip_block "$keys" > "$tmp"
printf '%s\n%s\n%s\n' "$start" "$key_line" "$end" >> "$tmp"
mv -f "$tmp" "$keys"
chown -R "$user:staff" "$ssh_dir"
chmod 700 "$ssh_dir"
chmod 600 "$keys"
if ! grep -qxF -- "$start" "$keys"; then
  echo "managed key marker was not written" >&2
  exit 1
fi
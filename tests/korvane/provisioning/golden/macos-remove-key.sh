set -e
user='alice'
marker='team:4 member:17 host:9 user:23'
start="# Korvane managed access start $marker"
end="# Korvane managed access end $marker"
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
strip_block() {
  KORVANE_START="$start" KORVANE_END="$end" awk '$0 == ENVIRON["KORVANE_START"] { skip = 1; next } $0 == ENVIRON["KORVANE_END"] { skip = 0; next } !skip { print }' "$1"
}
keys="$home/.ssh/authorized_keys"
if [ -L "$keys" ]; then
  echo "$keys is a symbolic link" >&2
  exit 1
fi
if [ ! -f "$keys" ]; then
  exit 0
fi
owner=$(stat -c '%u:%g' "$keys" 2>/dev/null || stat -f '%u:%g' "$keys")
mode=$(stat -c '%a' "$keys" 2>/dev/null || stat -f '%Lp' "$keys")
tmp=$(mktemp "$home/.ssh/authorized_keys.XXXXXX")
trap 'rm -f "$tmp"' EXIT
strip_block "$keys" > "$tmp"
chown "$owner" "$tmp"
chmod "$mode" "$tmp"
mv -f "$tmp" "$keys"
if grep -qxF -- "$start" "$keys"; then
  echo "managed key marker is still present in $keys" >&2
  exit 1
fi
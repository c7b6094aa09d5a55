set -e
user='alice'
marker='team:4 member:17 host:9 user:23'
start="# Korvane managed access start $marker"
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
keys="$home/.ssh/authorized_keys"
if [ -L "$home/.ssh" ] || [ -L "$keys" ]; then
  echo "$home/.ssh or $keys is a symbolic link" >&2
  exit 1
fi
if [ ! -d "$home/.ssh" ]; then
  echo "missing $home/.ssh directory" >&2
  exit 1
fi
if [ ! -f "$keys" ]; then
  echo "missing $keys file" >&2
  exit 1
fi
if ! grep -qxF -- "$start" "$keys"; then
  echo "managed Korvane key marker was not found in $keys" >&2
  exit 1
fi
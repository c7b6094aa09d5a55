set -e
user='alice'
mark_dir='/var/db/korvane-managed-users'
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
pkill -KILL -u "$user" >/dev/null 2>&1 || true
dseditgroup -o edit -d "$user" -t user admin >/dev/null 2>&1 || true
dseditgroup -o edit -d "$user" -t user com.apple.access_ssh >/dev/null 2>&1 || true
sysadminctl -deleteUser "$user" -secure >/dev/null 2>&1 || sysadminctl -deleteUser "$user" >/dev/null 2>&1 || true
dscl . -delete "/Users/$user" >/dev/null 2>&1 || true
remove_home() {
  chflags -R nouchg,noschg "$1" >/dev/null 2>&1 || true
  chmod -R u+w "$1" >/dev/null 2>&1 || true
  rm -rf "$1"
}
if [ "$home" = "/Users/$user" ]; then
  remove_home "$home"
fi
remove_home "/Users/$user"
rm -f "$mark_dir/$user"
if dscl . -read "/Users/$user" >/dev/null 2>&1; then
  echo "failed to delete macOS user $user" >&2
  exit 1
fi
if [ -e "/Users/$user" ]; then
  echo "failed to delete /Users/$user" >&2
  exit 1
fi
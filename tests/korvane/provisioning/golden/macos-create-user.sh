set -e
user='alice'
admin_login='admin'
confirmed='0'
marker='team:4 member:17 host:9 user:23'
mark_dir='/var/db/korvane-managed-users'
mark="$mark_dir/$user"
mark_field() { sed -n "s/^$1=//p" "$mark" 2>/dev/null | head -n 1; }
write_mark() {
  mkdir -p "$mark_dir"
  chmod 700 "$mark_dir"
  printf 'marker=%s\nuid=%s\norigin=%s\nenabled=%s\n' "$marker" "$3" "$1" "$2" > "$mark_dir/.$user.new"
  chmod 600 "$mark_dir/.$user.new"
  mv -f -- "$mark_dir/.$user.new" "$mark"
}
if [ -L "$mark" ]; then
  echo "$mark is a symbolic link; nothing was changed" >&2
  exit 1
fi
if dscl . -read "/Users/$user" >/dev/null 2>&1; then
  uid=$(dscl . -read "/Users/$user" UniqueID 2>/dev/null | awk '{ print $2 }')
  case "$uid" in
    '' | *[!0-9]*) echo "cannot read the UniqueID of $user" >&2; exit 1 ;;
  esac
  if [ -f "$mark" ] && [ "$(mark_field marker)" = "$marker" ] && [ "$(mark_field uid)" = "$uid" ]; then
    # The grant's own account: one it adopted stays as it is, one it created is set up again below.
    if [ "$(mark_field origin)" != created ]; then exit 0; fi
  elif [ -f "$mark" ] && [ -n "$(mark_field marker)" ] && [ "$(mark_field marker)" != "$marker" ]; then
    echo "remote user $user carries the mark of another grant" >&2
    exit 1
  elif [ "$confirmed" != 1 ]; then
    echo "remote user $user already exists and was not created by Korvane; it is adopted only when its owner confirmed it" >&2
    exit 1
  elif [ -f "$mark" ] && [ -z "$(mark_field marker)" ]; then
    # Created by Korvane before its marks named a grant.
    write_mark created 1 "$uid"
  else
    if [ "$uid" -lt 1000 ]; then
      echo "remote user $user has UniqueID $uid, below 1000, and is never adopted" >&2
      exit 1
    fi
    if [ "$user" = "$admin_login" ] || [ "$user" = "${SUDO_USER:-}" ]; then
      echo "remote user $user is the connecting administrator and is never adopted" >&2
      exit 1
    fi
    for group in admin wheel; do
      if dseditgroup -o checkmember -m "$user" "$group" >/dev/null 2>&1; then
        echo "remote user $user is a member of $group and is never adopted" >&2
        exit 1
      fi
    done
    enabled=1
    if pwpolicy -u "$user" -getpolicy 2>/dev/null | grep -q 'isDisabled=1'; then enabled=0; fi
    write_mark adopted "$enabled" "$uid"
    echo "adopted existing account $user unchanged"
    exit 0
  fi
else
  max=$(dscl . -list /Users UniqueID | awk '{ print $2 }' | sort -n | tail -n 1)
  case "$max" in
    '' | *[!0-9]*) max=0 ;;
  esac
  if [ "$max" -lt 501 ]; then uid=501; else uid=$((max + 1)); fi
  dscl . -create "/Users/$user"
  dscl . -create "/Users/$user" UniqueID "$uid"
  write_mark created 1 "$uid"
fi
dscl . -create "/Users/$user" UserShell /bin/zsh
dscl . -create "/Users/$user" RealName 'Korvane Managed User'
dscl . -create "/Users/$user" PrimaryGroupID 20
dscl . -create "/Users/$user" NFSHomeDirectory "/Users/$user"
if ! dscl . -read "/Users/$user" GeneratedUID >/dev/null 2>&1; then
  dscl . -create "/Users/$user" GeneratedUID "$(uuidgen)"
fi
dscl . -delete "/Users/$user" AuthenticationAuthority >/dev/null 2>&1 || true
pwpolicy -u "$user" -clearaccountpolicies >/dev/null 2>&1 || true
password="$(uuidgen)-$(uuidgen)"
printf 'passwd /Users/%s %s\n' "$user" "$password" | dscl . >/dev/null
unset password
mkdir -p "/Users/$user"
if [ -L "/Users/$user" ] || [ ! -d "/Users/$user" ]; then
  echo "/Users/$user is not a folder" >&2
  exit 1
fi
# The home folder itself only: what is in it is the account's, and a name in it may be a hard link to a file of root's.
chown "$user:staff" "/Users/$user"
chmod 755 "/Users/$user"
if dscl . -read /Groups/com.apple.access_ssh >/dev/null 2>&1; then
  dseditgroup -o edit -a "$user" -t user com.apple.access_ssh >/dev/null 2>&1 || true
fi
set -e
user='alice'
admin_login='admin'
confirmed='1'
mark_dir='/var/db/korvane-managed-users'
if dscl . -read "/Users/$user" >/dev/null 2>&1; then
  if [ ! -f "$mark_dir/$user" ]; then
    if [ "$confirmed" != 1 ]; then
      echo "remote user $user already exists and was not created by Korvane; it is adopted only when its owner confirmed it" >&2
      exit 1
    fi
    uid=$(dscl . -read "/Users/$user" UniqueID 2>/dev/null | awk '{ print $2 }')
    case "$uid" in
      '' | *[!0-9]*) echo "cannot read the UniqueID of $user" >&2; exit 1 ;;
    esac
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
  mkdir -p "$mark_dir"
  chmod 700 "$mark_dir"
  touch "$mark_dir/$user"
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
chown -R "$user:staff" "/Users/$user"
chmod 755 "/Users/$user"
if dscl . -read /Groups/com.apple.access_ssh >/dev/null 2>&1; then
  dseditgroup -o edit -a "$user" -t user com.apple.access_ssh >/dev/null 2>&1 || true
fi
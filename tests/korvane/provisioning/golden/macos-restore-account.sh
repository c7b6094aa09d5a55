set -e
mark='/var/db/korvane-managed-users/alice'
wrapper='/usr/local/bin/korvane-managed-session-alice'
user='alice'
if [ -f "$mark" ] && [ ! -L "$mark" ] && [ "$(sed -n 's/^enabled=//p' "$mark" | head -n 1)" = 1 ]; then
  pwpolicy -u "$user" -setpolicy isDisabled=0 >/dev/null 2>&1 || true
fi
rm -f -- "$wrapper" "$mark"
set -e
mark='/var/db/korvane-managed-users/alice'
wrapper='/usr/local/bin/korvane-managed-session-alice'
rm -f -- "$wrapper" "$mark"
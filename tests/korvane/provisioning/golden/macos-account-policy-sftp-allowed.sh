set -e
wrapper='/usr/local/bin/korvane-managed-session-alice'
rm -f "$wrapper"
set -e
user='alice'
marker='team:4 member:17 host:9 user:23'
mark='/var/db/korvane-managed-users/alice'
required='1'
mark_field() { sed -n "s/^$1=//p" "$mark" | head -n 1; }
answer() {
  if [ "$required" = 1 ] && [ "$1" != ours ]; then echo "$2; nothing was changed" >&2; exit 1; fi
  echo "$1"; exit 0
}
uid=$(id -u "$user" 2>/dev/null) || answer absent "remote user $user does not exist"
if [ -L "$mark" ] || { [ -e "$mark" ] && [ ! -f "$mark" ]; }; then
  echo "$mark is not a regular file; nothing was changed" >&2; exit 1
fi
unmarked="remote user $user was neither created nor adopted by this grant (it carries no mark of it)"
[ -f "$mark" ] || answer unmarked "$unmarked"
owner=$(stat -c %u -- "$mark" 2>/dev/null || stat -f %u -- "$mark")
[ "$owner" = 0 ] || { echo "$mark does not belong to root; nothing was changed" >&2; exit 1; }
m=$(mark_field marker); u=$(mark_field uid)
if [ "$m" = "$marker" ] && [ "$u" = "$uid" ]; then answer ours; fi
if [ -z "$m" ] || [ "$m" = "$marker" ]; then answer unmarked "$unmarked"; fi
answer other "remote user $user carries the mark of another grant"

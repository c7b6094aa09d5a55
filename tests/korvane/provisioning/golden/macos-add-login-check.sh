set -e
tmp=
kv_held=
__korvane_lockdir=
__korvane_exit() {
  __korvane_status=$?
  set +e
  if [ -n "$tmp" ]; then rm -f -- "$tmp"; fi
  if [ -n "$kv_held" ]; then kv_release; fi
  if [ -n "$__korvane_lockdir" ]; then rmdir -- "$__korvane_lockdir"; fi
  exit "$__korvane_status"
}
trap __korvane_exit EXIT
if command -v flock >/dev/null 2>&1; then
  [ -e /run/korvane-provisioning ] || mkdir -m 700 /run/korvane-provisioning
  if [ -L /run/korvane-provisioning ] || [ ! -d /run/korvane-provisioning ] || [ "$(stat -c %u /run/korvane-provisioning)" != 0 ]; then
    echo "/run/korvane-provisioning is not a folder of root's; nothing was changed" >&2; exit 1
  fi
  exec 9>/run/korvane-provisioning/lock
  flock -w 120 9 || { echo "the provisioning lock stayed busy" >&2; exit 1; }
else
  __korvane_wait=0
  until mkdir /var/run/korvane-provisioning.lock.d 2>/dev/null; do
    __korvane_wait=$((__korvane_wait + 1))
    if [ "$__korvane_wait" -ge 600 ]; then echo "the provisioning lock stayed busy" >&2; exit 1; fi
    sleep 0.2
  done
  __korvane_lockdir=/var/run/korvane-provisioning.lock.d
fi
user='alice'
S='# Korvane managed login check start team:4 member:17 host:9 user:23'
E='# Korvane managed login check end team:4 member:17 host:9 user:23'
key_line='no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 korvane-4-23-9'
export S E
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
if [ -z "$home" ]; then echo "remote user $user was not found" >&2; exit 1; fi
uid=$(id -u "$user")
gid=$(id -g "$user")
kv_refuse() { echo "$*; nothing was changed" >&2; exit 1; }
kv_st() {
  case $1 in
    u) set -- %u %u "$2" ;;
    g) set -- %g %g "$2" ;;
    m) set -- %a %Lp "$2" ;;
    n) set -- %h %l "$2" ;;
    i) set -- %d:%i %d:%i "$2" ;;
  esac
  stat -c "$1" -- "$3" 2>/dev/null || stat -f "$2" -- "$3"
}
kv_mine() { [ "$1" = "$uid" ] || [ "$1" = 0 ]; }
kv_groups=" $(id -G "$user") "
kv_writable() {
  [ "$(kv_st u "$1")" = "$uid" ] && return 0
  kv_m=$((0$(kv_st m "$1")))
  case $kv_groups in *" $(kv_st g "$1") "*) [ $((kv_m & 16)) = 0 ] || return 0 ;; esac
  [ $((kv_m & 2)) != 0 ]
}
kv_enter() {
  [ "$uid" != 0 ] || kv_refuse "$user is root"
  cd -P -- "$home" 2>/dev/null || kv_refuse "$home is not a folder"
  [ "$(pwd -P)" = "$home" ] || kv_refuse "$home leads to $(pwd -P), not to the home folder of $user"
  kv_home=$(kv_st i .)
  [ "$(kv_st u .)" = "$uid" ] || kv_refuse "$home does not belong to $user"
  kv_up=$home
  while [ "$kv_up" != / ]; do
    kv_up=$(dirname -- "$kv_up")
    if kv_writable "$kv_up"; then kv_refuse "$user can change $kv_up, the folder above $home"; fi
  done
  kv_fresh=
  if [ "$1" = create ] && [ ! -e .ssh ] && [ ! -L .ssh ]; then mkdir -m 700 .ssh; kv_fresh=1; fi
  if [ -L .ssh ]; then kv_refuse "$home/.ssh is a symbolic link"; fi
  [ -d .ssh ] || kv_refuse "$home/.ssh is not a folder"
  cd -P .ssh
  [ "$(kv_st i ..)" = "$kv_home" ] || kv_refuse "$home/.ssh was replaced while it was checked"
  kv_owner=$(kv_st u .); kv_group=$(kv_st g .); kv_mode=$(kv_st m .)
  kv_mine "$kv_owner" || kv_refuse "$home/.ssh belongs to neither $user nor root"
  if [ -n "$kv_fresh" ]; then kv_owner=$uid; kv_group=$gid; kv_mode=700; fi
  kv_held=1
  chown 0 .
  chmod 700 .
}
kv_release() {
  chown "$kv_owner:$kv_group" . && chmod "$kv_mode" . && kv_held=
}
kv_check_file() {
  if [ -L "$1" ]; then kv_refuse "$home/.ssh/$1 is a symbolic link"; fi
  [ -e "$1" ] || return 0
  [ -f "$1" ] || kv_refuse "$home/.ssh/$1 is not a regular file"
  [ "$(kv_st n "$1")" = 1 ] || kv_refuse "$home/.ssh/$1 has more than one name"
  kv_mine "$(kv_st u "$1")" || kv_refuse "$home/.ssh/$1 belongs to neither $user nor root"
}
kv_enter create
kv_check_file authorized_keys
f=authorized_keys
if [ -e "$f" ]; then
  f_owner=$(kv_st u "$f"); f_group=$(kv_st g "$f"); f_mode=$(kv_st m "$f")
else
  f_owner=$uid; f_group=$gid; f_mode=600; : > "$f"
fi
tmp=$(mktemp authorized_keys.XXXXXX)
printf '%s\n%s\n%s\n' "$S" "$key_line" "$E" > "$tmp"
awk '$0==ENVIRON["S"]{skip=1;next} $0==ENVIRON["E"]{skip=0;next} !skip{print}' "$f" >> "$tmp"
chown -h "$f_owner:$f_group" "$tmp"
chmod "$f_mode" "$tmp"
mv -f -- "$tmp" "$f"
tmp=
grep -qxF -- "$S" "$f" || { echo "the key block was not written" >&2; exit 1; }

/bin/sh -lc 'if id -u '\''alice'\'' >/dev/null 2>&1 || dscl . -read /Users/'\''alice'\'' >/dev/null 2>&1; then echo exists; else echo absent; fi'
sudo bash -lc 'set -e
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
user='\''alice'\''
marker='\''team:4 member:17 host:9 user:23'\''
key_line='\''from="10.0.0.0/8",command="/usr/local/bin/korvane-managed-session-alice",no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 korvane-4-23-9'\''
start="# Korvane managed access start $marker"
end="# Korvane managed access end $marker"
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '\''1s/^NFSHomeDirectory:[[:space:]]*//'\'' -e '\''s/^[[:space:]]*//'\'' | tr -d '\''\n'\'' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
strip_block() {
  KORVANE_START="$start" KORVANE_END="$end" awk '\''$0 == ENVIRON["KORVANE_START"] { skip = 1; next } $0 == ENVIRON["KORVANE_END"] { skip = 0; next } !skip { print }'\'' "$1"
}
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
[ -e authorized_keys ] || : > authorized_keys
tmp=$(mktemp authorized_keys.XXXXXX)
strip_block authorized_keys > "$tmp"
printf '\''%s\n%s\n%s\n'\'' "$start" "$key_line" "$end" >> "$tmp"
chown -h "$uid:$gid" "$tmp"
chmod 600 "$tmp"
mv -f -- "$tmp" authorized_keys
tmp=
if ! grep -qxF -- "$start" authorized_keys; then
  echo "managed key marker was not written" >&2
  exit 1
fi
kv_owner=$uid; kv_group=$gid; kv_mode=700
kv_release' && (sudo systemsetup -setremotelogin on >/dev/null 2>&1 || true)
sudo dseditgroup -o edit -a 'alice' -t user admin
sudo pwpolicy -u 'alice' -clearaccountpolicies >/dev/null 2>&1 || true
sudo pwpolicy -u 'alice' -setpolicy isDisabled=1 >/dev/null 2>&1 || true
sudo bash -lc 'set -e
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
    echo "/run/korvane-provisioning is not a folder of root'\''s; nothing was changed" >&2; exit 1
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
sudo_refuse() { echo "limited sudo command $1 is refused: $2; nothing was changed" >&2; exit 1; }
sudo_st() { stat -c "$1" -- "$3" 2>/dev/null || stat -f "$2" -- "$3"; }
sudo_lower() { printf '\''%s'\'' "$1" | tr '\''[:upper:]'\'' '\''[:lower:]'\''; }
sudo_chain() {
  p=$2
  while :; do
    [ "$(sudo_st %u %u "$p")" = 0 ] || sudo_refuse "$1" "$p does not belong to root"
    if [ ! -L "$p" ]; then
      m=$(sudo_st %a %Lp "$p") || sudo_refuse "$1" "the mode of $p cannot be read"
      case $m in '\'''\'' | *[!0-7]*) sudo_refuse "$1" "the mode of $p cannot be read" ;; esac
      [ $((0$m & 022)) = 0 ] || sudo_refuse "$1" "$p is writable by group or others"
    fi
    [ "$p" = / ] && return 0
    p=$(dirname -- "$p")
  done
}
sudo_name() {
  n=$(sudo_lower "${2##*/}")
  s=${n%%.*}
  b=$(printf '\''%s'\'' "$s" | sed '\''s/[0-9]*$//'\'')
  for x in "$n" "$s" "$b"; do
    case $x in
      sh | bash | dash | zsh | ksh | mksh | csh | tcsh | fish | ash | rbash | busybox | toybox | su | sudo | sudoedit | doas | pkexec | runuser | setpriv | sg | newgrp | chroot | unshare | nsenter | capsh | python | perl | ruby | irb | node | nodejs | php | lua | tclsh | wish | awk | gawk | mawk | nawk | nc | ncat | netcat | socat | ssh | telnet | env | nice | nohup | timeout | stdbuf | setsid | xargs | time | watch | script | expect | unbuffer | parallel | taskset | ionice | chrt | flock | setarch | linux32 | linux64 | i386 | x86_64 | uname26 | prlimit | numactl | cgexec | runcon | chpst | softlimit | run-parts | start-stop-daemon | systemd-run | firejail | bwrap | strace | ltrace | valgrind | gdb | make | git | logsave | ld | ld-* | ld64* | ldd | apt | apt-get | dpkg | rpm | yum | dnf | zypper | pacman | snap | pip | npm | gem | docker | podman | ctr | systemd-nspawn | modprobe | insmod | crontab | passwd | chpasswd | usermod | gpasswd | visudo | vipw | vigr | editor | sensible-editor | select-editor | vi | vim | nvim | view | vimdiff | rvim | rview | ex | ed | emacs | nano | pico | joe | mcedit | mc | pager | sensible-pager | less | more | most | pg | man | sqlite3 | mysql | psql | ftp | scp | sftp | sed | cp | mv | install | ln | tee | dd | truncate | chmod | chown | chgrp | cpio | unzip | patch | curl | wget | openssl | mount) sudo_refuse "$1" "$2 runs other programs or writes files as it is asked" ;;
    esac
  done
  case $(sudo_lower "$2") in
    '\''/usr/local/bin/korvane-managed-session-'\''* | '\''/var/lib/korvane-provisioning/'\''* | '\''/run/korvane-provisioning/'\''* | '\''/var/run/korvane-provisioning'\''* | '\''/var/db/korvane-managed-users/'\''* | '\''/private/var/db/korvane-managed-users/'\''* | '\''/private/var/run/korvane-provisioning'\''*) sudo_refuse "$1" "$2 is one of Korvane'\''s own files" ;;
  esac
}
for c in '\''/usr/bin/systemctl'\'' '\''/usr/bin/journalctl'\''; do
  [ -e "$c" ] || sudo_refuse "$c" "it does not exist on this host"
  r=$(readlink -f -- "$c" 2>/dev/null || realpath -- "$c" 2>/dev/null) || r=
  [ -n "$r" ] || sudo_refuse "$c" "where it leads cannot be read"
  [ -f "$r" ] || sudo_refuse "$c" "$r is not a file"
  sudo_chain "$c" "$c"
  sudo_chain "$c" "$r"
  sudo_name "$c" "$c"
  sudo_name "$c" "$r"
done
S='\''# Korvane managed sudo policy for alice start'\''
E='\''# Korvane managed sudo policy for alice end'\''
rule='\''alice ALL=(ALL) NOPASSWD: /usr/bin/systemctl, /usr/bin/journalctl'\''
export S E
tmp=$(mktemp /etc/.sudoers.korvane.XXXXXX)
awk '\''$0==ENVIRON["S"]{skip=1;held="";next} $0==ENVIRON["E"]{skip=0;next} skip{next} $0==""{held=held "\n";next} {printf "%s", held; held=""; print} END{printf "%s", held}'\'' /etc/sudoers > "$tmp"
printf '\''\n%s\n%s\n%s\n'\'' "$S" "$rule" "$E" >> "$tmp"
chown 0:0 "$tmp"
chmod 440 "$tmp"
visudo -cf "$tmp" >/dev/null
bak=$(mktemp /etc/sudoers.korvane.bak.XXXXXX)
cp -p /etc/sudoers "$bak"
mv -f "$tmp" /etc/sudoers
tmp=
if ! visudo -c >/dev/null 2>&1; then
  mv -f -- "$bak" /etc/sudoers
  echo "sudo'\''s configuration failed its check after the edit; /etc/sudoers was put back" >&2
  exit 1
fi
rm -f -- /etc/sudoers.korvane.bak.*
'
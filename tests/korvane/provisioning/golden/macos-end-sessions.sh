user='alice'
pkill -KILL -u "$user" >/dev/null 2>&1 || true
tries=0
while pgrep -u "$user" >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 10 ]; then
    echo "processes of $user are still running" >&2
    exit 1
  fi
  pkill -KILL -u "$user" >/dev/null 2>&1 || true
  sleep 0.5
done
echo "ended the sessions of $user"
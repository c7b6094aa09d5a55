set +e
user='alice'
echo "user-id: $(id "$user" 2>&1)"
echo "shell: $(dscl . -read "/Users/$user" UserShell 2>&1)"
echo "home: $(dscl . -read "/Users/$user" NFSHomeDirectory 2>&1)"
echo "generated-uid: $(dscl . -read "/Users/$user" GeneratedUID 2>&1)"
echo "auth-authority: $(dscl . -read "/Users/$user" AuthenticationAuthority 2>&1)"
echo "access-ssh-group: $(dscl . -read /Groups/com.apple.access_ssh GroupMembership 2>&1)"
home=$(dscl . -read "/Users/$user" NFSHomeDirectory 2>/dev/null | sed -e '1s/^NFSHomeDirectory:[[:space:]]*//' -e 's/^[[:space:]]*//' | tr -d '\n' || true)
if [ -z "$home" ]; then home="/Users/$user"; fi
ls -ld "$home" "$home/.ssh" "$home/.ssh/authorized_keys" 2>&1
exit 0
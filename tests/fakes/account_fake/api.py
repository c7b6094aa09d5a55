"""REST interface of the fake account service, under /api.

Every handler gets a Call (the request, its parsed JSON body, and the signed-in user when the route needs
one) and returns (status, JSON value) or (204, None). Failures raise ApiError, answered as the error
envelope {"message": ..., "code"?: ...}.
"""

import json
import re
from urllib.parse import unquote
import secrets
import sys
import time
import traceback

from . import assistant
from . import grants
from . import audit
from . import teams
from .state import (COLLECTION_KEYS, State, check_password, decoded_length, hash_password, hash_token,
                    normalise_email, now_iso, TEAM_FLAGS)

CHALLENGE_TTL = 300
CHANNEL_TOKEN_TTL = 60
CODE_TTL = 900
REVOKED_MESSAGE = "This device has been revoked."
EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")


class ApiError(Exception):
    def __init__(self, status, message, code=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.code = code

    def body(self):
        out = {"message": self.message}
        if self.code:
            out["code"] = self.code
        return out


def unauthorized():
    return ApiError(401, "Unauthorized")


def revoked():
    return ApiError(403, REVOKED_MESSAGE, "DEVICE_REVOKED")


class Call:
    def __init__(self, method, path, query, headers, raw_body):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.raw_body = raw_body
        self.params = {}
        self.user = None
        self.session = None
        self.token = None
        self._body = None
        self._parsed = False

    def body(self, required=True):
        """The JSON body; a JSON object unless required is False and the body is empty."""
        if not self._parsed:
            self._parsed = True
            text = self.raw_body.strip()
            if not text:
                self._body = None
            else:
                try:
                    self._body = json.loads(text)
                except (ValueError, UnicodeDecodeError):
                    raise ApiError(400, "Malformed JSON body")
        if self._body is None:
            if required:
                raise ApiError(400, "Request body must be a JSON object")
            return {}
        if not isinstance(self._body, dict):
            raise ApiError(400, "Request body must be a JSON object")
        return self._body

    def bearer(self):
        auth = self.headers.get("Authorization")
        if auth is None or auth[:7].lower() != "bearer ":  # the scheme is case-insensitive
            return None
        return auth[len("Bearer "):]


# ---- field checks ------------------------------------------------------------------------------------

def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def text_field(body, key, required=False, non_empty=False):
    v = body.get(key)
    if v is None:
        if required:
            raise ApiError(400, "%s is required" % key)
        return None
    if not isinstance(v, str):
        raise ApiError(400, "%s must be a string" % key)
    if non_empty and not v.strip():
        raise ApiError(400, "%s is required" % key)
    return v


def check_types(body, types):
    """types: key -> "text" | "int" | "bool" | "object" | "int_list" | "port" (checked when present)."""
    for key, kind in types.items():
        v = body.get(key)
        if v is None:
            continue
        ok = {
            "text": isinstance(v, str),
            "int": _is_int(v),
            "port": _is_int(v) and 1 <= v <= 65535,
            "bool": isinstance(v, bool),
            "object": isinstance(v, dict),
            "int_list": isinstance(v, list) and all(_is_int(x) for x in v),
        }[kind]
        if not ok:
            raise ApiError(400, "%s has an invalid value" % key)


RECORD_RULES = {
    # key in state: (required non-empty texts, field types)
    "hosts": (("hostname",), {
        "label": "text", "hostname": "text", "port": "port", "username": "text", "auth_type": "text",
        "key_id": "int", "encrypted_blob": "text", "nonce": "text", "encrypted_host_key": "text",
        "group_id": "int", "color": "text", "network": "text", "remote_os": "text",
        "remote_os_version": "text", "last_tested_at": "text", "last_test_error": "text",
        "connections": "object"}),
    "groups": (("name",), {"name": "text", "color": "text"}),
    "keys": (("name",), {"name": "text", "private_key": "text", "public_key": "text", "passphrase": "text",
                         "encrypted_blob": "text", "nonce": "text", "encrypted_key": "text"}),
    "snippets": (("name",), {"name": "text", "command": "text", "description": "text",
                             "encrypted_blob": "text", "nonce": "text", "encrypted_snippet_key": "text",
                             "host_ids": "int_list", "confirm_before_run": "bool"}),
    "workspaces": (("name",), {"name": "text", "sort_order": "int"}),
    "port_forwarding": (("label",), {"label": "text", "type": "text", "host_id": "int", "local_port": "port",
                                     "encrypted_blob": "text", "nonce": "text",
                                     "encrypted_port_forward_key": "text"}),
}

# What a client must never send in the clear: the contents of each record's sealed vault item. The service
# keeps a host's credentials, a key's private key and passphrase, a snippet's command and description and a
# forwarding rule's target only inside the sealed triple, so a body carrying one of these names with a value
# (anything but null or an empty text), at any depth, is a leak. Seeding bypasses the check, so a test can still
# put an old row of plain fields in place.
CLEAR_SECRETS = {
    "hosts": ("password", "privateKey", "private_key", "passphrase"),
    "keys": ("private_key", "privateKey", "passphrase"),
    "snippets": ("command", "description"),
    "port_forwarding": ("remote_host", "remote_port", "bind_address"),
}
# The strict mode (on in the tests): a key or snippet body must send its secret fields as null, so an empty text
# counts as a leak there too. The key and snippet dialogs always send null; an empty text would mean the client
# put the field's content in the body and only happened to have nothing to put.
STRICT_NULL_SECRETS = ("keys", "snippets")

# Fields that only the service sets: a PUT keeps them; every other field is what the body says (a field the
# body leaves out is gone). A host's network kind and team grant come from the service, a workspace's order too.
SERVICE_FIELDS = {
    "hosts": ("network", "is_team_host", "team_id", "team_name", "team_host_access_id", "access_role",
              "allow_terminal", "allow_sftp", "allow_port_forwarding", "allow_port_forward_local",
              "allow_port_forward_remote", "allow_port_forward_dynamic", "allow_snippets", "allow_file_upload",
              "allow_file_download", "allow_clipboard_paste", "command_policy_enabled", "blocked_command_keys",
              "blocked_command_keys_json", "custom_blocked_commands", "custom_blocked_commands_json"),
    "snippets": ("is_team_snippet", "team_name"),
    "keys": ("is_team_key", "team_name"),
    "workspaces": ("sort_order",),
}
RECORD_FIELDS = ("id", "user_id", "created_at")


def clear_secrets(value, names, path="", null_only=False):
    """The paths ("connections.ssh.password") under which value holds one of names with a value (with null_only,
    anything but null, an empty text included)."""
    found = []
    if isinstance(value, dict):
        for key, inner in value.items():
            where = path + "." + key if path else key
            if key in names and inner is not None and (null_only or inner != ""):
                found.append(where)
            else:
                found.extend(clear_secrets(inner, names, where, null_only))
    elif isinstance(value, list):
        for i, inner in enumerate(value):
            found.extend(clear_secrets(inner, names, "%s[%d]" % (path, i), null_only))
    return found


# Resource names of the data-changed events, by state key.
RESOURCE_OF = {"hosts": "hosts", "groups": "hosts", "keys": "keys", "snippets": "snippets",
               "workspaces": "workspaces", "port_forwarding": "portForwarding", "machines": "machines"}


class Api:
    """The account service's REST behaviour over a State. `notify(user_id, device_id, event)` pushes an
    event to the user's live channels of other devices (set by the channel hub)."""

    def __init__(self, state: State, base_url_fn, strict=False):
        self.state = state
        self.base_url = base_url_fn
        # See STRICT_NULL_SECRETS.
        self.strict = strict
        self.notify = lambda user_id, device_id, event: None
        # Record bodies refused for a clear secret, for tests to read: {"method", "path", "resource", "fields"}.
        self.violations = []
        self.routes = []
        # Control calls that modules add: (method, name under /__control/) -> handler(body) -> (status, JSON).
        self.control_handlers = {}
        r = self._route
        r("GET", r"/auth/providers", self.providers, auth=False)
        r("POST", r"/auth/login", self.login, auth=False)
        r("POST", r"/auth/google", self.google, auth=False)
        r("POST", r"/auth/2fa", self.two_factor, auth=False)
        r("POST", r"/auth/2fa/recovery", self.two_factor_recovery, auth=False)
        r("POST", r"/auth/register/request-code", self.request_registration_code, auth=False)
        r("POST", r"/auth/register", self.register, auth=False)
        r("POST", r"/auth/forgot-password", self.forgot_password, auth=False)
        r("POST", r"/auth/reset-password/verify-code", self.verify_reset_code, auth=False)
        r("POST", r"/auth/reset-password", self.reset_password, auth=False)
        r("GET", r"/auth/me", self.me)
        r("POST", r"/auth/logout", self.logout)
        r("PUT", r"/auth/vault", self.put_vault)
        r("GET", r"/auth/vault", self.get_vault)
        r("POST", r"/auth/vault/reset", self.reset_vault)
        r("POST", r"/auth/websocket-token", self.websocket_token)
        r("POST", r"/auth/web-settings-token", self.web_settings_token)
        r("GET", r"/public/version", self.version, auth=False)
        r("GET", r"/settings", self.get_settings)
        r("PUT", r"/settings", self.put_settings)
        r("POST", r"/logs/event", self.log_event)
        r("POST", r"/machines/auth-key", self.machine_auth_key)
        r("PUT", r"/machines/(?P<id>[^/]+)/rename", self.rename_machine)
        r("GET", r"/teams", self.simple_list("teams"))
        r("GET", r"/teams/invitations", self.simple_list("team_invitations"))
        r("GET", r"/teams/invitations/accepted", self.simple_list("team_invitations_accepted"))
        r("GET", r"/messages/unread", self.unread_messages)
        r("POST", r"/teams/host-access/(?P<id>-?\d+)/runtime-audit", self.runtime_audit)
        # Collections: /hosts/groups before /hosts/<id>.
        for name in ("hosts/groups", "hosts", "keys", "snippets", "workspaces", "port-forwarding"):
            key = COLLECTION_KEYS[name]
            r("GET", r"/%s" % name, self.list_records(key))
            r("POST", r"/%s" % name, self.create_record(key))
            r("GET", r"/%s/(?P<id>-?\d+)" % name, self.get_record(key))
            r("PUT", r"/%s/(?P<id>-?\d+)" % name, self.update_record(key))
            r("DELETE", r"/%s/(?P<id>-?\d+)" % name, self.delete_record(key))
        r("GET", r"/sessions", self.list_records("sessions"))
        r("POST", r"/sessions", self.create_session)
        r("DELETE", r"/sessions/(?P<id>[^/]+)", self.delete_session)
        r("GET", r"/machines", self.list_records("machines"))
        r("GET", r"/machines/(?P<id>[^/]+)", self.get_machine)
        r("DELETE", r"/machines/(?P<id>[^/]+)", self.delete_machine)
        assistant.register(self)
        grants.register(self)
        teams.register(self)
        audit.register(self)

    def _route(self, method, pattern, handler, auth=True):
        self.routes.append((method, re.compile("^" + pattern + "$"), handler, auth))

    # ---- dispatch ------------------------------------------------------------------------------------

    def handle(self, call: Call):
        """Returns (status, JSON value or None). Never raises for outside input."""
        try:
            matched_path = False
            for method, pattern, handler, auth in self.routes:
                m = pattern.match(call.path)
                if not m:
                    continue
                matched_path = True
                if method != call.method:
                    continue
                call.params = {k: unquote(v) for k, v in m.groupdict().items()}
                if auth:
                    self._authenticate(call)
                return handler(call)
            if matched_path:
                raise ApiError(405, "Method not allowed")
            raise ApiError(404, "Not found")
        except ApiError as e:
            return e.status, e.body()
        except Exception as e:  # a fault of the fake itself: answer it, keep serving
            traceback.print_exc(file=sys.stderr)
            return 500, {"message": "Internal error in the fake: %s" % type(e).__name__}

    def _authenticate(self, call):
        token = call.bearer()
        if not token:
            raise unauthorized()
        session, user = self.state.session_for(token)
        if session is None:
            raise unauthorized()
        if session.get("device_id") and session["device_id"] in self.state.data["revoked_devices"]:
            raise revoked()
        call.token, call.session, call.user = token, session, user

    def _changed(self):
        self.state.save()

    def _notify_change(self, call, state_key):
        resource = RESOURCE_OF.get(state_key)
        if resource:
            self._push_others(call, {"type": "data-changed", "resource": resource})

    def _push_others(self, call, event):
        if self.state.data.get("auto_events", True):
            self.notify(call.user["id"], call.session.get("device_id"), event)

    def _push_all(self, call, event):
        if self.state.data.get("auto_events", True):
            self.notify(call.user["id"], None, event)

    # ---- runtime configuration and public data -------------------------------------------------------

    def runtime_config(self):
        base = self.base_url()
        doc = {
            "google": {"enabled": False, "desktopClientId": None},
            "app": {
                "wsUrl": base.replace("http://", "ws://", 1) + "/ws",
                "wsPingIntervalSeconds": 25,
                "downloadUrl": base + "/web/download",
                "settingsUrl": base + "/web/settings",
                "invitationsUrl": base + "/web/invitations",
                "expertsUrl": base + "/web/activated",
                "messagesUrl": base + "/web/messages",
                "maintenanceNotice": None,
            },
        }
        for section, values in self.state.data.get("providers", {}).items():
            if isinstance(values, dict) and isinstance(doc.get(section), dict):
                doc[section].update(values)
            else:
                doc[section] = values
        return doc

    def providers(self, call):
        return 200, self.runtime_config()

    def version(self, call):
        return 200, self.state.data["version"]

    # ---- sign-in -------------------------------------------------------------------------------------

    @staticmethod
    def _device_and_platform(body):
        device_id = text_field(body, "deviceId", required=True, non_empty=True)
        platform = text_field(body, "platform", required=True, non_empty=True)
        return device_id, platform

    def _check_device(self, device_id):
        if device_id in self.state.data["revoked_devices"]:
            raise revoked()

    def _signed_in(self, user, device_id, platform, status=200):
        token = self.state.issue_token(user, device_id, platform)
        self._changed()
        return status, {"token": token, "user": State.public_user(user)}

    def _sign_in_or_challenge(self, user, device_id, platform):
        if user.get("two_factor_enabled") is True:
            challenge = secrets.token_urlsafe(24)
            self.state.data["login_challenges"][challenge] = {
                "user_id": user["id"], "device_id": device_id, "expires": time.time() + CHALLENGE_TTL}
            self._changed()
            return 200, {"requiresTwoFactor": True, "loginChallenge": challenge}
        return self._signed_in(user, device_id, platform)

    def login(self, call):
        body = call.body()
        email = text_field(body, "email", required=True, non_empty=True)
        password = text_field(body, "password", required=True, non_empty=True)
        device_id, platform = self._device_and_platform(body)
        self._check_device(device_id)
        user = self.state.user_by_email(email)
        if user is None or not check_password(password, user.get("password_hash")):
            raise ApiError(401, "Invalid email or password")
        return self._sign_in_or_challenge(user, device_id, platform)

    def google(self, call):
        body = call.body()
        code = text_field(body, "code", required=True, non_empty=True)
        text_field(body, "redirectUri", required=True, non_empty=True)
        text_field(body, "codeVerifier", required=True, non_empty=True)
        device_id, platform = self._device_and_platform(body)
        self._check_device(device_id)
        email = self.state.data["google_codes"].pop(code, None)
        if not isinstance(email, str):
            raise ApiError(401, "Invalid Google authorization code")
        user = self.state.user_by_email(email)
        if user is None:
            user = self.state.create_user(email, auth_provider="google")
            self.state.add_default_workspace(user)
        return self._sign_in_or_challenge(user, device_id, platform)

    def _challenge(self, body):
        challenge = text_field(body, "loginChallenge", required=True, non_empty=True)
        entry = self.state.data["login_challenges"].get(challenge)
        if entry is None or State.expired(entry):
            self.state.data["login_challenges"].pop(challenge, None)
            raise ApiError(401, "Invalid or expired login challenge")
        user = self.state.user_by_id(entry["user_id"])
        if user is None:
            raise ApiError(401, "Invalid or expired login challenge")
        return challenge, user

    def two_factor(self, call):
        body = call.body()
        challenge, user = self._challenge(body)
        code = text_field(body, "code", required=True, non_empty=True)
        device_id, platform = self._device_and_platform(body)
        self._check_device(device_id)
        expected = user.get("two_factor_code")
        if not isinstance(expected, str) or code.strip() != expected:
            raise ApiError(401, "Invalid two-factor code")
        del self.state.data["login_challenges"][challenge]
        return self._signed_in(user, device_id, platform)

    def two_factor_recovery(self, call):
        body = call.body()
        challenge, user = self._challenge(body)
        code = text_field(body, "recoveryCode", required=True, non_empty=True)
        device_id, platform = self._device_and_platform(body)
        self._check_device(device_id)
        hashed = hash_token(code.strip().upper())
        codes = user.get("recovery_code_hashes") or []
        if hashed not in codes:
            raise ApiError(401, "Invalid recovery code")
        codes.remove(hashed)  # each recovery code works once
        del self.state.data["login_challenges"][challenge]
        return self._signed_in(user, device_id, platform)

    def _mail(self, to, kind, **fields):
        entry = {"to": to, "kind": kind, "sent_at": now_iso(), **fields}
        self.state.data["outbox"].append(entry)
        print("[fake-account] mail to %s: %s %s" % (to, kind, json.dumps(fields)), file=sys.stderr,
              flush=True)

    @staticmethod
    def _new_password(body):
        """The new password of a registration or reset: 6 characters at least, blanks counted like any other."""
        password = text_field(body, "password", required=True)
        if len(password) < 6:
            raise ApiError(400, "Password must be at least 6 characters")
        return password

    def request_registration_code(self, call):
        body = call.body()
        name = text_field(body, "name", required=True, non_empty=True)
        email = text_field(body, "email", required=True, non_empty=True).strip()
        password = self._new_password(body)
        if not EMAIL_RE.match(email):
            raise ApiError(400, "Invalid email address")
        if self.state.user_by_email(email):
            raise ApiError(409, "An account with this email already exists")
        code = "%06d" % secrets.randbelow(1_000_000)
        self.state.data["registration_codes"][normalise_email(email)] = {
            "name": name, "email": email, "code": code, "expires": time.time() + CODE_TTL}
        self._mail(email, "registration-code", code=code)
        self._changed()
        return 200, {"message": "Verification code sent"}

    def register(self, call):
        body = call.body()
        name = text_field(body, "name", required=True, non_empty=True)
        email = text_field(body, "email", required=True, non_empty=True).strip()
        password = self._new_password(body)
        code = text_field(body, "verificationCode", required=True, non_empty=True)
        device_id, platform = self._device_and_platform(body)
        self._check_device(device_id)
        pending = self.state.data["registration_codes"].get(normalise_email(email))
        if pending is None or State.expired(pending) or pending["code"] != code.strip():
            raise ApiError(400, "Invalid or expired verification code")
        if self.state.user_by_email(email):
            raise ApiError(409, "An account with this email already exists")
        del self.state.data["registration_codes"][normalise_email(email)]
        user = self.state.create_user(email, password, name=name.strip())
        self.state.add_default_workspace(user)
        return self._signed_in(user, device_id, platform, status=201)

    def forgot_password(self, call):
        body = call.body()
        email = text_field(body, "email", required=True, non_empty=True).strip()
        user = self.state.user_by_email(email)
        if user is not None:
            code = "%06d" % secrets.randbelow(1_000_000)
            link_token = secrets.token_urlsafe(24)
            self.state.data["reset_codes"][normalise_email(email)] = {"code": code,
                                                                      "expires": time.time() + CODE_TTL}
            self.state.data["reset_tokens"][hash_token(link_token)] = {"email": user["email"],
                                                                       "expires": time.time() + CODE_TTL}
            self._mail(user["email"], "password-reset", code=code, reset_token=link_token)
            self._changed()
        # Same answer whether or not the account exists.
        return 200, {"message": "If an account exists for this email, a reset code has been sent"}

    def verify_reset_code(self, call):
        body = call.body()
        email = text_field(body, "email", required=True, non_empty=True)
        code = text_field(body, "code", required=True, non_empty=True)
        key = normalise_email(email)
        pending = self.state.data["reset_codes"].get(key)
        if pending is None or State.expired(pending) or pending["code"] != code.strip():
            raise ApiError(400, "Invalid or expired reset code")
        # The code stays valid until it expires or the reset itself uses it ("Back to Code" sends it again).
        token = secrets.token_urlsafe(24)
        self.state.data["reset_tokens"][hash_token(token)] = {"email": email.strip(),
                                                              "expires": time.time() + CODE_TTL}
        self._changed()
        return 200, {"resetToken": token}

    def reset_password(self, call):
        body = call.body()
        token = text_field(body, "token", required=True, non_empty=True)
        password = self._new_password(body)
        entry = self.state.data["reset_tokens"].get(hash_token(token))
        user = self.state.user_by_email(entry["email"]) if entry else None
        if entry is None or State.expired(entry) or user is None:
            raise ApiError(400, "Invalid or expired reset token")
        del self.state.data["reset_tokens"][hash_token(token)]
        self.state.data["reset_codes"].pop(normalise_email(user["email"]), None)
        user["password_hash"] = hash_password(password)
        self._changed()
        return 200, {"message": "Password has been reset"}

    def me(self, call):
        return 200, State.public_user(call.user)

    def logout(self, call):
        body = call.body(required=False)
        text_field(body, "deviceId")
        self.state.drop_token(call.token)
        self._changed()
        return 200, {"message": "Logged out"}

    # ---- vault ---------------------------------------------------------------------------------------

    VAULT_FIELDS = (("public_key", 32), ("encrypted_private_key", 48), ("private_key_salt", 16),
                    ("private_key_nonce", 24))

    def put_vault(self, call):
        body = call.body()
        for key, length in self.VAULT_FIELDS:
            text_field(body, key, required=True, non_empty=True)
            if decoded_length(body[key]) != length:
                raise ApiError(400, "%s must be base64 of %d bytes" % (key, length))
        user = call.user
        # A second PUT replaces the vault (the items sealed to the old one can no longer be opened).
        for key, _ in self.VAULT_FIELDS:
            user[key] = body[key]
        user["vault_setup"] = True
        self._changed()
        self._push_others(call, {"type": "data-changed", "resource": "profile"})
        return 200, State.public_user(user)

    def get_vault(self, call):
        user = call.user
        if user.get("vault_setup") is not True:
            raise ApiError(404, "Vault is not set up")
        return 200, {key: user.get(key) for key, _ in self.VAULT_FIELDS}

    def reset_vault(self, call):
        user = call.user
        for key, _ in self.VAULT_FIELDS:
            user[key] = None
        user["vault_setup"] = False
        self._delete_sealed_records(user)
        self._changed()
        self._push_others(call, {"type": "data-changed", "resource": "profile"})
        return 200, State.public_user(user)

    # What a vault reset deletes, as its dialog promises: hosts, keys, snippets, forwarding rules, team records
    # and shared access of the account (and the sessions of the deleted hosts). Groups and workspaces stay.
    VAULT_RESET_LISTS = ("hosts", "keys", "snippets", "port_forwarding", "teams", "team_invitations",
                         "team_invitations_accepted")

    def _delete_sealed_records(self, user):
        data = self.state.data
        uid = user["id"]
        host_ids = {h["id"] for h in data["hosts"] if h.get("user_id") == uid}
        for key in self.VAULT_RESET_LISTS:
            data[key] = [r for r in data.get(key, []) if r.get("user_id") != uid]
        data["sessions"] = [s for s in data["sessions"] if s.get("host_id") not in host_ids]

    # ---- one-time tokens -----------------------------------------------------------------------------

    def websocket_token(self, call):
        call.body(required=False)
        token = secrets.token_urlsafe(32)
        self.state.data["channel_tokens"][hash_token(token)] = {
            "user_id": call.user["id"], "device_id": call.session.get("device_id"),
            "expires": time.time() + CHANNEL_TOKEN_TTL}
        self._changed()
        return 200, {"token": token}

    def take_channel_token(self, token):
        """Consumes a one-time channel token; returns its entry or None."""
        entry = self.state.data["channel_tokens"].pop(hash_token(token), None)
        self._changed()
        if entry is None or State.expired(entry):
            return None
        return entry

    WEB_TARGETS = ("settings", "messages", "activated")

    def web_settings_token(self, call):
        body = call.body()
        target = text_field(body, "target", required=True, non_empty=True)
        if target not in self.WEB_TARGETS:
            raise ApiError(400, "Unknown target")
        token = secrets.token_urlsafe(24)
        self.state.data["web_tokens"][hash_token(token)] = {
            "user_id": call.user["id"], "target": target, "expires": time.time() + 120}
        self._changed()
        url = "%s/web/%s?token=%s" % (self.base_url(), target, token)
        if target == "messages" and isinstance(body.get("conversationId"), (str, int)):
            url += "&conversation=%s" % body["conversationId"]
        return 200, {"url": url}

    def take_web_token(self, token, target):
        entry = self.state.data["web_tokens"].pop(hash_token(token), None)
        self._changed()
        if entry is None or State.expired(entry) or entry["target"] != target:
            return None
        return self.state.user_by_id(entry["user_id"])

    # ---- settings, event log, small lists ------------------------------------------------------------

    def _settings_of(self, user):
        return self.state.data["settings"].setdefault(str(user["id"]), {})

    def get_settings(self, call):
        return 200, self._settings_of(call.user)

    def put_settings(self, call):
        body = call.body()
        for key, value in body.items():
            if isinstance(value, (dict, list)):
                raise ApiError(400, "%s has an invalid value" % key)
        settings = self._settings_of(call.user)
        settings.update(body)
        self._changed()
        if body:
            self._push_others(call, {"type": "data-changed", "resource": "settings", "settings": body})
        return 200, settings

    def log_event(self, call):
        body = call.body()
        level = text_field(body, "level", required=True, non_empty=True)
        if level not in ("info", "error"):
            raise ApiError(400, "level must be info or error")
        action = text_field(body, "action", required=True, non_empty=True)
        details = text_field(body, "details")
        entry = {"id": self.state.next_id(), "user_id": call.user["id"], "level": level, "action": action,
                 "details": details, "created_at": now_iso()}
        self.state.data["event_log"].append(entry)
        self._changed()
        return 201, entry

    def simple_list(self, key):
        def handler(call):
            return 200, [r for r in self.state.data[key] if r.get("user_id") == call.user["id"]]
        return handler

    def unread_messages(self, call):
        return 200, {"unread_count": self.state.data["unread_messages"].get(str(call.user["id"]), 0)}

    # ---- records -------------------------------------------------------------------------------------

    def _own(self, key, call):
        return [r for r in self.state.data[key] if r.get("user_id") == call.user["id"]]

    def _find(self, key, call, id_key="id", value=None):
        value = int(call.params["id"]) if value is None else value
        for r in self._own(key, call):
            if r.get(id_key) == value:
                return r
        raise ApiError(404, "Not found")

    def _decorated(self, key, rec, call):
        """The record as answered: hosts carry the names of their group and key."""
        out = dict(rec)
        if key == "hosts":
            out.pop("group_name", None)
            out.pop("group_color", None)
            out.pop("key_name", None)
            for g in self._own("groups", call):
                if g["id"] == rec.get("group_id"):
                    out["group_name"], out["group_color"] = g.get("name"), g.get("color")
            for k in self._own("keys", call):
                if k["id"] == rec.get("key_id"):
                    out["key_name"] = k.get("name")
        if key == "port_forwarding":
            host = next((h for h in self._own("hosts", call) if h["id"] == rec.get("host_id")), None)
            out["host_label"] = host.get("label") if host else None
            out["host_hostname"] = host.get("hostname") if host else None
        return out

    def _refuse_clear_secrets(self, key, body, call):
        fields = clear_secrets(body, CLEAR_SECRETS.get(key, ()), null_only=self.strict and key in STRICT_NULL_SECRETS)
        if fields:
            self.violations.append({"method": call.method, "path": "/api" + call.path, "resource": key,
                                    "fields": fields})
            raise ApiError(400, "Secrets must be sealed, not sent in the clear: %s" % ", ".join(fields),
                           "CLEAR_SECRET")

    def _validate(self, key, body, call, creating, current=None):
        self._refuse_clear_secrets(key, body, call)
        required, types = RECORD_RULES[key]
        check_types(body, types)
        for field in required:
            if creating or field in body:
                text_field(body, field, required=True, non_empty=True)
        refs = {"group_id": "groups", "key_id": "keys", "host_id": "hosts"}
        for field, target in refs.items():
            # A host that still names its deleted group can be saved with that group id.
            if key == "hosts" and field == "group_id" and current is not None \
                    and body.get(field) == current.get(field):
                continue
            if types.get(field) == "int" and body.get(field) is not None:
                if not any(r["id"] == body[field] for r in self._own(target, call)):
                    raise ApiError(400, "%s does not name one of your %s" % (field, target))
        if key == "port_forwarding":
            # A rule names its kind, host and local port; a missing type means "local".
            if body.get("type") is not None and body["type"] not in ("local", "remote", "dynamic"):
                raise ApiError(400, "type must be local, remote or dynamic")
            if body.get("host_id") is None:
                raise ApiError(400, "host_id is required")
            if body.get("local_port") is None:
                raise ApiError(400, "local_port is required")
        if key == "snippets" and body.get("host_ids"):
            own_hosts = {h["id"] for h in self._own("hosts", call)}
            if any(h not in own_hosts for h in body["host_ids"]):
                raise ApiError(400, "host_ids names an unknown host")

    @staticmethod
    def _clean(body):
        return {k: v for k, v in body.items()
                if k not in ("id", "user_id", "created_at", "updated_at", "group_name", "group_color",
                             "key_name", "host_label", "host_hostname")}

    @staticmethod
    def _complete(key, rec):
        """What the service fills in on every write: a host's label from its hostname, a trimmed workspace name."""
        if key == "hosts" and not rec.get("label"):
            rec["label"] = rec["hostname"]
        if key == "workspaces":
            rec["name"] = rec["name"].strip()

    def list_records(self, key):
        def handler(call):
            return 200, [self._decorated(key, r, call) for r in self._own(key, call)]
        return handler

    def get_record(self, key):
        def handler(call):
            return 200, self._decorated(key, self._find(key, call), call)
        return handler

    def create_record(self, key):
        def handler(call):
            body = call.body()
            self._validate(key, body, call, creating=True)
            stamp = now_iso()
            rec = {"id": self.state.next_id(), "user_id": call.user["id"], **self._clean(body),
                   "created_at": stamp, "updated_at": stamp}
            self._complete(key, rec)
            if key == "workspaces":
                rec.setdefault("sort_order", len(self._own("workspaces", call)))
            self.state.data[key].append(rec)
            self._changed()
            self._notify_change(call, key)
            return 201, self._decorated(key, rec, call)
        return handler

    @staticmethod
    def _refuse_team_record(key, rec):
        """A team's key or snippet is the team's: a member sees it in the list but cannot change or delete it."""
        flag = TEAM_FLAGS.get(key)
        if flag and rec.get(flag) is True:
            raise ApiError(403, "Team records cannot be changed here")

    def update_record(self, key):
        def handler(call):
            rec = self._find(key, call)
            self._refuse_team_record(key, rec)
            body = call.body()
            # A PUT replaces the record: the body is checked as a new one and nothing of the old body survives.
            self._validate(key, body, call, creating=True, current=rec)
            kept = {k: rec[k] for k in RECORD_FIELDS + SERVICE_FIELDS.get(key, ()) if k in rec}
            rec.clear()
            rec.update(kept)
            rec.update(self._clean(body))
            self._complete(key, rec)
            rec["updated_at"] = now_iso()
            self._changed()
            self._notify_change(call, key)
            return 200, self._decorated(key, rec, call)
        return handler

    def delete_record(self, key):
        def handler(call):
            rec = self._find(key, call)
            self._refuse_team_record(key, rec)
            self.state.data[key].remove(rec)
            uid = call.user["id"]
            # What pointed at the record goes with it, as foreign keys would have it.
            gone_sessions = []
            gone_rules = 0
            if key == "hosts":
                gone_rules = sum(1 for r in self.state.data["port_forwarding"]
                                 if r.get("user_id") == uid and r.get("host_id") == rec["id"])
                gone_sessions = [r["session_id"] for r in self.state.data["sessions"]
                                 if r.get("user_id") == uid and r.get("host_id") == rec["id"]]
                for other in ("sessions", "port_forwarding"):
                    self.state.data[other] = [r for r in self.state.data[other]
                                              if not (r.get("user_id") == uid and r.get("host_id") == rec["id"])]
                for s in self._own("snippets", call):
                    if isinstance(s.get("host_ids"), list) and rec["id"] in s["host_ids"]:
                        s["host_ids"] = [h for h in s["host_ids"] if h != rec["id"]]
            elif key == "keys":
                for h in self._own("hosts", call):
                    if h.get("key_id") == rec["id"]:
                        h["key_id"] = None
            # A deleted group leaves its hosts' "group_id" as it was (they keep naming it).
            self._changed()
            self._notify_change(call, key)
            # The other devices close the tabs of the sessions that went with the host.
            for session_id in gone_sessions:
                self._push_others(call, {"type": "session-destroyed", "sessionId": session_id})
            # Every device, this one too, stops the forwards of the rules that went with the host.
            if gone_rules:
                self._push_all(call, {"type": "port-forwarding-rules-removed", "hostId": rec["id"],
                                      "hostLabel": rec.get("label") or "", "count": gone_rules})
            return 204, None
        return handler

    # ---- backend sessions ----------------------------------------------------------------------------

    def create_session(self, call):
        body = call.body()
        check_types(body, {"host_id": "int", "workspace_id": "int", "deviceId": "text"})
        if body.get("host_id") is None:
            raise ApiError(400, "host_id is required")
        host = next((h for h in self._own("hosts", call) if h["id"] == body["host_id"]), None)
        if host is None:
            raise ApiError(404, "Host not found")
        workspace_id = body.get("workspace_id")
        if workspace_id is not None and not any(w["id"] == workspace_id for w in self._own("workspaces", call)):
            raise ApiError(404, "Workspace not found")
        rec = {"session_id": "s-" + secrets.token_hex(8), "user_id": call.user["id"], "host_id": host["id"],
               "host_label": host.get("label") or "", "workspace_id": workspace_id,
               "deviceId": body.get("deviceId") or call.session.get("device_id"), "created_at": now_iso()}
        self.state.data["sessions"].append(rec)
        self._changed()
        # Also to the creating device: it fills in its pending tab from the event instead of opening another.
        # The event names the creating device, so that only that device takes it for its pending tab.
        self._push_all(call, {"type": "session-created", "sessionId": rec["session_id"],
                                 "hostId": rec["host_id"], "hostLabel": rec["host_label"],
                                 "workspaceId": workspace_id, "deviceId": rec["deviceId"]})
        return 201, dict(rec)

    def delete_session(self, call):
        rec = self._find("sessions", call, "session_id", call.params["id"])
        self.state.data["sessions"].remove(rec)
        self._changed()
        self._push_others(call, {"type": "session-destroyed", "sessionId": rec["session_id"]})
        return 204, None

    # ---- private-network devices ---------------------------------------------------------------------

    def get_machine(self, call):
        return 200, self._find("machines", call, "id", call.params["id"])

    def delete_machine(self, call):
        rec = self._find("machines", call, "id", call.params["id"])
        self.state.data["machines"].remove(rec)
        self._changed()
        self._notify_change(call, "machines")
        return 204, None

    def rename_machine(self, call):
        rec = self._find("machines", call, "id", call.params["id"])
        name = text_field(call.body(), "name", required=True, non_empty=True)
        rec["name"] = name.strip()
        self._changed()
        self._notify_change(call, "machines")
        return 200, rec

    def machine_auth_key(self, call):
        call.body(required=False)
        key = "kvn-auth-" + secrets.token_hex(16)
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
        return 201, {"key": key, "expiresAt": expires,
                     "linuxCommand": "curl -fsSL %s/install.sh | sh -s -- --auth-key %s" % (self.base_url(), key)}

    # ---- runtime audit of shared team hosts ----------------------------------------------------------

    def runtime_audit(self, call):
        """POST /teams/host-access/<grant id>/runtime-audit: keeps the event as it was received."""
        body = call.body()
        check_types(body, {"event_type": "text", "status": "text", "message": "text", "metadata": "object"})
        text_field(body, "event_type", required=True, non_empty=True)
        entry = {"id": self.state.next_id(), "user_id": call.user["id"], "grant_id": int(call.params["id"]),
                 "event": body, "raw_body": call.raw_body, "created_at": now_iso()}
        self.state.data.setdefault("runtime_audit", []).append(entry)
        self._changed()
        return 201, {"id": entry["id"]}

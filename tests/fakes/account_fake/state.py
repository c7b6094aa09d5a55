"""State of the fake account service: accounts, session tokens, records, pending codes.

Everything lives in one JSON-compatible dict so that the control interface can show it whole and a
--state file can keep it across restarts. Passwords, session tokens and recovery codes are kept only as
salted or plain SHA-256 hashes, so the state file never holds them in the clear.
"""

import base64
import binascii
import copy
import functools
import hashlib
import hmac
import json
import os
import secrets
import tempfile
import time
from datetime import datetime, timezone

DEMO_EMAIL = "demo@korvane.test"
DEMO_PASSWORD = "korvane-demo"

# REST collection name -> key of its list in the state.
COLLECTION_KEYS = {
    "hosts": "hosts",
    "hosts/groups": "groups",
    "keys": "keys",
    "snippets": "snippets",
    "workspaces": "workspaces",
    "sessions": "sessions",
    "port-forwarding": "port_forwarding",
    "machines": "machines",
}
RECORD_LISTS = ("hosts", "groups", "keys", "snippets", "workspaces", "sessions", "port_forwarding",
                "machines", "teams", "team_invitations", "team_invitations_accepted")

TOKEN_PREFIX = "sha256:"


# The flag that marks a team's record in the lists that hold team records beside the account's own.
TEAM_FLAGS = {"keys": "is_team_key", "snippets": "is_team_snippet"}


def now_iso():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")[:-4] + "Z"


def hash_token(token):
    return TOKEN_PREFIX + hashlib.sha256(token.encode("utf-8")).hexdigest()


# Every test resets the service (which seeds the demo account), seeds its own accounts and signs in, each a
# full derivation. A password keeps one salt for the life of the process and derivations are remembered, so each
# password costs one derivation per process; an explicit salt (a sign-in's check) is used as given. What is
# stored and what a sign-in accepts keep their form: state files written before still load.
_salts = {}


@functools.lru_cache(maxsize=1024)
def _derive(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt), 100_000).hex()


def hash_password(password, salt=None):
    salt = salt or _salts.setdefault(password, secrets.token_hex(16))
    return "pbkdf2-sha256$%s$%s" % (salt, _derive(password, salt))


def check_password(password, stored):
    try:
        kind, salt, _ = stored.split("$")
    except (AttributeError, ValueError):
        return False
    if kind != "pbkdf2-sha256" or not isinstance(password, str):
        return False
    return hmac.compare_digest(hash_password(password, salt), stored)


def normalise_email(email):
    return email.strip().lower() if isinstance(email, str) else ""


def decoded_length(text):
    """Length of a standard base64 text with padding, or None when it does not decode."""
    if not isinstance(text, str) or not text:
        return None
    try:
        return len(base64.b64decode(text.encode("ascii"), validate=True))
    except (binascii.Error, ValueError, UnicodeEncodeError):
        return None


def fresh_state():
    return {
        "users": [],
        "tokens": {},               # token hash -> {"user_id", "device_id", "platform", "created_at"}
        "hosts": [], "groups": [], "keys": [], "snippets": [], "workspaces": [], "sessions": [],
        "port_forwarding": [], "machines": [],
        "teams": [], "team_invitations": [], "team_invitations_accepted": [],
        "shared_teams": {"teams": [], "members": [], "conversations": []},  # teams.py: shared across accounts
        "unread_messages": {},      # user id (text) -> count
        "settings": {},             # user id (text) -> {key: value}
        "event_log": [],
        "host_access_grants": [],   # {"id", "team_id", "member_id", "posted_by", "grant", "raw_body", "created_at"}
        "runtime_audit": [],        # {"id", "user_id", "grant_id", "event", "created_at"}: what the recorder posted
        "assistant": {},            # user id (text) -> the assistant's settings and conversations (assistant.py)
        "team_audit": [],           # audit rows put in place by a test, beside the runtime posts (audit.py)
        "outbox": [],               # the e-mails the service would have sent
        "revoked_devices": [],
        "login_challenges": {},     # challenge -> {"user_id", "device_id", "expires"}
        "channel_tokens": {},       # token hash -> {"user_id", "device_id", "expires"}
        "web_tokens": {},           # token hash -> {"user_id", "target", "expires"}
        "registration_codes": {},   # e-mail -> {"name", "email", "code", "expires"}
        "reset_codes": {},          # e-mail -> {"code", "expires"}
        "reset_tokens": {},         # token hash -> {"email", "expires"}
        "google_codes": {},         # authorization code -> e-mail
        "providers": {},            # merged over the runtime configuration document
        "version": {"current": "1.0.0", "minimum": "0.0.0"},
        "auto_events": True,        # push data-changed / session events to the user's other devices
        "next_id": 1,
    }


class State:
    def __init__(self, path=None):
        self.path = path
        self.data = fresh_state()

    # ---- lifecycle -------------------------------------------------------------------------------

    def reset(self):
        self.data = fresh_state()
        self.seed_demo()
        self.save()

    def load_or_reset(self):
        if self.path and os.path.exists(self.path):
            with open(self.path, "r", encoding="utf-8") as f:
                loaded = json.load(f)
            if not isinstance(loaded, dict):
                raise ValueError("state file %s does not hold a JSON object" % self.path)
            base = fresh_state()
            base.update(loaded)
            self.data = base
        else:
            self.reset()

    def save(self):
        """Writes the state file atomically (owner-only), when one is in use."""
        if not self.path:
            return
        folder = os.path.dirname(os.path.abspath(self.path))
        os.makedirs(folder, exist_ok=True)
        fd, tmp = tempfile.mkstemp(prefix=".fake-state-", dir=folder)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(self.data, f, indent=1, sort_keys=True)
            os.chmod(tmp, 0o600)
            os.replace(tmp, self.path)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise

    def snapshot(self):
        return copy.deepcopy(self.data)

    # ---- ids and users ---------------------------------------------------------------------------

    def next_id(self):
        n = self.data["next_id"]
        self.data["next_id"] = n + 1
        return n

    def _bump_next_id(self, used):
        if isinstance(used, int) and not isinstance(used, bool) and used >= self.data["next_id"]:
            self.data["next_id"] = used + 1

    def user_by_id(self, user_id):
        for u in self.data["users"]:
            if u["id"] == user_id:
                return u
        return None

    def user_by_email(self, email):
        key = normalise_email(email)
        for u in self.data["users"]:
            if normalise_email(u.get("email")) == key:
                return u
        return None

    def create_user(self, email, password=None, name=None, auth_provider="email", password_hash=None):
        user_id = self.next_id()
        user = {
            "id": user_id,
            "uid": "u-" + secrets.token_hex(8),
            "email": email.strip(),
            "name": name,
            "theme": None,
            "role": "user",
            "auth_provider": auth_provider,
            "created_at": now_iso(),
            "password_hash": password_hash or (hash_password(password) if password is not None else None),
            "two_factor_enabled": False,
            "two_factor_code": None,
            "recovery_code_hashes": [],
            "vault_setup": False,
            "public_key": None,
            "encrypted_private_key": None,
            "private_key_salt": None,
            "private_key_nonce": None,
        }
        self.data["users"].append(user)
        self.data["settings"].setdefault(str(user_id), {})
        return user

    def add_default_workspace(self, user):
        stamp = now_iso()
        self.data["workspaces"].append({"id": self.next_id(), "user_id": user["id"], "name": "Default",
                                        "sort_order": 0, "created_at": stamp, "updated_at": stamp})

    def seed_demo(self):
        user = self.create_user(DEMO_EMAIL, DEMO_PASSWORD, name="Demo User")
        self.add_default_workspace(user)

    @staticmethod
    def public_user(user):
        keys = ("id", "uid", "email", "name", "theme", "role", "auth_provider", "created_at",
                "two_factor_enabled", "vault_setup", "public_key", "encrypted_private_key",
                "private_key_salt", "private_key_nonce")
        return {k: user.get(k) for k in keys}

    # ---- session tokens --------------------------------------------------------------------------

    def issue_token(self, user, device_id, platform):
        token = secrets.token_urlsafe(32)
        self.data["tokens"][hash_token(token)] = {"user_id": user["id"], "device_id": device_id,
                                                  "platform": platform, "created_at": now_iso()}
        return token

    def session_for(self, token):
        entry = self.data["tokens"].get(hash_token(token))
        if not entry:
            return None, None
        user = self.user_by_id(entry["user_id"])
        return (entry, user) if user else (None, None)

    def drop_token(self, token):
        self.data["tokens"].pop(hash_token(token), None)

    @staticmethod
    def expired(entry):
        return entry.get("expires") is not None and entry["expires"] < time.time()

    # ---- seeding ---------------------------------------------------------------------------------

    def _resolve_user(self, ref):
        if isinstance(ref, bool):
            return None
        if isinstance(ref, int):
            return self.user_by_id(ref)
        if isinstance(ref, str):
            return self.user_by_email(ref)
        return None

    def seed(self, body):
        """Puts state in place directly; see README.md for the accepted keys. All or nothing: a seed that
        fails (ValueError and friends) leaves the state as it was."""
        before = copy.deepcopy(self.data)
        try:
            self._seed(body)
        except Exception:
            self.data = before
            raise

    def _seed(self, body):
        if not isinstance(body, dict):
            raise ValueError("seed body must be a JSON object")
        for u in body.get("users", []):
            self._seed_user(u)
        for token, ref in body.get("tokens", {}).items():
            self._seed_token(token, ref)
        for key in RECORD_LISTS:
            for rec in body.get(key, []):
                self._seed_record(key, rec)
        for ref, values in body.get("settings", {}).items():
            user = self._resolve_user(int(ref) if ref.isdigit() else ref)
            if user is None or not isinstance(values, dict):
                raise ValueError("settings for unknown user %r" % ref)
            self.data["settings"].setdefault(str(user["id"]), {}).update(values)
        for ref, count in body.get("unread_messages", {}).items():
            user = self._resolve_user(int(ref) if ref.isdigit() else ref)
            if user is None:
                raise ValueError("unread_messages for unknown user %r" % ref)
            self.data["unread_messages"][str(user["id"])] = count
        for token, email in body.get("reset_tokens", {}).items():
            self.data["reset_tokens"][hash_token(token)] = {"email": email, "expires": time.time() + 3600}
        if "google_codes" in body:
            self.data["google_codes"].update(body["google_codes"])
        if "providers" in body:
            if not isinstance(body["providers"], dict):
                raise ValueError("providers must be a JSON object")
            self.data["providers"] = body["providers"]
        for key in ("revoked_devices", "version", "auto_events"):
            if key in body:
                self.data[key] = body[key]

    def _seed_user(self, u):
        if not isinstance(u, dict) or not isinstance(u.get("email"), str):
            raise ValueError("a seeded user needs an \"email\" text")
        user = self.user_by_email(u["email"])
        if user is None:
            if isinstance(u.get("id"), int) and self.user_by_id(u["id"]):
                raise ValueError("user id %r is taken" % u["id"])
            user = self.create_user(u["email"], name=u.get("name"))
            if isinstance(u.get("id"), int):
                self.data["settings"].pop(str(user["id"]), None)
                user["id"] = u["id"]
                self._bump_next_id(u["id"])
                self.data["settings"].setdefault(str(user["id"]), {})
            if u.get("workspace", True):
                self.add_default_workspace(user)
        for k, v in u.items():
            if k in ("password", "recovery_codes", "workspace", "vault", "id"):
                continue
            user[k] = v
        if "password" in u:
            user["password_hash"] = hash_password(u["password"]) if u["password"] is not None else None
        if "recovery_codes" in u:
            user["recovery_code_hashes"] = [hash_token(c.strip().upper()) for c in u["recovery_codes"]]
        vault = u.get("vault")
        if isinstance(vault, dict):
            for k in ("public_key", "encrypted_private_key", "private_key_salt", "private_key_nonce"):
                user[k] = vault.get(k)
        if "vault_setup" not in u and (isinstance(vault, dict) or u.get("public_key")):
            user["vault_setup"] = bool(user.get("public_key"))
        if u.get("two_factor_code") and "two_factor_enabled" not in u:
            user["two_factor_enabled"] = True

    def _seed_token(self, token, ref):
        device_id = platform = None
        if isinstance(ref, dict):
            device_id = ref.get("deviceId", ref.get("device_id"))
            platform = ref.get("platform")
            ref = ref.get("user_id", ref.get("email"))
        user = self._resolve_user(ref)
        if user is None:
            raise ValueError("token for unknown user %r" % ref)
        key = token if token.startswith(TOKEN_PREFIX) else hash_token(token)
        self.data["tokens"][key] = {"user_id": user["id"], "device_id": device_id, "platform": platform,
                                    "created_at": now_iso()}

    def _seed_record(self, key, rec):
        if not isinstance(rec, dict):
            raise ValueError("seeded %s rows must be JSON objects" % key)
        rec = dict(rec)
        owner = rec.pop("user_email", None) or rec.get("user_id")
        user = self._resolve_user(owner) if owner is not None else self.user_by_email(DEMO_EMAIL)
        if user is None:
            raise ValueError("%s row for unknown user %r" % (key, owner))
        rec["user_id"] = user["id"]
        team_flag = TEAM_FLAGS.get(key)
        if team_flag:
            # A team's key or snippet, shared with this account: listed with its flag and team name.
            rec.setdefault(team_flag, False)
            if not isinstance(rec[team_flag], bool):
                raise ValueError("%s.%s must be true or false" % (key, team_flag))
            if rec.get("team_name") is not None and not isinstance(rec["team_name"], str):
                raise ValueError("%s.team_name must be a text or null" % key)
        stamp = now_iso()
        rec.setdefault("created_at", stamp)
        if key == "sessions":
            rec.setdefault("session_id", "s-" + secrets.token_hex(8))
            id_key = "session_id"
        elif key == "machines":
            rec.setdefault("id", "m-" + secrets.token_hex(6))
            rec["id"] = str(rec["id"])
            id_key = "id"
        else:
            if "id" not in rec:
                rec["id"] = self.next_id()
            self._bump_next_id(rec["id"])
            rec.setdefault("updated_at", stamp)
            id_key = "id"
        rows = self.data[key]
        for i, old in enumerate(rows):
            if old.get(id_key) == rec[id_key]:
                rows[i] = rec
                break
        else:
            rows.append(rec)

"""The assistant's routes of the fake account service: settings, effective settings, preferences and the
conversation history, with the seeding control call and the check that no message is stored in the clear.

State: `state.data["assistant"]` maps a user id (text) to
    {"provider_settings": [entry], "preferences": {...} or None, "skills": [...] or None, "limits": {...} or None,
     "conversations": [{"id", "provider", "model", "host_id", "workspace_id", "terminal_session_id", "tab_id",
                        "title", "host_context", "created_at", "messages": [stored message]}]}
A provider entry is answered as stored ({"provider", "api_key_configured", "encrypted_config", "nonce",
"encrypted_key"}). An entry seeded with a plain "config" {"api_key", "endpoint_url", "model"} is sealed to the
user's vault public key with PyNaCl (Debian's python3-nacl) as soon as the account has one, and the plain config
is then forgotten; until then it answers "api_key_configured" true without a sealed item.
"""

import base64
import binascii
import json

from .state import now_iso

PROVIDERS = ("gemini", "openai", "ollama")
ACCESS_MODES = ("ask_for_approval", "approve_for_me", "full_access")
# Names a message body must never carry with a value: the message's text travels only inside its sealed item.
CLEAR_MESSAGE_FIELDS = ("content", "message", "text", "plaintext", "prompt", "response")
DEFAULT_PREFERENCES = {
    "active_provider": "gemini", "default_model": "", "default_permission_mode": "ask_for_approval",
    "default_access_mode": "ask_for_approval", "memory_enabled": False, "history_retention_days": 30,
    "context_config": {"host_metadata": True, "terminal_output": True, "recent_commands": True},
}
DEFAULT_LIMITS = {"max_terminal_output_lines": 200, "max_recent_commands": 20}
SECRETBOX_NONCE_BYTES = 24
SECRETBOX_MAC_BYTES = 16
SEALED_KEY_BYTES = 32 + 16 + 32  # an item key sealed to a public key: ephemeral key, MAC, the 32-byte key


def seal_item(item, public_key_b64):
    """The sealed triple of a vault item (a JSON object) for the vault public key: a fresh item key and nonce,
    the JSON text under the item key, the item key sealed to the public key. Raises ImportError without PyNaCl."""
    import nacl.public
    import nacl.secret
    import nacl.utils
    key = nacl.utils.random(nacl.secret.SecretBox.KEY_SIZE)
    nonce = nacl.utils.random(nacl.secret.SecretBox.NONCE_SIZE)
    plaintext = json.dumps(item, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    blob = nacl.secret.SecretBox(key).encrypt(plaintext, nonce).ciphertext
    sealed_key = nacl.public.SealedBox(nacl.public.PublicKey(base64.b64decode(public_key_b64))).encrypt(key)
    enc = lambda b: base64.b64encode(b).decode("ascii")
    return enc(blob), enc(nonce), enc(sealed_key)


def _b64(text):
    if not isinstance(text, str) or not text:
        return None
    try:
        return base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, ValueError, UnicodeEncodeError):
        return None


def _looks_clear(raw):
    """The decoded ciphertext reads as text: a message base64-encoded instead of sealed."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return text.isprintable() or text.lstrip().startswith("{")


def register(api):
    Assistant(api)


class Assistant:
    def __init__(self, api):
        self.api = api
        self.state = api.state
        r = api._route
        r("GET", r"/ai/settings", self.settings)
        r("GET", r"/ai/effective-settings", self.effective_settings)
        r("PUT", r"/ai/preferences", self.put_preferences)
        r("GET", r"/ai/conversations/latest", self.latest_conversation)
        r("POST", r"/ai/conversations", self.create_conversation)
        r("POST", r"/ai/conversations/(?P<id>[^/]+)/messages", self.save_message)
        r("DELETE", r"/ai/conversations/(?P<id>[^/]+)", self.delete_conversation)
        api.control_handlers[("POST", "assistant")] = self.seed

    # ---- state ---------------------------------------------------------------------------------------

    def _account(self, user):
        accounts = self.state.data.setdefault("assistant", {})
        return accounts.setdefault(str(user["id"]), {"provider_settings": [], "preferences": None, "skills": None,
                                                     "limits": None, "conversations": []})

    def _seal_pending(self, user, account):
        """Seals the entries seeded with a plain config once the account has a vault public key."""
        public_key = user.get("public_key")
        if not public_key:
            return
        changed = False
        for entry in account["provider_settings"]:
            if isinstance(entry.get("config"), dict):
                blob, nonce, key = seal_item(entry.pop("config"), public_key)
                entry.update({"encrypted_config": blob, "nonce": nonce, "encrypted_key": key})
                changed = True
        for conversation in account["conversations"]:
            for message in conversation["messages"]:
                if isinstance(message.get("plain_content"), str):
                    blob, nonce, key = seal_item({"content": message.pop("plain_content")}, public_key)
                    message.update({"encrypted_content": blob, "nonce": nonce, "encrypted_key": key})
                    changed = True
        if changed:
            self.api._changed()

    # ---- settings ------------------------------------------------------------------------------------

    def settings(self, call):
        account = self._account(call.user)
        self._seal_pending(call.user, account)
        out = []
        for entry in account["provider_settings"]:
            shown = {k: v for k, v in entry.items() if k != "config"}
            if "config" in entry:  # no vault yet: configured, nothing this device could open
                shown.setdefault("encrypted_config", None)
                shown.setdefault("nonce", None)
                shown.setdefault("encrypted_key", None)
            out.append(shown)
        return 200, {"provider_settings": out}

    def effective_settings(self, call):
        account = self._account(call.user)
        preferences = account["preferences"] if account["preferences"] is not None else dict(DEFAULT_PREFERENCES)
        skills = account["skills"] if account["skills"] is not None else []
        limits = account["limits"] if account["limits"] is not None else dict(DEFAULT_LIMITS)
        return 200, {"preferences": preferences, "skills": skills, "limits": limits}

    def put_preferences(self, call):
        from .api import ApiError, check_types
        body = call.body()
        check_types(body, {"active_provider": "text", "default_model": "text", "default_permission_mode": "text",
                           "default_access_mode": "text", "memory_enabled": "bool", "history_retention_days": "int",
                           "context_config": "object"})
        if body.get("active_provider") is not None and body["active_provider"] not in PROVIDERS:
            raise ApiError(400, "active_provider has an invalid value")
        for key in ("default_permission_mode", "default_access_mode"):
            if body.get(key) is not None and body[key] not in ACCESS_MODES:
                raise ApiError(400, "%s has an invalid value" % key)
        account = self._account(call.user)
        merged = dict(account["preferences"] if account["preferences"] is not None else DEFAULT_PREFERENCES)
        merged.update({k: v for k, v in body.items() if v is not None})
        account["preferences"] = merged
        self.api._changed()
        return 200, merged

    # ---- conversations -------------------------------------------------------------------------------

    def _conversation(self, call):
        from .api import ApiError
        for conversation in self._account(call.user)["conversations"]:
            if str(conversation["id"]) == call.params["id"]:
                return conversation
        raise ApiError(404, "Not found")

    def latest_conversation(self, call):
        from .api import ApiError
        keys = [k for k in ("terminal_session_id", "tab_id", "host_id") if k in call.query]
        if len(keys) != 1 or set(call.query) - {"terminal_session_id", "tab_id", "host_id"}:
            raise ApiError(400, "Give exactly one of terminal_session_id, tab_id and host_id")
        key = keys[0]
        wanted = call.query[key]
        account = self._account(call.user)
        self._seal_pending(call.user, account)
        found = None
        for conversation in account["conversations"]:
            value = conversation.get(key)
            if value is not None and str(value) == wanted:
                found = conversation  # the list is in creation order: the last match is the latest
        if found is None:
            return 200, {"conversation": None, "messages": []}
        messages = [{k: m.get(k) for k in ("id", "role", "encrypted_content", "nonce", "encrypted_key", "status",
                                           "created_at")} for m in found["messages"]]
        return 200, {"conversation": {"id": found["id"], "provider": found["provider"], "model": found["model"]},
                     "messages": messages}

    def create_conversation(self, call):
        from .api import ApiError, check_types, text_field
        body = call.body()
        check_types(body, {"host_id": "int", "workspace_id": "int", "terminal_session_id": "text", "tab_id": "text",
                           "provider": "text", "model": "text", "title": "text", "host_context": "object"})
        text_field(body, "tab_id", required=True)
        provider = text_field(body, "provider", required=True, non_empty=True)
        if provider not in PROVIDERS:
            raise ApiError(400, "provider has an invalid value")
        conversation = {
            "id": self.state.next_id(), "provider": provider, "model": body.get("model"),
            "host_id": body.get("host_id"), "workspace_id": body.get("workspace_id"),
            "terminal_session_id": body.get("terminal_session_id"), "tab_id": body.get("tab_id"),
            "title": body.get("title"), "host_context": body.get("host_context"), "created_at": now_iso(),
            "messages": [],
        }
        self._account(call.user)["conversations"].append(conversation)
        self.api._changed()
        return 201, {k: v for k, v in conversation.items() if k != "messages"}

    def save_message(self, call):
        from .api import ApiError, check_types, clear_secrets, text_field
        conversation = self._conversation(call)
        body = call.body()
        leaks = clear_secrets(body, CLEAR_MESSAGE_FIELDS)
        if self.api.strict:
            leaks = list(dict.fromkeys(leaks + self._strict_leaks(body)))
        if leaks:
            self.api.violations.append({"method": call.method, "path": "/api" + call.path, "resource": "ai_messages",
                                        "fields": leaks})
            raise ApiError(400, "Secrets must be sealed, not sent in the clear: %s" % ", ".join(leaks), "CLEAR_SECRET")
        check_types(body, {"token_count": "int"})
        role = text_field(body, "role", required=True)
        if role not in ("user", "assistant"):
            raise ApiError(400, "role has an invalid value")
        status = text_field(body, "status", required=True)
        if status not in ("complete", "error"):
            raise ApiError(400, "status has an invalid value")
        for key in ("encrypted_content", "nonce", "encrypted_key"):
            text_field(body, key, required=True, non_empty=True)
        message = {"id": self.state.next_id(), "role": role, "encrypted_content": body["encrypted_content"],
                   "nonce": body["nonce"], "encrypted_key": body["encrypted_key"], "status": status,
                   "token_count": body.get("token_count"), "created_at": now_iso()}
        conversation["messages"].append(message)
        self.api._changed()
        return 201, {k: v for k, v in message.items()}

    @staticmethod
    def _strict_leaks(body):
        """In the strict mode a message must be a sealed item in shape: a nonce of 24 bytes, an item key sealed
        to a public key (80 bytes), a ciphertext longer than its MAC that does not read as text; any clear field,
        even empty, is a leak."""
        leaks = [k for k in CLEAR_MESSAGE_FIELDS if k in body and body[k] is not None]
        nonce = _b64(body.get("nonce"))
        if nonce is None or len(nonce) != SECRETBOX_NONCE_BYTES:
            leaks.append("nonce")
        key = _b64(body.get("encrypted_key"))
        if key is None or len(key) != SEALED_KEY_BYTES:
            leaks.append("encrypted_key")
        blob = _b64(body.get("encrypted_content"))
        if blob is None or len(blob) <= SECRETBOX_MAC_BYTES or _looks_clear(blob):
            leaks.append("encrypted_content")
        return leaks

    def delete_conversation(self, call):
        conversation = self._conversation(call)
        self._account(call.user)["conversations"].remove(conversation)
        self.api._changed()
        return 204, None

    # ---- seeding (POST /__control/assistant) ---------------------------------------------------------

    def seed(self, body):
        """{"user": e-mail or id (the demo account by default), then any of
            "provider_settings": [entry]   replaces the list; an entry is stored as given, except that one with
                                           "config" {"api_key", "endpoint_url", "model"} gets "api_key_configured"
                                           true unless given and is sealed to the account's vault key;
            "provider": entry              adds or replaces the entry of entry["provider"] (same rules);
            "preferences", "skills", "limits": stored and answered as given (null: the defaults);
            "conversations": [{..., "messages": [{"role", "content" (sealed like a config) | sealed triple,
                                                  "status"?, "id"?}]}]  appended}
        -> {"provider_settings": [...] as GET /ai/settings would answer}."""
        from .state import DEMO_EMAIL
        if not isinstance(body, dict):
            raise ValueError("assistant seed must be a JSON object")
        user = self.state._resolve_user(body.get("user", DEMO_EMAIL))
        if user is None:
            raise ValueError("assistant seed names an unknown user")
        account = self._account(user)
        entries = body.get("provider_settings")
        if entries is not None:
            if not isinstance(entries, list):
                raise ValueError("provider_settings must be a list")
            account["provider_settings"] = [self._seed_entry(e) for e in entries]
        if "provider" in body:
            entry = self._seed_entry(body["provider"])
            account["provider_settings"] = [e for e in account["provider_settings"]
                                            if e.get("provider") != entry.get("provider")] + [entry]
        for key in ("preferences", "skills", "limits"):
            if key in body:
                account[key] = body[key]
        for conversation in body.get("conversations", []):
            account["conversations"].append(self._seed_conversation(conversation))
        self._seal_pending(user, account)
        self.api._changed()
        return 200, {"provider_settings": account["provider_settings"]}

    @staticmethod
    def _seed_entry(entry):
        if not isinstance(entry, dict):
            raise ValueError("a provider entry must be a JSON object")
        entry = dict(entry)
        if "config" in entry:
            if not isinstance(entry["config"], dict):
                raise ValueError("config must be a JSON object")
            entry.setdefault("api_key_configured", True)
        return entry

    def _seed_conversation(self, conversation):
        if not isinstance(conversation, dict):
            raise ValueError("a conversation must be a JSON object")
        out = {"id": conversation.get("id", self.state.next_id()), "provider": conversation.get("provider", "gemini"),
               "model": conversation.get("model"), "created_at": now_iso(), "messages": []}
        for key in ("host_id", "workspace_id", "terminal_session_id", "tab_id", "title", "host_context"):
            out[key] = conversation.get(key)
        for message in conversation.get("messages", []):
            if not isinstance(message, dict):
                raise ValueError("a message must be a JSON object")
            stored = {"id": message.get("id", self.state.next_id()), "role": message.get("role"),
                      "status": message.get("status", "complete"), "created_at": now_iso()}
            for key in ("encrypted_content", "nonce", "encrypted_key"):
                if key in message:
                    stored[key] = message[key]
            if "content" in message:
                stored["plain_content"] = message["content"]
            out["messages"].append(stored)
        return out


"""Managed host-access grants: what the provisioning engine's createAccess posts.

POST /teams/<team id>/members/<member id>/hosts records the grant as it was received (with the caller, the
path's ids and the raw body) under the state key "host_access_grants", after checking its shape: the keys a
grant carries, each of its type, the managed key's six keys with base64 texts and no private key in the clear.
Tests read the records from the state (the control interface's snapshot).
"""

import base64
import binascii

from .state import now_iso

GRANT_TYPES = {
    "host_id": "int", "remote_username": "text", "role": "text", "sudo_level": "text",
    "passwordless_sudo": "bool", "sudo_commands": "list", "groups": "list", "allowed_ips": "list",
    "resource_limits": "object", "command_policy_enabled": "bool", "blocked_command_keys": "list",
    "custom_blocked_commands": "list", "capabilities": "object", "status": "text", "provisioning_status": "text",
    "provisioning_steps": "list", "created_remote_user": "bool", "managed_key": "object",
}
STATUSES = ("active", "provisioning_failed", "failed_needs_cleanup")
MANAGED_KEY_KEYS = ["key_algorithm", "public_key", "fingerprint", "encrypted_private_key", "nonce", "encrypted_key"]
STEP_KEYS = ["label", "command", "exit_code", "stdout", "stderr", "ok"]


def _is_base64(text):
    try:
        base64.b64decode(text, validate=True)
        return bool(text)
    except (binascii.Error, ValueError):
        return False


def create_grant(api):
    from .api import ApiError, check_types  # api imports this module

    def handler(call):
        body = call.body()
        check_types(body, {k: v for k, v in GRANT_TYPES.items() if v != "list"})
        for name, kind in GRANT_TYPES.items():
            if kind == "list" and name in body and not isinstance(body[name], list):
                raise ApiError(400, "%s has an invalid value" % name)
        missing = [key for key in GRANT_TYPES if key not in body]
        if missing:
            raise ApiError(400, "Missing fields: " + ", ".join(missing))
        if body["status"] not in STATUSES or body["provisioning_status"] != body["status"]:
            raise ApiError(400, "Invalid status")
        key = body["managed_key"]
        if list(key.keys()) != MANAGED_KEY_KEYS:
            raise ApiError(400, "managed_key must hold " + ", ".join(MANAGED_KEY_KEYS) + " in this order")
        raw = call.raw_body.decode("utf-8", "replace") if isinstance(call.raw_body, bytes) else call.raw_body
        if "PRIVATE KEY" in raw:
            raise ApiError(400, "A private key must be sealed")
        for name in ("encrypted_private_key", "nonce", "encrypted_key"):
            if not isinstance(key[name], str) or not _is_base64(key[name]):
                raise ApiError(400, "managed_key.%s must be base64" % name)
        for step in body["provisioning_steps"]:
            if not isinstance(step, dict) or list(step.keys()) != STEP_KEYS:
                raise ApiError(400, "Each provisioning step holds " + ", ".join(STEP_KEYS) + " in this order")
        grant = {"id": api.state.next_id(), "team_id": int(call.params["team"]),
                 "member_id": int(call.params["member"]), "posted_by": call.user["id"], "grant": body,
                 "raw_body": raw, "created_at": now_iso()}
        api.state.data.setdefault("host_access_grants", []).append(grant)
        api._changed()
        return 201, dict(body, id=grant["id"])
    return handler


def register(api):
    api._route("POST", r"/teams/(?P<team>-?\d+)/members/(?P<member>-?\d+)/hosts", create_grant(api))


def grant_by_id(state, grant_id):
    """One recorded grant as a flat row: "id", "team_id", "member_id", "user_id" (the poster's account is not
    the member's; None), "host_id", "host_label", "hostname", "remote_username", "status"; None when unknown."""
    for row in state.data.get("host_access_grants", []):
        if row["id"] != grant_id:
            continue
        grant = row["grant"]
        host = next((h for h in state.data.get("hosts", []) if h.get("id") == grant.get("host_id")), {})
        return {"id": row["id"], "team_id": row["team_id"], "member_id": row["member_id"], "user_id": None,
                "host_id": grant.get("host_id"), "host_label": host.get("label"), "hostname": host.get("hostname"),
                "remote_username": grant.get("remote_username"), "status": grant.get("status")}
    return None

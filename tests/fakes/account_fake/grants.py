"""Managed host-access grants: what the provisioning engine's createAccess posts, the lifecycle reports of the
teams panel, and what an active grant gives the member.

A grant lives in the state's "host_access_grants" list as a row {"id", "team_id", "member_id", "user_id" (the
member's account), "host_id", "host_label", "hostname", "remote_username", "status", "posted_by", "grant" (the
stored payload, changed by the reports and PUTs), "raw_body" (the last create post as sent), "created_at",
"updated_at"}. The flat fields mirror the payload so that the audit module reads posted grants like seeded ones.
Rows without "grant" (seeded by audit.py's control call) are not grants of these routes.

Routes (signed in; the team's owner or an administrator; anyone else 404 for an unknown team, 403 inside it):
  POST /teams/<team>/members/<member>/hosts   the create payload, checked key by key (types, the managed key's six
      keys with base64 texts, no private key in the clear, steps with their six keys); a second post for the
      same team, member and host replaces the stored payload and keeps the grant's id. 201 with the flat grant.
  GET  /teams/<team>/members/<member>/hosts   the member's grants, flat, oldest first.
  POST /teams/host-access/<id>/verify         {"success", "error", "provisioning_steps"?}: "active" when success
      is true, else "verification_failed".
  POST /teams/host-access/<id>/enable|disable {"provisioning_steps", "error"}: a clean report (no error, every
      step ok) gives "active" / "disabled"; any failure "failed_needs_cleanup".
  POST /teams/host-access/<id>/rotate-key     {"managed_key", "provisioning_steps"}: the new key (same checks as
      the create payload), status "active".
  PUT  /teams/host-access/<id>                flat edit payload: known keys merged (the 14 "allow_" keys into
      the capabilities); unknown keys 400; host, account and key cannot change.
  DELETE /teams/host-access/<id>              the grant goes; 204.

The flat grant: "id", "team_id", "member_id", "user_id", "host_id", "host_label", "hostname", "port", "remote_os",
"remote_username", "role", "sudo_level", "passwordless_sudo", "sudo_commands", "groups", "allowed_ips",
"resource_limits", "command_policy_enabled", "blocked_command_keys", "custom_blocked_commands", the 14 "allow_"
keys, "public_key" and "fingerprint" (of the managed key), "status", "provisioning_status",
"provisioning_error", "created_remote_user", "created_at", "updated_at". The sealed private key is never in it.

What the member gets: while a grant is "active", the owner's host is in the member's GET /hosts and
GET /hosts/<host id> (same id) as a team host: the remote account as "username", the managed key's sealed
triple as "encrypted_blob", "nonce", "encrypted_host_key", "is_team_host" true, "team_id", "team_name",
"team_host_access_id", "access_role" (the grant's role), the 14 "allow_" keys and the command restrictions.
The member may open sessions and make forwarding rules on it, never change or delete it. A grant that becomes
active (or is re-keyed while active) pushes "host-access-granted" {"hostId", "hostLabel"} to the member; one
that stops being active, or is deleted while active, pushes "host-access-revoked". A DELETE also removes the
member's forwarding rules and sessions on that host and, when rules went, pushes "port-forwarding-rules-removed"
{"hostId", "hostLabel", "count"} to the member.

Every create, report, PUT and DELETE adds an entry to the team's audit log ("team_audit"): "event_type" one of
"access_created", "access_verified", "access_enabled", "access_disabled", "key_rotated", "access_updated",
"access_revoked"; "status" "success" or "error"; "message"; the actor, member and host fields.

Control:
  GET  /__control/host-grants                 every grant, flat.
  POST /__control/host-grant {"team_id", "member_id", "host_id", ...flat keys}: puts a grant in place without
      the engine (a row with the same team, member and host is replaced); "status" is taken as given (any text,
      or left out); answers the flat grant.
"""

import base64
import binascii

from . import teams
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
ALLOW_KEYS = [
    "allow_terminal", "allow_sftp", "allow_port_forwarding", "allow_port_forward_local", "allow_port_forward_remote",
    "allow_port_forward_dynamic", "allow_password_change", "allow_ssh_key_change", "allow_shell_change",
    "allow_authorized_keys_modification", "allow_snippets", "allow_file_upload", "allow_file_download",
    "allow_clipboard_paste",
]
# Flags that are on unless stored as false; the others are off unless stored as true.
ALLOW_DEFAULT_ON = ("allow_terminal", "allow_sftp", "allow_snippets", "allow_file_download", "allow_clipboard_paste")
# What a PUT may change, and the type of each.
EDITABLE = {
    "role": "text", "sudo_level": "text", "passwordless_sudo": "bool", "sudo_commands": "list",
    "allowed_ips": "list", "resource_limits": "object", "command_policy_enabled": "bool",
    "blocked_command_keys": "list", "custom_blocked_commands": "list", "groups": "list",
    **{k: "bool" for k in ALLOW_KEYS},
}
READ_ROLES = ("owner", "admin")


def _is_base64(text):
    try:
        base64.b64decode(text, validate=True)
        return bool(text)
    except (binascii.Error, ValueError):
        return False


def _rows(state):
    return [r for r in state.data.setdefault("host_access_grants", []) if isinstance(r.get("grant"), dict)]


def _host(state, host_id):
    return next((h for h in state.data.get("hosts", []) if h.get("id") == host_id), {})


def _member(state, team_id, member_id):
    return next((m for m in teams.memberships(state, team_id) if m.get("id") == member_id), None)


def _capability(grant, key):
    caps = grant.get("capabilities") if isinstance(grant.get("capabilities"), dict) else {}
    value = caps.get(key)
    if key in ALLOW_DEFAULT_ON:
        return value is not False
    return value is True


def flat(state, row):
    """The grant as the routes answer it."""
    grant = row["grant"]
    host = _host(state, grant.get("host_id"))
    key = grant.get("managed_key") if isinstance(grant.get("managed_key"), dict) else {}
    out = {"id": row["id"], "team_id": row["team_id"], "member_id": row["member_id"], "user_id": row.get("user_id"),
           "host_id": grant.get("host_id"), "host_label": host.get("label"), "hostname": host.get("hostname"),
           "port": host.get("port", 22), "remote_os": host.get("remote_os")}
    for name in ("remote_username", "role", "sudo_level", "passwordless_sudo", "sudo_commands", "groups",
                 "allowed_ips", "resource_limits", "command_policy_enabled", "blocked_command_keys",
                 "custom_blocked_commands"):
        if name in grant:
            out[name] = grant[name]
    for name in ALLOW_KEYS:
        out[name] = _capability(grant, name)
    out["public_key"] = key.get("public_key")
    out["fingerprint"] = key.get("fingerprint")
    for name in ("status", "provisioning_status", "provisioning_error", "created_remote_user"):
        if name in grant:
            out[name] = grant[name]
    out["created_at"] = row.get("created_at")
    out["updated_at"] = row.get("updated_at")
    return out


def _mirror(state, row):
    """The row's flat fields from its payload (what audit.py reads)."""
    grant = row["grant"]
    host = _host(state, grant.get("host_id"))
    member = _member(state, row["team_id"], row["member_id"])
    row.update({"user_id": member.get("user_id") if member else None, "host_id": grant.get("host_id"),
                "host_label": host.get("label"), "hostname": host.get("hostname"),
                "remote_username": grant.get("remote_username"), "status": grant.get("status"),
                "updated_at": now_iso()})


def team_host_for(state, row):
    """The member's view of the owner's host for an active grant."""
    grant = row["grant"]
    host = _host(state, grant.get("host_id"))
    key = grant.get("managed_key") if isinstance(grant.get("managed_key"), dict) else {}
    team = teams.find_team(state, row["team_id"]) or {}
    out = {"id": grant.get("host_id"), "user_id": row.get("user_id"), "label": host.get("label") or host.get("hostname"),
           "hostname": host.get("hostname"), "port": host.get("port", 22), "username": grant.get("remote_username"),
           "auth_type": "key", "key_id": None, "group_id": None, "remote_os": host.get("remote_os"),
           "encrypted_blob": key.get("encrypted_private_key"), "nonce": key.get("nonce"),
           "encrypted_host_key": key.get("encrypted_key"), "is_team_host": True, "team_id": row["team_id"],
           "team_name": team.get("name"), "team_host_access_id": row["id"], "access_role": grant.get("role"),
           "command_policy_enabled": grant.get("command_policy_enabled") is True,
           "blocked_command_keys": list(grant.get("blocked_command_keys") or []),
           "custom_blocked_commands": list(grant.get("custom_blocked_commands") or []),
           "created_at": row.get("created_at"), "updated_at": row.get("updated_at")}
    for name in ALLOW_KEYS:
        out[name] = _capability(grant, name)
    return out


def team_hosts_of(state, user_id):
    return [team_host_for(state, r) for r in _rows(state)
            if r.get("user_id") == user_id and r["grant"].get("status") == "active"]


def register(api):
    from .api import ApiError, check_types  # api imports this module

    state = api.state

    # ---- checks --------------------------------------------------------------------------------------

    def check_steps(steps):
        if not isinstance(steps, list):
            raise ApiError(400, "provisioning_steps has an invalid value")
        for step in steps:
            if not isinstance(step, dict) or list(step.keys()) != STEP_KEYS:
                raise ApiError(400, "Each provisioning step holds " + ", ".join(STEP_KEYS) + " in this order")

    def check_key(key, raw):
        if not isinstance(key, dict) or list(key.keys()) != MANAGED_KEY_KEYS:
            raise ApiError(400, "managed_key must hold " + ", ".join(MANAGED_KEY_KEYS) + " in this order")
        if "PRIVATE KEY" in raw:
            raise ApiError(400, "A private key must be sealed")
        for name in ("encrypted_private_key", "nonce", "encrypted_key"):
            if not isinstance(key[name], str) or not _is_base64(key[name]):
                raise ApiError(400, "managed_key.%s must be base64" % name)

    def raw_text(call):
        return call.raw_body.decode("utf-8", "replace") if isinstance(call.raw_body, bytes) else (call.raw_body or "")

    def int_param(call, name):
        try:
            return int(call.params[name])
        except (KeyError, ValueError):
            raise ApiError(404, "Not found")

    def require_manager(call, team_id):
        if teams.find_team(state, team_id) is None or teams.team_role(state, team_id, call.user["id"]) is None:
            raise ApiError(404, "Team not found")
        if teams.team_role(state, team_id, call.user["id"]) not in READ_ROLES:
            raise ApiError(403, "Only team owners and admins can manage host access")

    def grant_row(call):
        grant_id = int_param(call, "id")
        row = next((r for r in _rows(state) if r["id"] == grant_id), None)
        if row is None:
            raise ApiError(404, "Host access not found")
        require_manager(call, row["team_id"])
        return row

    # ---- pushes and audit ----------------------------------------------------------------------------

    def push(row, event_type, extra=None):
        if not state.data.get("auto_events", True) or row.get("user_id") is None:
            return
        host = _host(state, row["grant"].get("host_id"))
        event = {"type": event_type, "hostId": row["grant"].get("host_id"), "hostLabel": host.get("label") or ""}
        event.update(extra or {})
        api.notify(row["user_id"], None, event)

    def announce(row, was_active):
        is_active = row["grant"].get("status") == "active"
        if is_active and not was_active:
            push(row, "host-access-granted")
        elif was_active and not is_active:
            push(row, "host-access-revoked")

    def user_fields(user_id, prefix):
        user = state.user_by_id(user_id) if isinstance(user_id, int) else None
        return {prefix + "_email": user.get("email"), prefix + "_name": user.get("name")} if user else {}

    def audit(call, row, event_type, ok, message, metadata=None):
        host = _host(state, row["grant"].get("host_id"))
        entry = {"id": state.next_id(), "created_at": now_iso(), "team_id": row["team_id"], "grant_id": row["id"],
                 "event_type": event_type, "status": "success" if ok else "error", "message": message,
                 "metadata": metadata or {}, "actor_user_id": call.user["id"],
                 "host_id": row["grant"].get("host_id"), "host_label": host.get("label"),
                 "hostname": host.get("hostname"), "remote_username": row["grant"].get("remote_username")}
        entry.update(user_fields(call.user["id"], "actor"))
        entry.update(user_fields(row.get("user_id"), "member"))
        state.data.setdefault("team_audit", []).append(entry)

    def steps_metadata(steps):
        return {"steps": len(steps), "failed_steps": [s.get("label") for s in steps if not s.get("ok")]}

    # ---- routes --------------------------------------------------------------------------------------

    def create_grant(call):
        team_id, member_id = int_param(call, "team"), int_param(call, "member")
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
        raw = raw_text(call)
        check_key(body["managed_key"], raw)
        check_steps(body["provisioning_steps"])
        # A team the service knows is checked for the caller's role; the engine's own tests post for ids that
        # name no team and only read what was recorded.
        if teams.find_team(state, team_id) is not None:
            require_manager(call, team_id)
            if _member(state, team_id, member_id) is None:
                raise ApiError(404, "Member not found")
            if not any(h.get("id") == body["host_id"] and h.get("user_id") == call.user["id"]
                       for h in state.data.get("hosts", [])):
                raise ApiError(400, "host_id does not name one of your hosts")
        row = next((r for r in _rows(state) if r["team_id"] == team_id and r["member_id"] == member_id
                    and r["grant"].get("host_id") == body["host_id"]), None)
        was_active = row is not None and row["grant"].get("status") == "active"
        if row is None:
            row = {"id": state.next_id(), "team_id": team_id, "member_id": member_id, "created_at": now_iso()}
            state.data.setdefault("host_access_grants", []).append(row)
        row.update({"posted_by": call.user["id"], "grant": dict(body), "raw_body": raw})
        _mirror(state, row)
        audit(call, row, "access_created", body["status"] == "active",
              body.get("provisioning_error") or "Managed access " + body["status"],
              steps_metadata(body["provisioning_steps"]))
        api._changed()
        if was_active and body["status"] == "active":
            push(row, "host-access-granted")
        else:
            announce(row, was_active)
        return 201, flat(state, row)

    def list_grants(call):
        team_id, member_id = int_param(call, "team"), int_param(call, "member")
        require_manager(call, team_id)
        if _member(state, team_id, member_id) is None:
            raise ApiError(404, "Member not found")
        return 200, [flat(state, r) for r in _rows(state) if r["team_id"] == team_id and r["member_id"] == member_id]

    def set_status(row, status, error):
        row["grant"]["status"] = status
        row["grant"]["provisioning_status"] = status
        row["grant"]["provisioning_error"] = error
        _mirror(state, row)

    def verify(call):
        row = grant_row(call)
        body = call.body()
        check_types(body, {"success": "bool"})
        if not isinstance(body.get("success"), bool):
            raise ApiError(400, "success is required")
        error = body.get("error")
        if error is not None and not isinstance(error, str):
            raise ApiError(400, "error has an invalid value")
        steps = body.get("provisioning_steps", [])
        check_steps(steps)
        was_active = row["grant"].get("status") == "active"
        set_status(row, "active" if body["success"] else "verification_failed", None if body["success"] else error)
        audit(call, row, "access_verified", body["success"], error or "Verified", steps_metadata(steps))
        api._changed()
        announce(row, was_active)
        return 200, flat(state, row)

    def change(action):
        def handler(call):
            row = grant_row(call)
            body = call.body()
            steps = body.get("provisioning_steps")
            check_steps(steps)
            error = body.get("error")
            if error is not None and not isinstance(error, str):
                raise ApiError(400, "error has an invalid value")
            ok = error is None and all(s.get("ok") is True for s in steps)
            was_active = row["grant"].get("status") == "active"
            target = "active" if action == "enable" else "disabled"
            set_status(row, target if ok else "failed_needs_cleanup", None if ok else (error or "A step failed"))
            audit(call, row, "access_enabled" if action == "enable" else "access_disabled", ok,
                  error or ("Shared" if action == "enable" else "Unshared"), steps_metadata(steps))
            api._changed()
            announce(row, was_active)
            return 200, flat(state, row)
        return handler

    def rotate(call):
        row = grant_row(call)
        body = call.body()
        check_key(body.get("managed_key"), raw_text(call))
        steps = body.get("provisioning_steps")
        check_steps(steps)
        was_active = row["grant"].get("status") == "active"
        row["grant"]["managed_key"] = body["managed_key"]
        set_status(row, "active", None)
        audit(call, row, "key_rotated", True, "Managed key rotated", steps_metadata(steps))
        api._changed()
        if was_active:
            push(row, "host-access-granted")
        else:
            announce(row, was_active)
        return 200, flat(state, row)

    def update(call):
        row = grant_row(call)
        body = call.body()
        unknown = [k for k in body if k not in EDITABLE]
        if unknown:
            raise ApiError(400, "Cannot change: " + ", ".join(sorted(unknown)))
        for name, kind in EDITABLE.items():
            if name not in body:
                continue
            value = body[name]
            ok = {"text": isinstance(value, str), "bool": isinstance(value, bool), "list": isinstance(value, list),
                  "object": isinstance(value, dict)}[kind]
            if not ok:
                raise ApiError(400, "%s has an invalid value" % name)
        grant = row["grant"]
        caps = dict(grant.get("capabilities") or {})
        for name, value in body.items():
            if name in ALLOW_KEYS:
                caps[name] = value
            else:
                grant[name] = value
        grant["capabilities"] = caps
        _mirror(state, row)
        audit(call, row, "access_updated", True, "Access policy updated", {"keys": sorted(body.keys())})
        api._changed()
        if grant.get("status") == "active":
            push(row, "host-access-granted")
        return 200, flat(state, row)

    def delete(call):
        row = grant_row(call)
        was_active = row["grant"].get("status") == "active"
        host_id = row["grant"].get("host_id")
        member_uid = row.get("user_id")
        state.data["host_access_grants"].remove(row)
        gone_rules = [r for r in state.data.get("port_forwarding", [])
                      if r.get("user_id") == member_uid and r.get("host_id") == host_id]
        if member_uid is not None:
            for other in ("port_forwarding", "sessions"):
                state.data[other] = [r for r in state.data.get(other, [])
                                     if not (r.get("user_id") == member_uid and r.get("host_id") == host_id)]
        audit(call, row, "access_revoked", True, "Host access revoked", {"forwarding_rules_removed": len(gone_rules)})
        api._changed()
        if was_active:
            push(row, "host-access-revoked")
        if gone_rules:
            push(row, "port-forwarding-rules-removed", {"count": len(gone_rules)})
        return 204, None

    api._route("POST", r"/teams/(?P<team>-?\d+)/members/(?P<member>-?\d+)/hosts", create_grant)
    api._route("GET", r"/teams/(?P<team>-?\d+)/members/(?P<member>-?\d+)/hosts", list_grants)
    api._route("POST", r"/teams/host-access/(?P<id>-?\d+)/verify", verify)
    api._route("POST", r"/teams/host-access/(?P<id>-?\d+)/enable", change("enable"))
    api._route("POST", r"/teams/host-access/(?P<id>-?\d+)/disable", change("disable"))
    api._route("POST", r"/teams/host-access/(?P<id>-?\d+)/rotate-key", rotate)
    api._route("PUT", r"/teams/host-access/(?P<id>-?\d+)", update)
    api._route("DELETE", r"/teams/host-access/(?P<id>-?\d+)", delete)

    # ---- the member's view of team hosts ------------------------------------------------------------

    own = api._own

    def own_with_team_hosts(key, call):
        mine = own(key, call)
        if key != "hosts":
            return mine
        ids = {h.get("id") for h in mine}
        return mine + [h for h in team_hosts_of(state, call.user["id"]) if h["id"] not in ids]

    refuse = api._refuse_team_record

    def refuse_team_host(key, rec):
        if key == "hosts" and rec.get("is_team_host") is True:
            raise ApiError(403, "Team records cannot be changed here")
        refuse(key, rec)

    api._own = own_with_team_hosts
    api._refuse_team_record = refuse_team_host

    # ---- control ------------------------------------------------------------------------------------

    def control_list(_body):
        return 200, [flat(state, r) for r in _rows(state)]

    def control_put(body):
        if not isinstance(body, dict):
            raise ValueError("host-grant body must be a JSON object")
        for name in ("team_id", "member_id", "host_id"):
            if not isinstance(body.get(name), int) or isinstance(body.get(name), bool):
                raise ValueError("a grant needs whole-number \"%s\"" % name)
        grant = {k: v for k, v in body.items() if k not in ALLOW_KEYS + ["team_id", "member_id", "id",
                                                                        "public_key", "fingerprint"]}
        grant["capabilities"] = {k: body[k] for k in ALLOW_KEYS if k in body}
        if "managed_key" not in grant:
            grant["managed_key"] = {"key_algorithm": "ed25519", "public_key": body.get("public_key"),
                                    "fingerprint": body.get("fingerprint"), "encrypted_private_key": None,
                                    "nonce": None, "encrypted_key": None}
        row = next((r for r in _rows(state) if r["team_id"] == body["team_id"] and r["member_id"] == body["member_id"]
                    and r["grant"].get("host_id") == body["host_id"]), None)
        if row is None:
            row = {"id": state.next_id(), "team_id": body["team_id"], "member_id": body["member_id"],
                   "created_at": now_iso()}
            state.data.setdefault("host_access_grants", []).append(row)
        row.update({"posted_by": None, "grant": grant, "raw_body": None})
        _mirror(state, row)
        state.save()
        return 200, flat(state, row)

    api.control_handlers[("GET", "host-grants")] = control_list
    api.control_handlers[("POST", "host-grant")] = control_put


def grant_by_id(state, grant_id):
    """One recorded grant as a flat row: "id", "team_id", "member_id", "user_id", "host_id", "host_label",
    "hostname", "remote_username", "status"; None when unknown."""
    for row in _rows(state):
        if row["id"] != grant_id:
            continue
        return {k: row.get(k) for k in ("id", "team_id", "member_id", "user_id", "host_id", "host_label", "hostname",
                                        "remote_username", "status")}
    return None

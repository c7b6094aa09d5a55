"""Audit logs of shared team hosts in the fake account service.

A team's audit log holds the events of every host the team shares; a grant's log (one member's access to one
host) holds that grant's events. Two sources feed them:
  - the runtime-audit posts (POST /teams/host-access/<grant id>/runtime-audit, kept in "runtime_audit"): the
    poster is the actor, the grant names the team, the member and the host;
  - rows put in place with the control call POST /__control/team-audit (kept in "team_audit"), as they are.

Routes (signed in; the team and its roles are teams.py's):
  GET /teams/<team id>/audit-logs               owners and admins of the team; other members 403, others 404
  GET /teams/host-access/<grant id>/audit-logs  the same for the grant's team; an unknown grant 404
Both take `limit` (1..1000, default 100), `q` (case-insensitive, in the event's texts), `event_type` and
`status` (exact; an event without a status counts as "info"), and answer the events newest first.

Control: POST /__control/team-audit {"entries": [{"team_id", "grant_id"?, "created_at"?, ...}],
"grants": [{"id", "team_id", "user_id"?, "member_id"?, "host_id"?, "host_label"?, "hostname"?,
"remote_username"?}]}: puts rows in place (a grant with an existing id replaces it) and answers {"ids": [...]}.
"""

from . import api as _api
from . import teams
from .state import now_iso

DEFAULT_LIMIT = 100
MAX_LIMIT = 1000
READ_ROLES = ("owner", "admin")
FORBIDDEN_MESSAGE = "Only team owners and admins can view the audit log"

# Texts of an event that the free-text search looks in.
SEARCHED = ("event_type", "status", "message", "actor_email", "actor_name", "member_email", "member_name",
            "host_label", "hostname", "remote_username")


def register(api):
    """Adds the audit routes and the control call to an Api."""
    api._route("GET", r"/teams/host-access/(?P<id>[^/]+)/audit-logs", lambda call: grant_audit(api, call))
    api._route("GET", r"/teams/(?P<id>[^/]+)/audit-logs", lambda call: team_audit(api, call))
    api.control_handlers[("POST", "team-audit")] = lambda body: seed(api.state, body)


# ---- what other modules keep --------------------------------------------------------------------------------

def team_by_id(state, team_id):
    return teams.find_team(state, team_id)


def team_role(state, team_id, user_id):
    """The user's role in the team: "owner", "admin", "member", or None outside it (or without such a team)."""
    return teams.team_role(state, team_id, user_id)


def grant_by_id(state, grant_id):
    for g in state.data.get("host_access_grants", []):
        if g.get("id") == grant_id:
            return g
    return None


# ---- entries ------------------------------------------------------------------------------------------------

def _user_fields(state, user_id, prefix):
    user = state.user_by_id(user_id) if _api._is_int(user_id) else None
    if user is None:
        return {}
    return {prefix + "_email": user.get("email"), prefix + "_name": user.get("name")}


def _member_user_id(state, grant):
    if _api._is_int(grant.get("user_id")):
        return grant["user_id"]
    for m in teams.memberships(state, grant.get("team_id")):
        if m.get("id") == grant.get("member_id"):
            return m.get("user_id")
    return None


def _host_fields(state, grant):
    out = {"host_id": grant.get("host_id"), "host_label": grant.get("host_label"),
           "hostname": grant.get("hostname"), "remote_username": grant.get("remote_username")}
    for h in state.data.get("hosts", []):
        if h.get("id") == grant.get("host_id"):
            if out["host_label"] is None:
                out["host_label"] = h.get("label")
            if out["hostname"] is None:
                out["hostname"] = h.get("hostname")
    return out


def _from_runtime_post(state, post):
    """A runtime-audit post as the audit log shows it; None when its grant is unknown."""
    grant = grant_by_id(state, post.get("grant_id"))
    if grant is None:
        return None
    event = post.get("event") or {}
    entry = {"id": post.get("id"), "created_at": post.get("created_at"), "team_id": grant.get("team_id"),
             "grant_id": grant.get("id"), "event_type": event.get("event_type"), "message": event.get("message"),
             "metadata": event.get("metadata") if isinstance(event.get("metadata"), dict) else {},
             "actor_user_id": post.get("user_id")}
    if event.get("status") is not None:
        entry["status"] = event["status"]
    entry.update(_user_fields(state, post.get("user_id"), "actor"))
    entry.update(_user_fields(state, _member_user_id(state, grant), "member"))
    entry.update(_host_fields(state, grant))
    return entry


def all_entries(state):
    out = [dict(e) for e in state.data.get("team_audit", [])]
    for post in state.data.get("runtime_audit", []):
        entry = _from_runtime_post(state, post)
        if entry is not None:
            out.append(entry)
    return out


def _matches(entry, q, event_type, status):
    if event_type is not None and entry.get("event_type") != event_type:
        return False
    if status is not None and (entry.get("status") or "info") != status:
        return False
    if q:
        texts = [entry.get(k) for k in SEARCHED]
        metadata = entry.get("metadata")
        if isinstance(metadata, dict):
            texts.append(metadata.get("command"))
        needle = q.lower()
        if not any(isinstance(t, str) and needle in t.lower() for t in texts):
            return False
    return True


def _newest_first(entries):
    def key(e):
        stamp = e.get("created_at")
        ident = e.get("id")
        return (stamp if isinstance(stamp, str) else "", ident if _api._is_int(ident) else 0)
    return sorted(entries, key=key, reverse=True)


def _query(call):
    q = call.query.get("q")
    q = q.strip() if isinstance(q, str) else ""
    limit = call.query.get("limit", str(DEFAULT_LIMIT))
    try:
        limit = int(limit)
    except ValueError:
        raise _api.ApiError(400, "limit must be a whole number")
    if not 1 <= limit <= MAX_LIMIT:
        raise _api.ApiError(400, "limit must be between 1 and %d" % MAX_LIMIT)
    return q, call.query.get("event_type"), call.query.get("status"), limit


def _listed(state, call, keep):
    q, event_type, status, limit = _query(call)
    rows = [e for e in all_entries(state) if keep(e) and _matches(e, q, event_type, status)]
    return 200, _newest_first(rows)[:limit]


def _id_param(call):
    try:
        return int(call.params["id"])
    except ValueError:
        raise _api.ApiError(404, "Not found")


def _require_reader(state, team_id, user):
    """Owners and admins read; other members get 403; an account outside the team (or no team) gets 404."""
    role = team_role(state, team_id, user["id"]) if team_by_id(state, team_id) is not None else None
    if role is None:
        raise _api.ApiError(404, "Team not found")
    if role not in READ_ROLES:
        raise _api.ApiError(403, FORBIDDEN_MESSAGE)


def team_audit(api, call):
    team_id = _id_param(call)
    _require_reader(api.state, team_id, call.user)
    return _listed(api.state, call, lambda e: e.get("team_id") == team_id)


def grant_audit(api, call):
    grant_id = _id_param(call)
    grant = grant_by_id(api.state, grant_id)
    if grant is None:
        raise _api.ApiError(404, "Not found")
    _require_reader(api.state, grant.get("team_id"), call.user)
    return _listed(api.state, call, lambda e: e.get("grant_id") == grant_id)


# ---- control ------------------------------------------------------------------------------------------------

def seed(state, body):
    if not isinstance(body, dict):
        raise ValueError("team-audit body must be a JSON object")
    grants = state.data.setdefault("host_access_grants", [])
    for g in body.get("grants", []):
        if not isinstance(g, dict) or not _api._is_int(g.get("id")) or not _api._is_int(g.get("team_id")):
            raise ValueError("a grant needs whole-number \"id\" and \"team_id\"")
        grants[:] = [old for old in grants if old.get("id") != g["id"]] + [dict(g)]
    ids = []
    for e in body.get("entries", []):
        if not isinstance(e, dict) or not _api._is_int(e.get("team_id")):
            raise ValueError("an audit entry needs a whole-number \"team_id\"")
        row = dict(e)
        row.setdefault("id", state.next_id())
        row.setdefault("created_at", now_iso())
        state.data.setdefault("team_audit", []).append(row)
        ids.append(row["id"])
    return 200, {"ids": ids}

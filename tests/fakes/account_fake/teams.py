"""Teams of the fake account service: teams shared across accounts, their memberships and invitations, the
members as the team's people see them, the rights of each role, the member conversation, and the control call
that adds a member.

A team lives once in the state under "shared_teams" and is seen by every account with a membership in it:
    {"teams": [{"id", "name", "owner_id", "created_at", "updated_at"}],
     "members": [{"id", "team_id", "user_id" (None for a pending invitation), "role", "invited_name",
                  "invited_email", "sharing_status", "created_at"}],
     "conversations": [{"id", "team_id", "user_ids": [a, b], "created_at"}]}
Rows of the old per-account "teams" list (seeded for one account) are still listed first by GET /teams.

Rights: every member reads the team and its members; only the owner renames, deletes, changes roles and
removes; a member may remove its own membership (leaving), the owner may not; owners and admins read the
team's audit log (team_role serves audit.py). Every change pushes data-changed "teams" to the channels of
every account with a membership before or after it (the acting device excepted).
"""

from .state import now_iso, normalise_email

ROLES = ("owner", "admin", "member")


def _store(state):
    return state.data.setdefault("shared_teams", {"teams": [], "members": [], "conversations": []})


def find_team(state, team_id):
    for t in _store(state)["teams"]:
        if t["id"] == team_id:
            return t
    return None


def memberships(state, team_id):
    return [m for m in _store(state)["members"] if m["team_id"] == team_id]


def member_user_ids(state, team_id):
    return [m["user_id"] for m in memberships(state, team_id) if m.get("user_id") is not None]


def team_role(state, team_id, user_id):
    """The role of an account in a team, or None when it has no membership."""
    for m in memberships(state, team_id):
        if m.get("user_id") == user_id:
            return m.get("role") or "member"
    return None


def _int_param(call, name):
    try:
        return int(call.params[name])
    except (KeyError, ValueError):
        return None


def register(api):
    """Puts the team routes in front of the older ones (GET /teams among them) and the control call."""
    from .api import ApiError, text_field  # the api module imports this one at its top

    state = api.state

    def push_team(call, user_ids):
        if not state.data.get("auto_events", True):
            return
        event = {"type": "data-changed", "resource": "teams"}
        actor = call.user["id"] if call is not None else None
        device = call.session.get("device_id") if call is not None else None
        for uid in sorted(set(user_ids)):
            api.notify(uid, device if uid == actor else None, event)

    def team_for(call):
        """The team of the path, seen by the signed-in account: 404 unless it has a membership."""
        team_id = _int_param(call, "team")
        team = find_team(state, team_id) if team_id is not None else None
        if team is None or team_role(state, team_id, call.user["id"]) is None:
            raise ApiError(404, "Team not found")
        return team

    def require_owner(call, team, what):
        if team_role(state, team["id"], call.user["id"]) != "owner":
            raise ApiError(403, "Only the team owner can %s" % what)

    def membership_for(call, team):
        member_id = _int_param(call, "member")
        for m in memberships(state, team["id"]):
            if m["id"] == member_id:
                return m
        raise ApiError(404, "Member not found")

    def team_view(team, user_id):
        return {"id": team["id"], "name": team["name"], "owner_id": team["owner_id"],
                "my_role": team_role(state, team["id"], user_id),
                "member_count": len(member_user_ids(state, team["id"])),
                "created_at": team["created_at"], "updated_at": team["updated_at"]}

    def member_view(m):
        out = {"id": m["id"], "team_id": m["team_id"], "role": m.get("role") or "member",
               "created_at": m["created_at"]}
        if m.get("user_id") is None:
            # A pending invitation: no account yet, only what the invitation named.
            for key in ("invited_name", "invited_email"):
                if m.get(key) is not None:
                    out[key] = m[key]
            return out
        user = state.user_by_id(m["user_id"]) or {}
        out.update({
            "user_id": m["user_id"],
            "user_name": user.get("name"),
            "user_email": user.get("email"),
            "user_status": user.get("status", "active"),
            "user_vault_setup": user.get("vault_setup") is True,
            "user_public_key": user.get("public_key") or "",
            "sharing_status": m.get("sharing_status") or "not_shared",
        })
        return out

    def add_membership(team_id, user_id, role, invited_name=None, invited_email=None):
        m = {"id": state.next_id(), "team_id": team_id, "user_id": user_id, "role": role,
             "invited_name": invited_name, "invited_email": invited_email, "sharing_status": None,
             "created_at": now_iso()}
        _store(state)["members"].append(m)
        return m

    # ---- REST ----------------------------------------------------------------------------------------

    def list_teams(call):
        uid = call.user["id"]
        old = [r for r in state.data["teams"] if r.get("user_id") == uid]
        shared = [team_view(t, uid) for t in _store(state)["teams"] if team_role(state, t["id"], uid)]
        return 200, old + shared

    def create_team(call):
        name = text_field(call.body(), "name", required=True, non_empty=True).strip()
        stamp = now_iso()
        team = {"id": state.next_id(), "name": name, "owner_id": call.user["id"], "created_at": stamp,
                "updated_at": stamp}
        _store(state)["teams"].append(team)
        add_membership(team["id"], call.user["id"], "owner")
        state.save()
        push_team(call, [call.user["id"]])
        return 201, team_view(team, call.user["id"])

    def rename_team(call):
        team = team_for(call)
        require_owner(call, team, "rename the team")
        team["name"] = text_field(call.body(), "name", required=True, non_empty=True).strip()
        team["updated_at"] = now_iso()
        state.save()
        push_team(call, member_user_ids(state, team["id"]))
        return 200, team_view(team, call.user["id"])

    def delete_team(call):
        team = team_for(call)
        require_owner(call, team, "delete the team")
        people = member_user_ids(state, team["id"])
        store = _store(state)
        store["teams"].remove(team)
        store["members"] = [m for m in store["members"] if m["team_id"] != team["id"]]
        store["conversations"] = [c for c in store["conversations"] if c["team_id"] != team["id"]]
        state.save()
        push_team(call, people)
        return 204, None

    def list_members(call):
        team = team_for(call)
        return 200, [member_view(m) for m in memberships(state, team["id"])]

    def change_role(call):
        team = team_for(call)
        require_owner(call, team, "change member roles")
        m = membership_for(call, team)
        role = text_field(call.body(), "role", required=True, non_empty=True)
        if role not in ("admin", "member"):
            raise ApiError(400, "role must be admin or member")
        if m.get("role") == "owner":
            raise ApiError(400, "The owner's role cannot be changed")
        m["role"] = role
        state.save()
        push_team(call, member_user_ids(state, team["id"]))
        return 200, member_view(m)

    def remove_member(call):
        team = team_for(call)
        m = membership_for(call, team)
        leaving = m.get("user_id") == call.user["id"]
        if m.get("role") == "owner":
            raise ApiError(400, "The team owner cannot leave or be removed")
        if not leaving:
            require_owner(call, team, "remove members")
        people = member_user_ids(state, team["id"])
        _store(state)["members"].remove(m)
        state.save()
        push_team(call, people)
        return 204, None

    def open_conversation(call):
        team = team_for(call)
        m = membership_for(call, team)
        if m.get("user_id") is None:
            raise ApiError(400, "This member has no account yet")
        pair = sorted({call.user["id"], m["user_id"]})
        store = _store(state)
        for c in store["conversations"]:
            if c["team_id"] == team["id"] and sorted(c["user_ids"]) == pair:
                return 200, {"conversation": dict(c)}
        c = {"id": state.next_id(), "team_id": team["id"], "user_ids": pair, "created_at": now_iso()}
        store["conversations"].append(c)
        state.save()
        return 201, {"conversation": dict(c)}

    # ---- control -------------------------------------------------------------------------------------

    def control_add_member(body):
        """{"team_id", "user": id or e-mail, "role"?} adds an account; {"team_id", "invited_email",
        "invited_name"?} a pending invitation. Answers the member as the team sees it."""
        team_id = body.get("team_id")
        team = find_team(state, team_id) if isinstance(team_id, int) else None
        if team is None:
            raise ValueError("unknown team %r" % (team_id,))
        role = body.get("role", "member")
        if role not in ("admin", "member"):
            raise ValueError("role must be admin or member")
        if body.get("user") is not None:
            user = state._resolve_user(body["user"])
            if user is None:
                raise ValueError("unknown user %r" % (body["user"],))
            if team_role(state, team_id, user["id"]) is not None:
                raise ValueError("user %r is already a member" % (body["user"],))
            m = add_membership(team_id, user["id"], role)
        else:
            email = body.get("invited_email")
            if not isinstance(email, str) or not normalise_email(email):
                raise ValueError("a member needs \"user\" or \"invited_email\"")
            m = add_membership(team_id, None, role, body.get("invited_name"), email.strip())
        if isinstance(body.get("sharing_status"), str):
            m["sharing_status"] = body["sharing_status"]
        state.save()
        push_team(None, member_user_ids(state, team_id))
        return 200, member_view(m)

    routes = [
        ("GET", r"/teams", list_teams),
        ("POST", r"/teams", create_team),
        ("PUT", r"/teams/(?P<team>[^/]+)", rename_team),
        ("DELETE", r"/teams/(?P<team>[^/]+)", delete_team),
        ("GET", r"/teams/(?P<team>[^/]+)/members", list_members),
        ("PUT", r"/teams/(?P<team>[^/]+)/members/(?P<member>[^/]+)", change_role),
        ("DELETE", r"/teams/(?P<team>[^/]+)/members/(?P<member>[^/]+)", remove_member),
        ("POST", r"/messages/teams/(?P<team>[^/]+)/members/(?P<member>[^/]+)", open_conversation),
    ]
    before = list(api.routes)
    api.routes.clear()
    for method, pattern, handler in routes:
        api._route(method, pattern, handler)
    # The invitation lists and host-access paths keep their own routes: "/teams/invitations" must not be read
    # as a team id, so those routes go before the team ones.
    fixed = [r for r in before if r[1].pattern.startswith("^/teams/invitations") or
             r[1].pattern.startswith("^/teams/host-access")]
    api.routes[:0] = fixed
    api.routes.extend(r for r in before if r not in fixed)
    api.control_handlers[("POST", "team-member")] = control_add_member

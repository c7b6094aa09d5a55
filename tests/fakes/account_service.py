#!/usr/bin/python3
"""Fake Korvane account service for tests and the local try-out.

    python3 tests/fakes/account_service.py [--host 127.0.0.1] [--port 0] [--state FILE] [--ready-file FILE]

REST under /api, the live channel at /ws, the control interface for tests under /__control/.
Prints "READY <port>" once it listens. See tests/fakes/README.md.
"""

import argparse
import asyncio
import base64
import json
import os
import signal
import socket
import sys

try:
    from aiohttp import WSMsgType, web
except ImportError:
    # A python3 earlier on PATH (version manager, virtual environment) may lack Debian's aiohttp.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath(
            "/usr/bin/python3") and not os.environ.get("KORVANE_FAKE_REEXEC"):
        os.environ["KORVANE_FAKE_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.stderr.write("No module named 'aiohttp': python3-aiohttp missing: run scripts/install-deps.sh\n")
    sys.exit(3)

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from account_fake.api import Api, ApiError, Call, revoked  # noqa: E402
from account_fake.state import State  # noqa: E402

STALLED = object()


def json_response(status, value, headers=None):
    if status == 204 or value is None:
        return web.Response(status=status, headers=headers)
    return web.Response(status=status, body=json.dumps(value).encode("utf-8"),
                        content_type="application/json", charset="utf-8", headers=headers)


class Overrides:
    """Answers injected by tests, matched by method and path; the newest match wins."""

    def __init__(self):
        self.items = []
        self.counter = 0

    def add(self, spec):
        if not isinstance(spec, dict):
            raise ValueError("override must be a JSON object")
        path = spec.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ValueError("override needs a \"path\" beginning with /")
        if "json" in spec and "text" in spec:
            raise ValueError("give \"json\" or \"text\", not both")
        if "size" in spec and (not isinstance(spec["size"], int) or spec["size"] < len(b'{"pad":""}')):
            raise ValueError("\"size\" must be an integer of at least %d" % len(b'{"pad":""}'))
        if "size" in spec and any(k in spec for k in ("json", "text", "body_base64")):
            raise ValueError("give \"size\" or a body, not both")
        if "chunk" in spec and (not isinstance(spec["chunk"], int) or spec["chunk"] < 1):
            raise ValueError("\"chunk\" must be a positive integer")
        if "drip_ms" in spec and "chunk" not in spec:
            raise ValueError("\"drip_ms\" needs \"chunk\"")
        times = spec.get("times")
        if times is not None and (not isinstance(times, int) or times < 1):
            raise ValueError("\"times\" must be a positive integer")
        self.counter += 1
        oid = "o%d" % self.counter
        self.items.append({"id": oid, **spec, "method": str(spec.get("method", "*")).upper()})
        return oid

    def remove(self, oid):
        before = len(self.items)
        self.items = [o for o in self.items if o["id"] != oid]
        return len(self.items) != before

    def take(self, method, path):
        for o in reversed(self.items):
            if o["method"] not in ("*", method):
                continue
            pattern = o["path"]
            if pattern.endswith("*") and path.startswith(pattern[:-1]) or pattern == path:
                if o.get("times") is not None:
                    o["times"] -= 1
                    if o["times"] <= 0:
                        self.items.remove(o)
                return o
        return None


class ChannelHub:
    """The open live channels and what they were sent."""

    def __init__(self):
        self.open = []          # [{"ws", "user_id", "device_id"}]
        self.opened = 0         # channels opened since the last reset, the closed ones too
        self.refusing = False
        self.received = []      # messages the clients sent, in order

    async def send(self, channels, event):
        text = json.dumps(event)
        delivered = 0
        for ch in list(channels):
            if ch["ws"].closed:
                continue
            try:
                await ch["ws"].send_str(text)
                delivered += 1
            except (ConnectionError, RuntimeError):
                pass
        return delivered

    async def send_binary(self, channels, data):
        delivered = 0
        for ch in list(channels):
            if ch["ws"].closed:
                continue
            try:
                await ch["ws"].send_bytes(data)
                delivered += 1
            except (ConnectionError, RuntimeError):
                pass
        return delivered

    @staticmethod
    def _frame_header(opcode, final, length):
        first = (0x80 if final else 0) | opcode
        if length < 126:
            return bytes([first, length])
        if length < 65536:
            return bytes([first, 126]) + length.to_bytes(2, "big")
        return bytes([first, 127]) + length.to_bytes(8, "big")

    def send_large(self, channels, spec):
        """A text message of exactly spec["bytes"] bytes (the event {"type": "data-changed", "resource": "large"}
        padded out), split into spec["frames"] frames (1 by default), written as raw frames. With
        "header_only" only the header of one frame announcing that length is sent, never its payload."""
        size = int(spec["bytes"])
        frames = max(1, int(spec.get("frames", 1)))
        if spec.get("header_only"):
            pieces = [self._frame_header(0x1, True, size)]
        else:
            prefix = b'{"type":"data-changed","resource":"large","pad":"'
            if size < len(prefix) + 2:
                raise ValueError("a large message needs at least %d bytes" % (len(prefix) + 2))
            payload = prefix + b"x" * (size - len(prefix) - 2) + b'"}'
            step = -(-size // frames)
            pieces = []
            for i in range(frames):
                part = payload[i * step:(i + 1) * step]
                pieces.append(self._frame_header(0x1 if i == 0 else 0x0, i == frames - 1, len(part)) + part)
        delivered = 0
        for ch in list(channels):
            transport = ch["transport"]
            if ch["ws"].closed or transport is None or transport.is_closing():
                continue
            for piece in pieces:
                transport.write(piece)
            delivered += 1
        return delivered

    async def drop_all(self):
        for ch in list(self.open):
            await ch["ws"].close(code=1001, message=b"dropped")
        self.open.clear()


class FakeAccountService:
    def __init__(self, state: State, host: str, strict=False):
        self.state = state
        self.host = host
        self.port = 0
        self.overrides = Overrides()
        self.requests = []
        self.hub = ChannelHub()
        self.stalls = set()
        # REST requests received and not yet answered (the live channel's upgrades are not counted).
        self.in_flight = 0
        self.api = Api(state, self.base_url, strict)
        self.api.notify = self._notify_others

    def base_url(self):
        return "http://%s:%d" % (self.host, self.port)

    def _notify_others(self, user_id, device_id, event):
        targets = [c for c in self.hub.open
                   if c["user_id"] == user_id and (device_id is None or c["device_id"] != device_id)]
        if targets:
            asyncio.get_event_loop().create_task(self.hub.send(targets, event))

    # ---- request log and overrides ----------------------------------------------------------------

    @web.middleware
    async def middleware(self, request, handler):
        path = request.path
        if not (path in ("/", "/ws") or path.startswith("/ws/") or path == "/api" or path.startswith("/api/")):
            return await handler(request)
        if not (path == "/api" or path.startswith("/api/")):
            return await self._logged(request, handler)
        self.in_flight += 1
        try:
            return await self._logged(request, handler)
        finally:
            self.in_flight -= 1

    async def _logged(self, request, handler):
        path = request.path
        raw = await request.read() if request.can_read_body else b""
        request["raw_body"] = raw
        headers = {}
        for k, v in request.headers.items():
            headers[k] = headers[k] + ", " + v if k in headers else v
        self.requests.append({"method": request.method, "path": path,
                              "raw_path": request.raw_path.split("?", 1)[0], "query": dict(request.query),
                              "raw_query": request.raw_path.partition("?")[2],
                              "headers": headers, "body": raw.decode("utf-8", errors="replace")})
        override = self.overrides.take(request.method, path)
        if override is None:
            return await handler(request)
        if override.get("stall"):
            await self._stall()
        if override.get("delay_ms"):
            await asyncio.sleep(float(override["delay_ms"]) / 1000.0)
        if "status" not in override and "json" not in override and "text" not in override \
                and "body_base64" not in override and "size" not in override:
            return await handler(request)  # a pure delay
        if "chunk" in override:
            return await self._streamed_response(request, override)
        return self._override_response(override)

    async def _stall(self):
        """Accepts the request and never answers; ends when the client goes away or the fake stops."""
        task = asyncio.current_task()
        self.stalls.add(task)
        try:
            await asyncio.Event().wait()
        finally:
            self.stalls.discard(task)

    @staticmethod
    def _padded_body(size):
        """A JSON object of exactly `size` bytes: {"pad":"xxx..."}."""
        return b"".join(FakeAccountService._padded_pieces(size, max(size, 1)))

    @staticmethod
    def _padded_pieces(size, piece):
        """The padded body of `size` bytes in pieces of at most `piece` bytes, made as they are sent."""
        head, tail = b'{"pad":"', b'"}'
        made = 0
        while made < size:
            n = min(piece, size - made)
            out = bytearray(b"x" * n)
            for i, byte in enumerate(head):       # the frame where it falls inside this piece
                if made <= i < made + n:
                    out[i - made] = byte
            for i, byte in enumerate(tail, size - len(tail)):
                if made <= i < made + n:
                    out[i - made] = byte
            yield bytes(out)
            made += n

    async def _streamed_response(self, request, o):
        """Sends the override's body with chunked transfer encoding (no Content-Length), `chunk` bytes at a
        time, waiting `drip_ms` before each piece. Ends quietly when the client goes away."""
        piece = int(o["chunk"])
        if "size" in o:
            status, headers, _ = self._override_parts({**o, "size": len(b'{"pad":""}')})
            pieces = self._padded_pieces(int(o["size"]), piece)
        else:
            status, headers, body = self._override_parts(o)
            pieces = (body[start:start + piece] for start in range(0, len(body), piece))
        pause = float(o.get("drip_ms", 0)) / 1000.0
        response = web.StreamResponse(status=status, headers=headers)
        response.enable_chunked_encoding()
        try:
            await response.prepare(request)
            for data in pieces:
                if pause:
                    await asyncio.sleep(pause)
                await response.write(data)
            await response.write_eof()
        except (ConnectionError, asyncio.CancelledError):
            pass
        return response

    @staticmethod
    def _override_response(o):
        status, headers, body = FakeAccountService._override_parts(o)
        if status == 204 or (status < 200 and status >= 100):
            return web.Response(status=status, headers=headers)
        return web.Response(status=status, body=body, headers=headers)

    @staticmethod
    def _override_parts(o):
        status = int(o.get("status", 200))
        headers = dict(o.get("headers") or {})
        content_type = o.get("content_type")
        if "size" in o:
            body = FakeAccountService._padded_body(int(o["size"]))
            content_type = content_type or "application/json"
        elif "json" in o:
            body = json.dumps(o["json"]).encode("utf-8")
            content_type = content_type or "application/json"
        elif "text" in o:
            charset = "utf-8"
            if content_type and "charset=" in content_type.lower():
                charset = content_type.lower().split("charset=", 1)[1].split(";")[0].strip().strip('"')
            body = str(o["text"]).encode(charset, errors="replace")
            content_type = content_type or "text/plain; charset=utf-8"
        elif "body_base64" in o:
            import base64
            body = base64.b64decode(o["body_base64"])
        else:
            body = b""
        if content_type:
            headers["Content-Type"] = content_type
        return status, headers, body

    # ---- REST ------------------------------------------------------------------------------------

    async def rest(self, request):
        raw = request.get("raw_body", b"")
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            return json_response(400, {"message": "Request body is not UTF-8"})
        # Routes see the path as sent (still percent-encoded); their parameters are decoded one by one.
        raw_path = request.raw_path.split("?", 1)[0]
        call = Call(request.method, raw_path[len("/api"):] or "/", dict(request.query),
                    request.headers, text)
        status, value = self.api.handle(call)
        return json_response(status, value)

    # ---- live channel ----------------------------------------------------------------------------

    async def channel(self, request):
        if self.hub.refusing:
            return json_response(403, {"message": "Live channel refused"})
        token = request.query.get("token")
        device_id = request.query.get("deviceId")
        if not token:
            return json_response(401, {"message": "Missing channel token"})
        if not device_id:
            return json_response(400, {"message": "Missing deviceId"})
        entry = self.api.take_channel_token(token)
        if entry is None:
            return json_response(401, {"message": "Invalid or expired channel token"})
        if entry.get("device_id") and entry["device_id"] != device_id:
            return json_response(403, {"message": "Channel token was issued to another device"})
        if device_id in self.state.data["revoked_devices"]:
            return json_response(403, revoked().body())
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        ch = {"ws": ws, "user_id": entry["user_id"], "device_id": device_id, "transport": request.transport}
        self.hub.open.append(ch)
        self.hub.opened += 1
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    self.hub.received.append({"deviceId": device_id, "text": msg.data})
                    try:
                        parsed = json.loads(msg.data)
                    except ValueError:
                        continue
                    if isinstance(parsed, dict) and parsed.get("type") == "ping":
                        await ws.send_str(json.dumps({"type": "pong"}))
                elif msg.type == WSMsgType.BINARY:
                    self.hub.received.append({"deviceId": device_id, "binary_length": len(msg.data)})
        finally:
            if ch in self.hub.open:
                self.hub.open.remove(ch)
        return ws

    # ---- small web pages behind the one-time addresses -------------------------------------------

    async def web_page(self, request):
        target = request.match_info["target"]
        token = request.query.get("token")
        user = self.api.take_web_token(token, target) if token else None
        who = "signed in as %s" % user["email"] if user else "not signed in"
        html = "<!doctype html><title>Korvane %s</title><h1>Korvane: %s</h1><p>%s</p>" % (
            target, target, who)
        return web.Response(status=200, text=html, content_type="text/html", charset="utf-8")

    # ---- control interface -----------------------------------------------------------------------

    @staticmethod
    async def _json_body(request):
        raw = await request.read()
        if not raw.strip():
            return {}
        return json.loads(raw)

    async def control(self, request):
        try:
            return await self._control(request)
        except (ValueError, TypeError, KeyError, AttributeError) as e:
            return json_response(400, {"message": str(e) or type(e).__name__})

    async def _control(self, request):
        what = request.match_info["what"]
        m = request.method
        if what == "reset" and m == "POST":
            self.overrides = Overrides()
            self.requests.clear()
            self.hub.received.clear()
            self.hub.opened = 0
            self.api.violations.clear()
            self.hub.refusing = False
            await self.hub.drop_all()
            self.state.reset()
            return json_response(200, {"ok": True})
        if what == "override" and m == "POST":
            return json_response(200, {"id": self.overrides.add(await self._json_body(request))})
        if what.startswith("override/") and m == "DELETE":
            if self.overrides.remove(what[len("override/"):]):
                return json_response(200, {"ok": True})
            return json_response(404, {"message": "No such override"})
        if what == "requests" and m == "GET":
            return json_response(200, self.requests)
        if what == "in-flight" and m == "GET":
            return json_response(200, {"count": self.in_flight})
        if what == "requests" and m == "DELETE":
            self.requests.clear()
            return json_response(200, {"ok": True})
        if what == "push" and m == "POST":
            body = await self._json_body(request)
            if "large" in body:
                return json_response(200, {"delivered": self.hub.send_large(self._push_targets(body),
                                                                             body["large"])})
            if "binary_base64" in body:
                delivered = await self.hub.send_binary(self._push_targets(body),
                                                       base64.b64decode(body["binary_base64"]))
                return json_response(200, {"delivered": delivered})
            if "event" not in body:
                raise ValueError("push needs an \"event\"")
            delivered = await self.hub.send(self._push_targets(body), body["event"])
            return json_response(200, {"delivered": delivered})
        if what == "channel" and m == "POST":
            action = (await self._json_body(request)).get("action")
            if action == "drop":
                await self.hub.drop_all()
            elif action == "refuse":
                self.hub.refusing = True
            elif action == "accept":
                self.hub.refusing = False
            else:
                raise ValueError("action must be drop, refuse or accept")
            return json_response(200, {"ok": True})
        if what == "channel" and m == "GET":
            return json_response(200, {
                "open": [{"user_id": c["user_id"], "deviceId": c["device_id"]} for c in self.hub.open],
                "opened": self.hub.opened, "refusing": self.hub.refusing, "received": self.hub.received})
        if what == "seed" and m == "POST":
            self.state.seed(await self._json_body(request))
            self.state.save()
            return json_response(200, self.state.snapshot())
        if what == "state" and m == "GET":
            return json_response(200, self.state.snapshot())
        if what == "violations" and m == "GET":
            return json_response(200, self.api.violations)
        handler = self.api.control_handlers.get((m, what))
        if handler:
            status, answer = handler(await self._json_body(request))
            return json_response(status, answer)
        return json_response(404, {"message": "Unknown control call"})

    def _push_targets(self, body):
        """The open channels a push goes to: every one, or those of one account ("user": id or e-mail) and/or
        one device ("deviceId")."""
        targets = list(self.hub.open)
        if body.get("user") is not None:
            user = self.state._resolve_user(body["user"])
            if user is None:
                raise ValueError("push names an unknown user")
            targets = [c for c in targets if c["user_id"] == user["id"]]
        if body.get("deviceId") is not None:
            targets = [c for c in targets if c["device_id"] == body["deviceId"]]
        return targets

    # ---- application -----------------------------------------------------------------------------

    def app(self):
        app = web.Application(middlewares=[self.middleware], client_max_size=16 * 1024 * 1024)
        app.router.add_route("*", "/__control/{what:.+}", self.control)
        app.router.add_route("GET", "/ws", self.channel)
        # The address the client derives when "/auth/providers" fails: ws(s)://<api host>/
        app.router.add_route("GET", "/", self.channel)
        app.router.add_route("GET", "/web/{target}", self.web_page)
        app.router.add_route("*", "/api{tail:(/.*)?}", self.rest)
        app.on_shutdown.append(self._on_shutdown)
        return app

    async def _on_shutdown(self, app):
        for task in list(self.stalls):
            task.cancel()
        await self.hub.drop_all()


async def serve(args):
    state = State(args.state)
    state.load_or_reset()
    service = FakeAccountService(state, args.host, args.strict)

    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen(128)
    service.port = sock.getsockname()[1]

    runner = web.AppRunner(service.app(), access_log=None, handle_signals=False)
    await runner.setup()
    site = web.SockSite(runner, sock, shutdown_timeout=1.0)
    await site.start()

    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % service.port)
        os.replace(tmp, args.ready_file)
    print("READY %d" % service.port, flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    state.save()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="Fake Korvane account service")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", help="keep accounts and records in this JSON file across restarts")
    parser.add_argument("--ready-file", help="write the listening port into this file")
    parser.add_argument("--strict", action="store_true",
                        help="a key or snippet body must send its secret fields as null (an empty text is refused)")
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()

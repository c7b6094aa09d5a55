#!/usr/bin/python3
"""Fake assistant model providers for tests and the local try-out: Gemini, an OpenAI-compatible service and an
Ollama server, each under its own prefix of one loopback port.

    python3 tests/fakes/ai_providers.py [--host 127.0.0.1] [--port 0] [--ready-file FILE]

    Gemini  base http://127.0.0.1:<port>/gemini   POST /v1beta/models/<model>:generateContent, GET /v1beta/models
    OpenAI  base http://127.0.0.1:<port>/openai   POST /v1/chat/completions, GET /v1/models
    Ollama  base http://127.0.0.1:<port>/ollama   POST /api/generate, GET /api/tags

Prints "READY <port>" once it listens. Control interface under /__control/. See tests/fakes/README.md.
"""

import argparse
import asyncio
import base64
import json
import logging
import os
import signal
import socket
import sys
import time
from urllib.parse import unquote

try:
    from aiohttp import web
except ImportError:
    # A python3 earlier on PATH (version manager, virtual environment) may lack Debian's aiohttp.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath(
            "/usr/bin/python3") and not os.environ.get("KORVANE_FAKE_REEXEC"):
        os.environ["KORVANE_FAKE_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.stderr.write("No module named 'aiohttp': python3-aiohttp missing: run scripts/install-deps.sh\n")
    sys.exit(3)

sys.dont_write_bytecode = True

ROUTES = ("gemini.generate", "gemini.models", "openai.chat", "openai.models", "ollama.generate", "ollama.tags")
GEMINI_GENERATE_PREFIX = "/gemini/v1beta/models/"
GEMINI_GENERATE_SUFFIX = ":generateContent"


def fresh_config():
    return {
        # The keys each provider accepts; none: any non-empty key (Ollama: a key is optional).
        "keys": {"gemini": None, "openai": None, "ollama": None},
        "gemini_models": [
            {"name": "models/gemini-flash-latest", "supportedGenerationMethods": ["generateContent"]},
            {"name": "models/gemini-2.5-pro", "supportedGenerationMethods": ["generateContent", "countTokens"]},
            {"name": "models/text-embedding-004", "supportedGenerationMethods": ["embedContent"]},
        ],
        "openai_models": [{"id": "gpt-4o-mini", "object": "model"}, {"id": "o3-mini", "object": "model"},
                          {"id": "text-embedding-3-small", "object": "model"}],
        "ollama_models": [{"name": "llama3.2"}, {"name": "qwen2.5-coder"}],
    }


def json_response(status, value):
    return web.Response(status=status, body=json.dumps(value).encode("utf-8"), content_type="application/json",
                        charset="utf-8")


def route_of(method, path):
    if method == "POST" and path.startswith(GEMINI_GENERATE_PREFIX) and path.endswith(GEMINI_GENERATE_SUFFIX):
        return "gemini.generate"
    table = {("GET", "/gemini/v1beta/models"): "gemini.models", ("POST", "/openai/v1/chat/completions"): "openai.chat",
             ("GET", "/openai/v1/models"): "openai.models", ("POST", "/ollama/api/generate"): "ollama.generate",
             ("GET", "/ollama/api/tags"): "ollama.tags"}
    return table.get((method, path))


class Providers:
    def __init__(self):
        self.reset()

    def reset(self):
        self.config = fresh_config()
        self.scenarios = {}  # route -> [scenario, ...], the newest first
        self.requests = []
        # How each streamed or stalled answer ended: {"route", "kind", "sent", "ended_ms"}; "ended_ms" is the
        # fake's monotonic clock in milliseconds when it saw the client close the connection.
        self.endings = []

    # ---- the providers' own behaviour ---------------------------------------------------------------------

    def _bearer(self, request):
        value = request.headers.get("Authorization", "")
        return value[len("Bearer "):] if value.startswith("Bearer ") else None

    def _key_refused(self, provider, given):
        wanted = self.config["keys"].get(provider)
        if wanted is None:
            return not given
        return given != wanted

    def answer(self, route, request, body_text):
        try:
            body = json.loads(body_text) if body_text else None
        except ValueError:
            body = None
        if route == "gemini.generate":
            if self._key_refused("gemini", request.headers.get("x-goog-api-key")):
                return json_response(403, {"error": {"code": 403, "message": "API key not valid",
                                                     "status": "PERMISSION_DENIED"}})
            model = unquote(request.raw_path.split("?", 1)[0][len(GEMINI_GENERATE_PREFIX):-len(GEMINI_GENERATE_SUFFIX)])
            known = [m.get("name", "")[len("models/"):] for m in self.config["gemini_models"] if isinstance(m, dict)]
            if model not in known:
                return json_response(404, {"error": {"code": 404, "message": "models/%s is not found" % model,
                                                     "status": "NOT_FOUND"}})
            try:
                text = body["contents"][0]["parts"][0]["text"]
            except (TypeError, KeyError, IndexError):
                return json_response(400, {"error": {"code": 400, "message": "Invalid JSON payload"}})
            return json_response(200, {"candidates": [{"content": {"parts": [{"text": "gemini: " + text}],
                                                                   "role": "model"}, "finishReason": "STOP"}]})
        if route == "gemini.models":
            if self._key_refused("gemini", request.headers.get("x-goog-api-key")):
                return json_response(403, {"error": {"code": 403, "message": "API key not valid"}})
            return json_response(200, {"models": self.config["gemini_models"]})
        if route == "openai.chat":
            if self._key_refused("openai", self._bearer(request)):
                return json_response(401, {"error": {"message": "Incorrect API key provided"}})
            if not isinstance(body, dict) or not isinstance(body.get("messages"), list) or not body["messages"]:
                return json_response(400, {"error": {"message": "messages is required"}})
            last = body["messages"][-1].get("content", "")
            return json_response(200, {"object": "chat.completion", "model": body.get("model"),
                                       "choices": [{"index": 0, "message": {"role": "assistant",
                                                                            "content": "openai: " + last},
                                                    "finish_reason": "stop"}]})
        if route == "openai.models":
            if self._key_refused("openai", self._bearer(request)):
                return json_response(401, {"error": {"message": "Incorrect API key provided"}})
            return json_response(200, {"object": "list", "data": self.config["openai_models"]})
        if route == "ollama.generate":
            wanted = self.config["keys"].get("ollama")
            if wanted is not None and self._bearer(request) != wanted:
                return json_response(401, {"error": "unauthorized"})
            if not isinstance(body, dict) or not isinstance(body.get("prompt"), str):
                return json_response(400, {"error": "prompt is required"})
            return json_response(200, {"model": body.get("model"), "response": "ollama: " + body["prompt"],
                                       "done": True})
        if route == "ollama.tags":
            return json_response(200, {"models": self.config["ollama_models"]})
        return json_response(404, {"error": "not found"})

    # ---- scenarios -------------------------------------------------------------------------------------------

    def add_scenario(self, spec):
        if not isinstance(spec, dict) or spec.get("route") not in ROUTES:
            raise ValueError("a scenario needs \"route\", one of " + ", ".join(ROUTES))
        if sum(k in spec for k in ("json", "text", "body_base64", "size", "stream", "stall_after")) > 1:
            raise ValueError("give one of \"json\", \"text\", \"body_base64\", \"size\", \"stream\", "
                             "\"stall_after\"")
        if "stall_after" in spec and (not isinstance(spec["stall_after"], int) or spec["stall_after"] < 0):
            raise ValueError("\"stall_after\" must be a non-negative integer")
        if "size" in spec and (not isinstance(spec["size"], int) or spec["size"] < len(b'{"pad":""}')):
            raise ValueError("\"size\" must be an integer of at least %d" % len(b'{"pad":""}'))
        times = spec.get("times")
        if times is not None and (not isinstance(times, int) or times < 1):
            raise ValueError("\"times\" must be a positive integer")
        self.scenarios.setdefault(spec["route"], []).insert(0, dict(spec))

    def take_scenario(self, route):
        items = self.scenarios.get(route) or []
        if not items:
            return None
        spec = items[0]
        if spec.get("times") is not None:
            spec["times"] -= 1
            if spec["times"] <= 0:
                items.pop(0)
        return spec

    @staticmethod
    def scenario_response(spec):
        status = spec.get("status", 200)
        content_type = spec.get("content_type")
        if "json" in spec:
            return web.Response(status=status, body=json.dumps(spec["json"]).encode("utf-8"),
                                content_type=content_type or "application/json")
        if "size" in spec:
            # A JSON object of exactly that many bytes: {"pad":"xxx..."}.
            body = b'{"pad":"' + b"x" * (spec["size"] - len(b'{"pad":""}')) + b'"}'
            return web.Response(status=status, body=body, content_type=content_type or "application/json")
        if "body_base64" in spec:
            return web.Response(status=status, body=base64.b64decode(spec["body_base64"]),
                                content_type=content_type or "application/octet-stream")
        return web.Response(status=status, body=spec.get("text", "").encode("utf-8"),
                            content_type=content_type or "text/plain")

    # ---- HTTP ------------------------------------------------------------------------------------------------

    async def handle(self, request):
        if request.path.startswith("/__control/"):
            return await self.control(request)
        raw = await request.read() if request.can_read_body else b""
        body_text = raw.decode("utf-8", errors="replace")
        route = route_of(request.method, request.path)
        headers = {}
        for k, v in request.headers.items():
            headers[k] = headers[k] + ", " + v if k in headers else v
        raw_path, _, raw_query = request.raw_path.partition("?")
        self.requests.append({"route": route, "method": request.method, "path": request.path, "raw_path": raw_path,
                              "raw_query": raw_query, "query": dict(request.query), "headers": headers,
                              "body": body_text})
        if route is None:
            return json_response(404, {"error": "not found"})
        spec = self.take_scenario(route)
        if spec is None:
            return self.answer(route, request, body_text)
        if spec.get("delay_ms"):
            await asyncio.sleep(float(spec["delay_ms"]) / 1000.0)
        if spec.get("drop"):
            # The connection ends without an answer.
            request.transport.abort()
            raise asyncio.CancelledError()
        if spec.get("stream") or "stall_after" in spec:
            return await self.endless_response(route, request, spec)
        if not any(k in spec for k in ("status", "json", "text", "body_base64", "size")):
            return self.answer(route, request, body_text)  # a pure delay
        return self.scenario_response(spec)

    async def endless_response(self, route, request, spec):
        """An answer that never ends: "stream" sends a JSON object's text in chunks as fast as the client takes
        them, without a length; "stall_after" sends that many bytes of it and then nothing more. Either way the
        fake holds the connection until the client closes it, and logs when it saw that."""
        response = web.StreamResponse(status=spec.get("status", 200))
        response.content_type = spec.get("content_type") or "application/json"
        response.enable_chunked_encoding()
        kind = "stream" if spec.get("stream") else "stall"
        sent = 0
        try:
            await response.prepare(request)
            if kind == "stream":
                chunk = b"x" * 65536
                await response.write(b'{"pad":"')
                sent = 8
                while True:
                    await response.write(chunk)
                    sent += len(chunk)
            else:
                head = (b'{"response":"' + b"x" * spec["stall_after"])[:spec["stall_after"]]
                if head:
                    await response.write(head)
                sent = len(head)
                while request.transport is not None and not request.transport.is_closing():
                    await asyncio.sleep(0.01)
        except (ConnectionResetError, ConnectionError, asyncio.CancelledError):
            pass
        finally:
            self.endings.append({"route": route, "kind": kind, "sent": sent,
                                 "ended_ms": int(time.monotonic() * 1000)})
        raise asyncio.CancelledError()

    async def control(self, request):
        try:
            body = await request.json() if request.can_read_body else None
        except ValueError:
            return json_response(400, {"message": "body is not JSON"})
        name, method = request.path[len("/__control/"):], request.method
        try:
            if name == "reset" and method == "POST":
                self.reset()
                return json_response(200, {})
            if name == "scenario" and method == "POST":
                self.add_scenario(body)
                return json_response(200, {})
            if name == "scenario" and method == "DELETE":
                self.scenarios = {}
                return json_response(200, {})
            if name == "config" and method == "POST":
                if not isinstance(body, dict) or any(k not in self.config for k in body):
                    raise ValueError("config keys: " + ", ".join(self.config))
                self.config.update(body)
                return json_response(200, self.config)
            if name == "requests" and method == "GET":
                return json_response(200, self.requests)
            if name == "requests" and method == "DELETE":
                self.requests = []
                return json_response(200, {})
            if name == "endings" and method == "GET":
                return json_response(200, {"now_ms": int(time.monotonic() * 1000), "endings": self.endings})
        except ValueError as e:
            return json_response(400, {"message": str(e)})
        return json_response(404, {"message": "unknown control call"})


async def serve(args):
    providers = Providers()
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", providers.handle)

    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen(128)
    port = sock.getsockname()[1]

    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    site = web.SockSite(runner, sock, shutdown_timeout=1.0)
    await site.start()

    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.ready_file)
    print("READY %d" % port, flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="Fake assistant model providers (Gemini, OpenAI, Ollama)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ready-file", help="write the listening port into this file")
    args = parser.parse_args()
    # A dropped connection is a scenario, not a fault of the fake.
    logging.getLogger("aiohttp.server").setLevel(logging.CRITICAL)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()

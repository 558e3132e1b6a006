#!/usr/bin/env python3
"""A small Cosmos DB REST peer for tests, on 127.0.0.1.

It checks every signed request's master-key authorization the way the published scheme
defines it, and answers a wrong or missing signature with 401. It keeps databases,
containers and documents in memory, and records every request it receives (method, path,
headers in order, body); GET /__log returns the record as JSON.

    cosmos_signing_peer.py --key BASE64KEY [--port N] [--not-cosmos] [--seed FILE]

--seed names a JSON file {"db": {"container": [documents]}} loaded before serving.
It prints the port it listens on, then serves until killed. With --not-cosmos it answers
everything with 200 "hello" and none of the x-ms-* headers, like some other web server.

Extra routes for tests:
  GET /status/NNN           answers status NNN without asking for a signature
  POST /dbs with id "bad"   answers 400 with a JSON error
  query on container "nonjson"  answers 200 with a body that is not JSON
"""
import argparse
import base64
import hashlib
import hmac
import json
import threading
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

API_VERSION = "2018-12-31"


def expected_token(key_b64, verb, resource_type, resource_link, date):
    key = base64.b64decode(key_b64)
    text = f"{verb.lower()}\n{resource_type.lower()}\n{resource_link}\n{date.lower()}\n\n"
    sig = base64.b64encode(hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()).decode()
    return f"type=master&ver=1.0&sig={sig}"


def resource_of(path):
    """(resource type, resource link) of a request path, as the scheme names them."""
    parts = [p for p in path.strip("/").split("/") if p]
    if len(parts) % 2 == 1:  # a feed: the type is the last segment, the link its parent
        return parts[-1], "/".join(parts[:-1])
    return parts[-2], "/".join(parts)


class State:
    def __init__(self, key, not_cosmos):
        self.key = key
        self.not_cosmos = not_cosmos
        self.lock = threading.Lock()
        self.log = []
        self.dbs = {}  # id -> {container id -> {doc id -> doc}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cosmos-peer"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def answer(self, status, body, content_type="application/json", cosmos=True):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(data)))
        if cosmos and not self.state.not_cosmos:
            self.send_header("x-ms-activity-id", str(uuid.uuid4()))
            self.send_header("x-ms-request-charge", "1")
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        n = int(self.headers.get("content-length") or 0)
        return self.rfile.read(n) if n else b""

    def handle_any(self, method):
        body = self.read_body()
        path = urllib.parse.urlsplit(self.path).path
        if path == "/__log":
            with self.state.lock:
                return self.answer(200, self.state.log, cosmos=False)
        with self.state.lock:
            self.state.log.append({
                "method": method,
                "path": path,
                "headers": [[k.lower(), v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
        if self.state.not_cosmos:
            return self.answer(200, b"hello", "text/plain")
        if path.startswith("/status/"):
            return self.answer(int(path.split("/")[2]), {"status": path})
        if not self.signature_ok(method, path):
            return self.answer(401, {
                "code": "Unauthorized",
                "message": "The input authorization token can't serve the request.",
            })
        if self.headers.get("x-ms-version") != API_VERSION:
            return self.answer(400, {"code": "BadRequest", "message": "unsupported x-ms-version"})
        self.route(method, path, body)

    def signature_ok(self, method, path):
        auth = self.headers.get("authorization")
        date = self.headers.get("x-ms-date")
        if not auth or not date or path in ("", "/"):
            return False
        # The value travels percent-encoded as a whole.
        if any(c in auth for c in "=&+/"):
            return False
        resource_type, link = resource_of(path)
        want = expected_token(self.state.key, method, resource_type, link, date)
        return hmac.compare_digest(urllib.parse.unquote(auth), want)

    def route(self, method, path, body):
        parts = [p for p in path.strip("/").split("/") if p]
        dbs = self.state.dbs
        with self.state.lock:
            if method == "GET" and parts == ["dbs"]:
                items = [{"id": d} for d in dbs]
                return self.answer(200, {"Databases": items, "_count": len(items)})
            if method == "GET" and len(parts) == 3 and parts[0] == "dbs" and parts[2] == "colls":
                if parts[1] not in dbs:
                    return self.answer(404, {"code": "NotFound", "message": "database"})
                items = [{"id": c} for c in dbs[parts[1]]]
                return self.answer(200, {"DocumentCollections": items, "_count": len(items)})
            if method != "POST":
                return self.answer(400, {"code": "BadRequest", "message": "no route"})
            doc = json.loads(body or b"null")
            if parts == ["dbs"]:
                if doc.get("id") == "bad":
                    return self.answer(400, {"code": "BadRequest", "message": "bad id"})
                if doc["id"] in dbs:
                    return self.answer(409, {"code": "Conflict", "message": "exists"})
                dbs[doc["id"]] = {}
                return self.answer(201, doc)
            if len(parts) == 3 and parts[2] == "colls":
                if parts[1] not in dbs:
                    return self.answer(404, {"code": "NotFound", "message": "database"})
                if doc["id"] in dbs[parts[1]]:
                    return self.answer(409, {"code": "Conflict", "message": "exists"})
                dbs[parts[1]][doc["id"]] = {}
                return self.answer(201, doc)
            if len(parts) == 5 and parts[2] == "colls" and parts[4] == "docs":
                db, coll = parts[1], parts[3]
                if self.headers.get("x-ms-documentdb-isquery") == "true":
                    if coll == "nonjson":
                        return self.answer(200, b"this is not json", "text/plain")
                    if db not in dbs or coll not in dbs[db]:
                        return self.answer(404, {"code": "NotFound", "message": "container"})
                    limit = int(self.headers.get("x-ms-max-item-count") or 1000)
                    docs = list(dbs[db][coll].values())[:limit]
                    return self.answer(200, {"Documents": docs, "_count": len(docs)})
                if db not in dbs or coll not in dbs[db]:
                    return self.answer(404, {"code": "NotFound", "message": "container"})
                store = dbs[db][coll]
                upsert = self.headers.get("x-ms-documentdb-is-upsert") == "true"
                if doc["id"] in store and not upsert:
                    return self.answer(409, {"code": "Conflict", "message": "exists"})
                existed = doc["id"] in store
                store[doc["id"]] = doc
                return self.answer(200 if existed else 201, doc)
            return self.answer(400, {"code": "BadRequest", "message": "no route"})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--key", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--not-cosmos", action="store_true")
    p.add_argument("--seed")
    a = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    server.state = State(a.key, a.not_cosmos)
    if a.seed:
        with open(a.seed, encoding="utf-8") as f:
            for db, colls in json.load(f).items():
                server.state.dbs[db] = {c: {d["id"]: d for d in docs} for c, docs in colls.items()}
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

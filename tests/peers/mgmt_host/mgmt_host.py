#!/usr/bin/python3
"""A stand-in for the local Functions host's workflow management API, for tests.

Serves the management API under /runtime/webhooks/workflow/api/management from a
scenario (JSON), fires runs that appear and finish over time, and takes changes
through a control endpoint under /__control__/. See README.md beside this file.

Usage: mgmt_host.py [--port N] [--host ADDR] [--scenario FILE]
Prints "port N" on standard output once it listens, then serves until killed.
"""
import argparse
import copy
import datetime
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BASE = "/runtime/webhooks/workflow/api/management"


def iso(ts):
    dt = datetime.datetime.fromtimestamp(ts, tz=datetime.timezone.utc)
    return dt.strftime("%Y-%m-%dT%H:%M:%S.") + "%07dZ" % (dt.microsecond * 10)


class Clock:
    """Real time, or a manual clock that only moves through /__control__/advance."""

    def __init__(self, manual=False):
        self.manual = manual
        self.offset = 0.0
        self.start = time.time()

    def now(self):
        if self.manual:
            return self.start + self.offset
        return time.time() + self.offset

    def advance(self, ms):
        self.offset += ms / 1000.0


class State:
    def __init__(self, scenario):
        self.lock = threading.Lock()
        self.requests = []
        self.load(scenario)

    def load(self, scenario):
        self.scenario = scenario
        self.clock = Clock(scenario.get("clock") == "manual")
        self.routes = list(scenario.get("routes", []))
        self.workflows = list(scenario.get("workflows", []))
        # Static runs, newest first, as the scenario gives them.
        self.static_runs = copy.deepcopy(scenario.get("runs", {}))
        self.static_actions = copy.deepcopy(scenario.get("actions", {}))
        self.action_docs = copy.deepcopy(scenario.get("action_docs", {}))
        self.repetitions = copy.deepcopy(scenario.get("repetitions", {}))
        self.links = copy.deepcopy(scenario.get("links", {}))
        self.templates = copy.deepcopy(scenario.get("templates", {}))
        self.fired = {}  # workflow -> list of fired runs, newest first
        self.counter = 0

    def workflow(self, name):
        for wf in self.workflows:
            if wf.get("name") == name:
                return wf
        return None

    # --- fired runs -------------------------------------------------------------------
    def fire(self, name, trigger, body):
        tpl = self.templates.get(name, {})
        self.counter += 1
        run_name = "08584%015d" % self.counter
        run = {
            "name": run_name,
            "trigger": trigger,
            "body": body,
            "start": self.clock.now() + tpl.get("delay_ms", 0) / 1000.0,
            "duration": tpl.get("duration_ms", 1000) / 1000.0,
            "status": tpl.get("status", "Succeeded"),
            "actions": copy.deepcopy(tpl.get("actions", [])),
        }
        self.fired.setdefault(name, []).insert(0, run)
        return run_name

    def run_item(self, wf, run):
        now = self.clock.now()
        props = {"startTime": iso(run["start"]), "status": "Running", "trigger": {"name": run["trigger"]}}
        if now >= run["start"] + run["duration"]:
            props["status"] = run["status"]
            props["endTime"] = iso(run["start"] + run["duration"])
        return {
            "id": "/workflows/%s/runs/%s" % (wf, run["name"]),
            "name": run["name"],
            "type": "Microsoft.Logic/workflows/runs",
            "properties": props,
        }

    def visible_fired(self, wf):
        now = self.clock.now()
        return [r for r in self.fired.get(wf, []) if now >= r["start"]]

    def find_fired(self, wf, run_name):
        for r in self.fired.get(wf, []):
            if r["name"] == run_name:
                return r
        return None

    def fired_action(self, wf, run, act, port):
        now = self.clock.now()
        start = run["start"] + act.get("after_ms", 0) / 1000.0
        if now < start:
            return None
        end = start + act.get("duration_ms", 100) / 1000.0
        props = {"startTime": iso(start), "status": "Running", "type": act.get("type", "Compose")}
        if now >= end:
            props["status"] = act.get("status", "Succeeded")
            props["endTime"] = iso(end)
            props["code"] = act.get("code", "OK" if props["status"] == "Succeeded" else "BadRequest")
            if "error" in act:
                props["error"] = act["error"]
        base = "http://127.0.0.1:%d/links/%s/%s/%s" % (port, q(wf), q(run["name"]), q(act["name"]))
        if "inputs" in act:
            props["inputsLink"] = {"uri": base + "/inputs", "contentSize": 1}
        if "outputs" in act and now >= end:
            props["outputsLink"] = {"uri": base + "/outputs", "contentSize": 1}
        return {
            "id": "/workflows/%s/runs/%s/actions/%s" % (wf, run["name"], act["name"]),
            "name": act["name"],
            "type": "Microsoft.Logic/workflows/runs/actions",
            "properties": props,
        }


def q(s):
    return urllib.parse.quote(s, safe="")


def schema_problem(raw, schema):
    """What is wrong with a request body against a trigger's schema (its types and its
    required properties, at every level), or None when it passes."""
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return "Invalid type. Expected %s but got String." % schema.get("type", "Object").capitalize()

    kinds = {"object": dict, "array": list, "string": str, "boolean": bool}

    def check(v, sch, where):
        t = sch.get("type")
        if t in kinds and not isinstance(v, kinds[t]):
            return "Invalid type at '%s'." % (where or "body")
        if t in ("integer", "number") and (isinstance(v, bool) or not isinstance(v, (int, float))):
            return "Invalid type at '%s'." % (where or "body")
        if isinstance(sch.get("enum"), list) and v not in sch["enum"]:
            return "Value at '%s' is not defined in enum." % (where or "body")
        if isinstance(v, dict):
            missing = [r for r in sch.get("required") or [] if r not in v]
            if missing:
                return "Required properties are missing from object: %s." % ", ".join(missing)
            for name, sub in (sch.get("properties") or {}).items():
                if name in v and isinstance(sub, dict):
                    p = check(v[name], sub, (where + "." if where else "") + name)
                    if p:
                        return p
        if isinstance(v, list) and isinstance(sch.get("items"), dict):
            for n, item in enumerate(v):
                p = check(item, sch["items"], "%s[%d]" % (where, n))
                if p:
                    return p
        return None

    return check(value, schema, "")


def not_found(name):
    return 404, {"error": {"code": "WorkflowNotFound", "message": "The workflow '%s' could not be found." % name}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set at start

    def log_message(self, fmt, *args):
        pass

    # --- plumbing ---------------------------------------------------------------------
    def reply(self, status, body=None, content_type="application/json; charset=utf-8", headers=None, raw=None):
        origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        if raw is not None:
            data = raw if isinstance(raw, bytes) else raw.replace("{origin}", origin).encode("utf-8")
        elif body is None:
            data = b""
        else:
            data = json.dumps(body, ensure_ascii=False).replace("{origin}", origin).encode("utf-8")
        self.send_response(status)
        if data or raw is not None:
            self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def flood(self, size):
        """A workflow list of at least `size` bytes: healthy workflows with a padding
        member, written in pieces outside the lock (a host with a runaway list)."""
        pad = "x" * 900
        def element(i):
            return json.dumps({"name": "flood-%08d" % i, "kind": "Stateful",
                               "triggers": {"manual": {"type": "Request", "kind": "Http"}},
                               "health": {"state": "Healthy"}, "padding": pad}).encode("utf-8")
        each = len(element(0))
        count = max(1, -(-size // (each + 1)))
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(2 + count * each + (count - 1)))
        self.end_headers()
        self.wfile.write(b"[")
        piece = []
        for i in range(count):
            piece.append(element(i))
            if len(piece) == 1000 or i == count - 1:
                self.wfile.write((b"," if i >= len(piece) else b"") + b",".join(piece))
                piece = []
        self.wfile.write(b"]")

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def handle_any(self, method):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        st = self.state
        # A slow route waits outside the lock, so other requests are answered meanwhile.
        with st.lock:
            route = None if url.path.startswith("/__control__/") else self.matching_route(method, url)
            delay = route.get("delay_ms", 0) if route else 0
        if delay:
            time.sleep(delay / 1000.0)
        if route and "flood_bytes" in route:
            with st.lock:
                st.requests.append({"method": method, "path": self.path,
                                    "content_type": self.headers.get("Content-Type"), "body": ""})
            try:
                self.flood(route["flood_bytes"])
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        with st.lock:
            if not url.path.startswith("/__control__/"):
                st.requests.append({
                    "method": method,
                    "path": self.path,
                    "content_type": self.headers.get("Content-Type"),
                    "body": body.decode("utf-8", "replace"),
                })
            try:
                self.dispatch(method, url, body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # --- routing ----------------------------------------------------------------------
    def dispatch(self, method, url, body):
        st = self.state
        if url.path.startswith("/__control__/"):
            return self.control(method, url.path[len("/__control__/"):], body)
        if self.scripted(method, url):
            return
        if url.path.startswith("/links/"):
            return self.link(url.path[len("/links/"):])
        if url.path.startswith("/api/"):
            return self.callback(method, url, body)
        if not url.path.startswith(BASE):
            return self.reply(404, {"error": {"code": "NotFound", "message": "no such path"}})
        parts = [urllib.parse.unquote(p) for p in url.path[len(BASE):].split("/")[1:]]
        query = urllib.parse.parse_qs(url.query)
        if parts == ["workflows"] and method == "GET":
            return self.reply(200, st.workflows)
        if len(parts) < 2 or parts[0] != "workflows":
            return self.reply(404, {"error": {"code": "NotFound", "message": "no such path"}})
        wf_name = parts[1]
        wf = st.workflow(wf_name)
        rest = parts[2:]
        if wf is None:
            return self.reply(*not_found(wf_name))
        if not rest and method == "GET":
            return self.reply(200, wf)
        if rest[:1] == ["triggers"] and len(rest) == 3 and method == "POST":
            return self.trigger(wf_name, wf, rest[1], rest[2], body)
        if rest[:1] == ["runs"]:
            return self.runs(wf_name, rest[1:], query)
        return self.reply(404, {"error": {"code": "NotFound", "message": "no such path"}})

    def matching_route(self, method, url):
        """The first scripted route that would answer the request now."""
        rel = url.path[len(BASE):] if url.path.startswith(BASE) else url.path
        rel_q = rel + ("?" + url.query if url.query else "")
        for route in self.state.routes:
            if route.get("method", "GET") != method:
                continue
            path = route["path"]
            if path != (rel_q if "?" in path else rel):
                continue
            if "times" in route and route["times"] <= 0:
                continue
            return route
        return None

    def scripted(self, method, url):
        """Routes of the scenario, matched before everything else."""
        route = self.matching_route(method, url)
        if route is not None:
            if "times" in route:
                route["times"] -= 1
            ct = route.get("content_type", "application/json; charset=utf-8")
            if "body_json" in route:
                self.reply(route.get("status", 200), route["body_json"], ct, route.get("headers"))
            else:
                self.reply(route.get("status", 200), None, ct, route.get("headers"), raw=route.get("body", ""))
            return True
        return False

    def trigger(self, wf_name, wf, trigger, op, body):
        st = self.state
        if trigger not in (wf.get("triggers") or {}):
            return self.reply(404)
        if op == "listCallbackUrl":
            port = self.server.server_address[1]
            uri = "http://127.0.0.1:%d/api/%s/triggers/%s/invoke?api-version=2022-05-01&sig=test" % (
                port, q(wf_name), q(trigger))
            return self.reply(200, {"value": uri, "method": "POST"})
        if op == "run":
            st.fire(wf_name, trigger, body.decode("utf-8", "replace"))
            return self.reply(202)
        return self.reply(404)

    def callback(self, method, url, body):
        st = self.state
        parts = [urllib.parse.unquote(p) for p in url.path.split("/")[2:]]
        if method != "POST" or len(parts) != 4 or parts[1] != "triggers" or parts[3] != "invoke":
            return self.reply(404)
        wf = st.workflow(parts[0])
        if wf is None or parts[2] not in (wf.get("triggers") or {}):
            return self.reply(*not_found(parts[0]))
        trigger = wf["triggers"][parts[2]] or {}
        schema = (trigger.get("inputs") or {}).get("schema")
        if isinstance(schema, dict) and schema:
            problem = schema_problem(body, schema)
            if problem:
                return self.reply(400, {"error": {
                    "code": "TriggerInputSchemaMismatch",
                    "message": "The input body for trigger '%s' of type '%s' did not match its schema definition. "
                               "Error details: '%s'." % (parts[2], trigger.get("type", "Request"), problem)}})
        run_name = st.fire(parts[0], parts[2], body.decode("utf-8", "replace"))
        return self.reply(202, headers={"x-ms-workflow-run-id": run_name})

    def runs(self, wf, rest, query):
        st = self.state
        port = self.server.server_address[1]
        if not rest:
            items = [st.run_item(wf, r) for r in st.visible_fired(wf)] + st.static_runs.get(wf, [])
            if "$top" in query:
                items = items[: int(query["$top"][0])]
            return self.reply(200, {"value": items})
        run_name = rest[0]
        fired = st.find_fired(wf, run_name)
        key = "%s/%s" % (wf, run_name)
        if len(rest) == 1:
            if fired:
                return self.reply(200, st.run_item(wf, fired))
            for r in st.static_runs.get(wf, []):
                if isinstance(r, dict) and r.get("name") == run_name:
                    return self.reply(200, r)
            return self.reply(404, {"error": {"code": "WorkflowRunNotFound", "message": "run not found"}})
        if rest[1] != "actions":
            return self.reply(404)
        if len(rest) == 2:
            if fired:
                acts = [st.fired_action(wf, fired, a, port) for a in fired["actions"]]
                return self.reply(200, {"value": [a for a in acts if a]})
            return self.reply(200, {"value": st.static_actions.get(key, [])})
        action = rest[2]
        akey = "%s/%s" % (key, action)
        if len(rest) == 3:
            if akey in st.action_docs:
                return self.reply(200, st.action_docs[akey])
            if fired:
                for a in fired["actions"]:
                    if a["name"] == action:
                        doc = st.fired_action(wf, fired, a, port)
                        if doc:
                            return self.reply(200, doc)
            for a in st.static_actions.get(key, []):
                if isinstance(a, dict) and a.get("name") == action:
                    return self.reply(200, a)
            return self.reply(404, {"error": {"code": "WorkflowRunActionNotFound", "message": "action not found"}})
        if rest[3] == "repetitions":
            if len(rest) == 4:
                return self.reply(200, {"value": st.repetitions.get(akey, [])})
            if len(rest) == 6 and rest[5] == "actions":
                return self.reply(200, {"value": st.static_actions.get("%s/%s" % (akey, rest[4]), [])})
            if len(rest) == 5:
                # One action inside a loop, as it ran in one repetition.
                rkey = "%s/%s" % (akey, rest[4])
                if rkey in st.action_docs:
                    return self.reply(200, st.action_docs[rkey])
                return self.reply(404, {"error": {"code": "WorkflowRunActionRepetitionNotFound",
                                                  "message": "repetition not found"}})
        if rest[3] == "scopedRepetitions" and len(rest) == 4:
            return self.reply(200, {"value": st.repetitions.get(akey + "#scoped", [])})
        return self.reply(404)

    def link(self, rest):
        st = self.state
        if rest in st.links:
            link = st.links[rest]
            ct = link.get("content_type", "application/json; charset=utf-8")
            if "body_json" in link:
                return self.reply(link.get("status", 200), link["body_json"], ct)
            return self.reply(link.get("status", 200), None, ct, raw=link.get("body", ""))
        parts = [urllib.parse.unquote(p) for p in rest.split("/")]
        if len(parts) == 4:
            run = st.find_fired(parts[0], parts[1])
            for a in (run or {}).get("actions", []):
                if a["name"] == parts[2] and parts[3] in ("inputs", "outputs") and parts[3] in a:
                    return self.reply(200, a[parts[3]])
        return self.reply(404, raw="link not found", content_type="text/plain")

    # --- control ----------------------------------------------------------------------
    def control(self, method, what, body):
        st = self.state
        data = json.loads(body) if body.strip() else None
        if what == "scenario" and method == "POST":
            st.load(data or {})
            return self.reply(200, {"ok": True})
        if what == "scenario" and method == "GET":
            return self.reply(200, st.scenario)
        if what == "routes" and method == "POST":
            st.routes[:0] = data if isinstance(data, list) else [data]
            return self.reply(200, {"ok": True})
        if what == "workflows" and method == "POST":
            st.workflows = data
            return self.reply(200, {"ok": True})
        if what == "advance" and method == "POST":
            st.clock.advance((data or {}).get("ms", 0))
            return self.reply(200, {"ok": True})
        if what == "requests" and method == "GET":
            return self.reply(200, st.requests)
        if what == "requests" and method == "DELETE":
            st.requests.clear()
            return self.reply(200, {"ok": True})
        if what.startswith("fire/") and method == "POST":
            wf = urllib.parse.unquote(what[len("fire/"):])
            trig = next(iter((st.workflow(wf) or {}).get("triggers") or {"manual": {}}))
            return self.reply(200, {"run": st.fire(wf, trig, (data or {}).get("body", ""))})
        return self.reply(404, {"error": "unknown control " + what})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--scenario")
    args = ap.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    Handler.state = State(scenario)
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

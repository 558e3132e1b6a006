#!/usr/bin/env python3
"""A stand-in for the docker command line.

Every call is appended to $FAKE_DOCKER_DIR/calls.jsonl as {"args": [...], "password": the
MSSQL_SA_PASSWORD of its environment or null}. The answer comes from
$FAKE_DOCKER_DIR/fixture.json, keyed by the first argument:
  {"rm": {"exit": 0, "stderr": ""},
   "run": {"exit": 0, "stdout": "id", "stderr": "", "serve": {<tds_responder script>}},
   "exec": {"paths": {"/some/path": {"exit": 0}}}}
An answer with "paths" is chosen by the call's last argument (the path an `exec … test -x`
asks about); a path it does not list exits 1.
With "serve", a `run` starts tds_responder.py on the host port of its "-p" mapping and
writes the responder's pid to $FAKE_DOCKER_DIR/server.pid, as a container would keep
serving after docker returns. Unknown commands exit 0 silently.
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.realpath(__file__))
folder = os.environ["FAKE_DOCKER_DIR"]
args = sys.argv[1:]
with open(os.path.join(folder, "calls.jsonl"), "a", encoding="utf-8") as f:
    f.write(json.dumps({"args": args, "password": os.environ.get("MSSQL_SA_PASSWORD")}) + "\n")
try:
    with open(os.path.join(folder, "fixture.json"), encoding="utf-8") as f:
        fixture = json.load(f)
except FileNotFoundError:
    fixture = {}
answer = fixture.get(args[0] if args else "", {})
if "paths" in answer:
    answer = answer["paths"].get(args[-1] if args else "", {"exit": 1})
if args and args[0] == "run" and "serve" in answer and answer.get("exit", 0) == 0:
    port = args[args.index("-p") + 1].split(":")[1]
    script = os.path.join(folder, "serve.json")
    with open(script, "w", encoding="utf-8") as f:
        json.dump(answer["serve"], f)
    server = subprocess.Popen([sys.executable, os.path.join(here, "tds_responder.py"), "--script", script,
                               "--log", os.path.join(folder, "serve.jsonl"), "--port", port],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                              start_new_session=True)
    server.stdout.readline()  # listening
    with open(os.path.join(folder, "server.pid"), "w") as f:
        f.write(str(server.pid))
sys.stdout.write(answer.get("stdout", ""))
sys.stderr.write(answer.get("stderr", ""))
sys.exit(answer.get("exit", 0))

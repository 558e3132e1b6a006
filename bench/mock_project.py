# The load benches' mock project: 20 GET calls through one URL setting, each with a ParseJson
# schema, and the equivalent Mockoon environment (the same paths and JSON answers).
# Usage: python3 bench/mock_project.py <folder>  (writes <folder>/project and <folder>/mockoon.json)
import json, os, sys, uuid
work = sys.argv[1]
proj = os.path.join(work, "project")
os.makedirs(os.path.join(proj, "flow"))
json.dump({"Values": {"Api": "https://api.example.com/v1"}}, open(os.path.join(proj, "local.settings.json"), "w"))
schema = {"type": "object", "properties": {"id": {"type": "string", "format": "uuid"}, "count": {"type": "integer"},
          "items": {"type": "array", "items": {"type": "object", "properties": {"name": {"type": "string"}, "ok": {"type": "boolean"}}}},
          "at": {"type": "string", "format": "date-time"}}}
example = {"id": "00000000-0000-0000-0000-000000000000", "count": 0, "items": [{"name": "", "ok": False}],
           "at": "1970-01-01T00:00:00Z"}
actions, routes = {}, []
for i in range(20):
    actions[f"Call_{i}"] = {"type": "Http", "inputs": {"uri": "@{appsetting('Api')}" + f"/orders{i}/" + "{id}/lines", "method": "GET"}}
    actions[f"Parse_{i}"] = {"type": "ParseJson", "inputs": {"content": f"@body('Call_{i}')", "schema": schema}}
    routes.append({"uuid": str(uuid.uuid4()), "type": "http", "documentation": "", "method": "get",
                   "endpoint": f"__mock__/Api/orders{i}/:id/lines",
                   "responses": [{"uuid": str(uuid.uuid4()), "body": json.dumps(example, separators=(",", ":")),
                                  "latency": 0, "statusCode": 200, "label": "", "headers": [{"key": "Content-Type", "value": "application/json"}],
                                  "bodyType": "INLINE", "filePath": "", "databucketID": "", "sendFileAsBody": False, "rules": [],
                                  "rulesOperator": "OR", "disableTemplating": True, "fallbackTo404": False, "default": True,
                                  "crudKey": "id", "callbacks": []}],
                   "responseMode": None, "streamingMode": None, "streamingInterval": 0})
json.dump({"definition": {"actions": actions}}, open(os.path.join(proj, "flow", "workflow.json"), "w"))
env = {"uuid": str(uuid.uuid4()), "lastMigration": 33, "name": "bench", "endpointPrefix": "", "latency": 0, "port": 0,
       "hostname": "127.0.0.1", "folders": [], "routes": routes,
       "rootChildren": [{"type": "route", "uuid": r["uuid"]} for r in routes], "proxyMode": False, "proxyHost": "",
       "proxyRemovePrefix": False, "tlsOptions": {"enabled": False, "type": "CERT", "pfxPath": "", "certPath": "",
       "keyPath": "", "caPath": "", "passphrase": ""}, "cors": False, "headers": [], "proxyReqHeaders": [],
       "proxyResHeaders": [], "data": [], "callbacks": []}
json.dump(env, open(os.path.join(work, "mockoon.json"), "w"))

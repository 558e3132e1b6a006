#!/usr/bin/env python3
"""A small scripted SQL Server stand-in speaking plain TDS 7.x on 127.0.0.1.

It answers pre-login (announcing no encryption), LOGIN7 (LOGINACK, ENVCHANGE, DONE, or
an ERROR when the password is wrong) and SQL batches, whose answers come from a JSON
script:

  {
    "password": "expected sa password (optional)",
    "rules": [
      {"match": "python regex searched in the batch text",
       "database": "only on connections to this database (optional)",
       "max": 1,                  # the rule answers at most this often (optional)
       "reply": [
         {"rows": {"columns": [{"name": "n", "type": "int"}], "rows": [[1], [null]]}},
         {"error": {"number": 2714, "message": "...", "severity": 16, "state": 6}},
         {"count": 3}
       ]}
    ]
  }

A batch no rule matches gets a plain DONE. Every login and batch is appended to the log
file as one JSON line. Prints "PORT <n>" on standard output once it listens.
Usage: tds_responder.py --script FILE --log FILE [--port N]
"""
import argparse
import datetime
import decimal
import json
import re
import socket
import struct
import sys
import threading
import uuid

COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])  # Latin1_General_CI_AS
PACKET_BODY = 4096 - 8

lock = threading.Lock()


def b_varchar(s):
    u = s.encode("utf-16-le")
    return bytes([len(u) // 2]) + u


def us_varchar(s):
    u = s.encode("utf-16-le")
    return struct.pack("<H", len(u) // 2) + u


def token(kind, body):
    return bytes([kind]) + struct.pack("<H", len(body)) + body


def message_token(kind, number, state, severity, text, line=1):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar("corvane-test") + b_varchar("")
    body += struct.pack("<i", line)
    return token(kind, body)


def done(status=0, count=0, curcmd=0xC1):
    return b"\xfd" + struct.pack("<HHQ", status, curcmd, count)


DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x1, 0x2, 0x10, 0x20

EPOCH_1900 = datetime.datetime(1900, 1, 1)
EPOCH_0001 = datetime.date(1, 1, 1)


def parse_dt(text):
    frac = 0
    digits = 0
    if "." in text:
        text, f = text.split(".")
        digits = len(f)
        frac = int(f)
    return datetime.datetime.fromisoformat(text), frac, digits


def time_units(dt, frac, digits):
    secs = dt.hour * 3600 + dt.minute * 60 + dt.second
    return secs * 10**7 + frac * 10 ** (7 - digits)


def decimal_length(precision):
    # A sign byte and 4, 8, 12 or 16 bytes of magnitude, by precision.
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def type_info(col):
    t = col["type"]
    if t in ("int", "bigint", "smallint", "tinyint"):
        return bytes([0x26, {"int": 4, "bigint": 8, "smallint": 2, "tinyint": 1}[t]])
    if t == "bit":
        return bytes([0x68, 1])
    if t in ("float", "real"):
        return bytes([0x6D, 8 if t == "float" else 4])
    if t in ("money", "smallmoney"):
        return bytes([0x6E, 8 if t == "money" else 4])
    if t in ("datetime", "smalldatetime"):
        return bytes([0x6F, 8 if t == "datetime" else 4])
    if t == "datetime2":
        return bytes([0x2A, 7])
    if t == "datetimeoffset":
        return bytes([0x2B, 7])
    if t == "date":
        return bytes([0x28])
    if t in ("decimal", "numeric"):
        # DECIMALNTYPE / NUMERICNTYPE: the longest value length for the precision, then
        # the precision and the scale (MS-TDS 2.2.5.5.1.6).
        p = col.get("precision", 10)
        return bytes([0x6A if t == "decimal" else 0x6C, decimal_length(p), p, col.get("scale", 2)])
    if t == "uniqueidentifier":
        return bytes([0x24, 16])
    if t == "nvarchar":
        return bytes([0xE7]) + struct.pack("<H", 8000) + COLLATION
    if t == "varchar":
        return bytes([0xA7]) + struct.pack("<H", 8000) + COLLATION
    if t == "varbinary":
        return bytes([0xA5]) + struct.pack("<H", 8000)
    raise ValueError("unknown column type " + t)


def value_bytes(col, v):
    t = col["type"]
    if t in ("nvarchar", "varchar", "varbinary"):
        if v is None:
            return b"\xff\xff"
        if t == "nvarchar":
            data = v.encode("utf-16-le")
        elif t == "varchar":
            data = v.encode("cp1252")
        else:
            data = bytes.fromhex(v)
        return struct.pack("<H", len(data)) + data
    if v is None:
        return b"\x00"
    if t == "int":
        data = struct.pack("<i", v)
    elif t == "bigint":
        data = struct.pack("<q", v)
    elif t == "smallint":
        data = struct.pack("<h", v)
    elif t == "tinyint":
        data = struct.pack("<B", v)
    elif t == "bit":
        data = bytes([1 if v else 0])
    elif t == "float":
        data = struct.pack("<d", v)
    elif t == "real":
        data = struct.pack("<f", v)
    elif t == "money":
        n = int(round(decimal.Decimal(str(v)) * 10000))
        data = struct.pack("<iI", n >> 32, n & 0xFFFFFFFF)
    elif t == "smallmoney":
        data = struct.pack("<i", int(round(decimal.Decimal(str(v)) * 10000)))
    elif t == "datetime":
        dt, frac, digits = parse_dt(v)
        days = (dt.date() - EPOCH_1900.date()).days
        ms = (dt.hour * 3600 + dt.minute * 60 + dt.second) * 1000 + (frac * 1000 // 10**digits if digits else 0)
        data = struct.pack("<iI", days, ms * 300 // 1000)
    elif t == "smalldatetime":
        dt, _, _ = parse_dt(v)
        data = struct.pack("<HH", (dt.date() - EPOCH_1900.date()).days, dt.hour * 60 + dt.minute)
    elif t in ("datetime2", "datetimeoffset"):
        dt, frac, digits = parse_dt(v)
        units = time_units(dt, frac, digits)
        days = (dt.date() - EPOCH_0001).days
        data = units.to_bytes(5, "little") + days.to_bytes(3, "little")
        if t == "datetimeoffset":
            data += struct.pack("<h", 0)
    elif t == "date":
        days = (datetime.date.fromisoformat(v) - EPOCH_0001).days
        data = days.to_bytes(3, "little")
    elif t in ("decimal", "numeric"):
        with decimal.localcontext() as ctx:
            ctx.prec = 80  # 38 digits must not round at the default 28
            n = int(decimal.Decimal(v).scaleb(col.get("scale", 2)))
        size = decimal_length(col.get("precision", 10)) - 1
        data = bytes([1 if n >= 0 else 0]) + abs(n).to_bytes(size, "little")
    elif t == "uniqueidentifier":
        data = uuid.UUID(v).bytes_le
    else:
        raise ValueError(t)
    return bytes([len(data)]) + data


def result_set(rows):
    cols = rows["columns"]
    out = b"\x81" + struct.pack("<H", len(cols))
    for c in cols:
        out += struct.pack("<IH", 0, 0x0001) + type_info(c) + b_varchar(c.get("name", ""))
    for r in rows["rows"]:
        out += b"\xd1" + b"".join(value_bytes(c, v) for c, v in zip(cols, r))
    return out, len(rows["rows"])


class Connection:
    def __init__(self, sock, conn_id, script, log):
        self.sock = sock
        self.id = conn_id
        self.script = script
        self.log = log
        self.database = "master"
        self.packet_id = 1

    def read_message(self):
        kind, body = None, b""
        while True:
            head = self.recv_exact(8)
            if head is None:
                return None, None
            kind = head[0]
            length = struct.unpack(">H", head[2:4])[0]
            body += self.recv_exact(length - 8) or b""
            if head[1] & 0x01:
                return kind, body

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def send(self, kind, body):
        chunks = [body[i:i + PACKET_BODY] for i in range(0, len(body), PACKET_BODY)] or [b""]
        for i, chunk in enumerate(chunks):
            status = 0x01 if i == len(chunks) - 1 else 0x00
            head = struct.pack(">BBHHBB", kind, status, len(chunk) + 8, 0, self.packet_id % 256, 0)
            self.packet_id += 1
            self.sock.sendall(head + chunk)

    def write_log(self, entry):
        entry["conn"] = self.id
        with lock:
            with open(self.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def prelogin(self, body):
        encryption = None
        pos = 0
        while pos < len(body) and body[pos] != 0xFF:
            opt, off, ln = struct.unpack(">BHH", body[pos:pos + 5])
            if opt == 1 and ln >= 1:
                encryption = body[off]
            pos += 5
        self.client_encryption = encryption
        opts = [(0, bytes([15, 0, 0x07, 0xD0, 0, 0])), (1, b"\x02"), (2, b"\x00"), (4, b"\x00")]
        header_len = len(opts) * 5 + 1
        head, data = b"", b""
        for opt, value in opts:
            head += struct.pack(">BHH", opt, header_len + len(data), len(value))
            data += value
        self.send(0x04, head + b"\xff" + data)

    def login(self, body):
        tds_version = struct.unpack("<I", body[4:8])[0]

        def field(index):
            off, ln = struct.unpack("<HH", body[36 + index * 4:40 + index * 4])
            return body[off:off + ln * 2]

        user = field(1).decode("utf-16-le")
        raw = bytearray(field(2))
        for i, b in enumerate(raw):
            b ^= 0xA5
            raw[i] = ((b << 4) & 0xF0) | (b >> 4)
        password = raw.decode("utf-16-le")
        database = field(8).decode("utf-16-le") or "master"
        expected = self.script.get("password")
        ok = expected is None or expected == password
        self.write_log({"login": user, "database": database, "password_ok": ok,
                        "encryption": self.client_encryption, "tds_version": hex(tds_version)})
        if not ok:
            self.send(0x04, message_token(0xAA, 18456, 1, 14, f"Login failed for user '{user}'.")
                      + done(DONE_ERROR, curcmd=0))
            return False
        self.database = database
        env = token(0xE3, b"\x01" + b_varchar(database) + b_varchar("master"))
        env += message_token(0xAB, 5701, 2, 0, f"Changed database context to '{database}'.")
        env += token(0xE3, b"\x07" + bytes([5]) + COLLATION + b"\x00")
        env += token(0xE3, b"\x02" + b_varchar("us_english") + b_varchar(""))
        ack = b"\x01" + struct.pack(">I", tds_version) + b_varchar("Microsoft SQL Server") + bytes([15, 0, 0x07, 0xD0])
        env += token(0xAD, ack)
        env += token(0xE3, b"\x04" + b_varchar("4096") + b_varchar("4096"))
        self.send(0x04, env + done(0, curcmd=0))
        return True

    def batch(self, body):
        if len(body) >= 4:
            total = struct.unpack("<I", body[0:4])[0]
            if 4 <= total <= len(body) and total < 64:
                body = body[total:]
        sql = body.decode("utf-16-le", errors="replace")
        self.write_log({"database": self.database, "sql": sql})
        reply = []
        for rule in self.script.get("rules", []):
            if "database" in rule and rule["database"] != self.database:
                continue
            if rule.get("max") is not None and rule.get("_used", 0) >= rule["max"]:
                continue
            if re.search(rule["match"], sql, re.S):
                with lock:
                    rule["_used"] = rule.get("_used", 0) + 1
                reply = rule.get("reply", [])
                break
        out = b""
        for i, item in enumerate(reply):
            more = DONE_MORE if i < len(reply) - 1 else 0
            if "rows" in item:
                data, n = result_set(item["rows"])
                out += data + done(more | DONE_COUNT, n)
            elif "error" in item:
                e = item["error"]
                out += message_token(0xAA, e["number"], e.get("state", 1), e.get("severity", 16), e["message"])
                out += done(more | DONE_ERROR)
            elif "count" in item:
                out += done(more | DONE_COUNT, item["count"], curcmd=0xC3)
        if not reply:
            out = done(0)
        self.send(0x04, out)

    def run(self):
        try:
            while True:
                kind, body = self.read_message()
                if kind is None:
                    return
                if kind == 0x12:
                    self.prelogin(body)
                elif kind == 0x10:
                    if not self.login(body):
                        return
                elif kind == 0x01:
                    self.batch(body)
                elif kind == 0x06:
                    self.send(0x04, done(DONE_ATTN))
        except (ConnectionError, OSError):
            pass
        finally:
            self.sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(16)
    print("PORT", srv.getsockname()[1], flush=True)
    conn_id = 0
    while True:
        sock, _ = srv.accept()
        conn_id += 1
        threading.Thread(target=Connection(sock, conn_id, script, args.log).run, daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)

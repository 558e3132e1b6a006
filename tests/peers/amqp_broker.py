#!/usr/bin/python3
"""A small AMQP 1.0 queue broker for the tests, on 127.0.0.1.

Queues are addressed by plain name, as on the Service Bus emulator. Only the queues
given with --queues exist; a link to any other address is refused the way the emulator
refuses it (an attach without terminus, then a detach with amqp:not-found). Sends to a
queue named in --reject are settled as rejected.

Messages are kept as the raw bytes the sender transferred and handed on unchanged, so
a receiver sees exactly the sections that were sent. A released message goes back to
its place in the queue with its delivery count unchanged; a modified one (delivery
failed) goes back with the count raised, carried in a header section.

--record FILE appends one JSON line per accepted message: the queue, the names of its
sections in order, the properties fields that are set, and the data sections' bytes.

--port N listens on that port (as the emulator does on 5672) instead of a free one.
The first line on standard output is the port the broker listens on.
"""
import argparse
import json
import os
import sys
from collections import deque

from proton import Condition, Data, Delivery, Endpoint, Terminus
from proton.handlers import MessagingHandler
from proton.reactor import Container

SECTIONS = {
    0x70: "header", 0x71: "delivery-annotations", 0x72: "message-annotations",
    0x73: "properties", 0x74: "application-properties", 0x75: "data",
    0x76: "amqp-sequence", 0x77: "amqp-value", 0x78: "footer",
}
PROPERTY_FIELDS = [
    "message-id", "user-id", "to", "subject", "reply-to", "correlation-id", "content-type",
    "content-encoding", "absolute-expiry-time", "creation-time", "group-id", "group-sequence",
    "reply-to-group-id",
]


def split_sections(raw):
    """[(code, bytes of the section, decoded Data)] of an encoded message."""
    out = []
    pos = 0
    while pos < len(raw):
        d = Data()
        used = d.decode(raw[pos:])
        code = None
        if raw[pos] == 0x00 and raw[pos + 1] == 0x53:
            code = raw[pos + 2]
        out.append((code, raw[pos:pos + used], d))
        pos += used
    return out


def describe(raw):
    names, props, data = [], {}, []
    for code, chunk, d in split_sections(raw):
        names.append(SECTIONS.get(code, "unknown"))
        d.rewind()
        d.next()
        d.enter()
        d.next()  # the descriptor
        d.next()  # the value
        if code == 0x73:
            d.enter()
            i = 0
            while d.next() is not None:
                v = d.get_object()
                if v is not None and i < len(PROPERTY_FIELDS):
                    props[PROPERTY_FIELDS[i]] = str(v)
                i += 1
            d.exit()
        elif code == 0x75:
            data.append(bytes(d.get_binary()).decode("utf-8", "replace"))
    return {"sections": names, "properties": props, "data": data}


def with_delivery_count(raw, count):
    """The message with its header's delivery-count set to `count`."""
    rest = [chunk for code, chunk, _ in split_sections(raw) if code != 0x70]
    d = Data()
    d.put_described()
    d.enter()
    d.put_ulong(0x70)
    d.put_list()
    d.enter()
    for _ in range(4):  # durable, priority, ttl, first-acquirer
        d.put_null()
    d.put_uint(count)
    d.exit()
    d.exit()
    return d.encode() + b"".join(rest)


class WatchParent:
    """Ends the broker when the test that started it is gone."""
    def __init__(self):
        self.parent = os.getppid()

    def on_timer_task(self, event):
        if os.getppid() != self.parent:
            os._exit(0)
        event.container.schedule(0.5, self)


class Detach:
    def __init__(self, link):
        self.link = link

    def on_timer_task(self, event):
        self.link.close()


class Broker(MessagingHandler):
    def __init__(self, queues, reject, record, port=0):
        super().__init__(prefetch=0, auto_accept=False, auto_settle=False)
        self.port = port
        self.queues = {q: deque() for q in queues}
        self.reject = set(reject)
        self.record = record
        self.consumers = {}  # queue -> [sender links]
        self.outstanding = {}  # sender link -> deliveries without an outcome, in order
        self.tag = 0
        self.seq = 0

    def on_start(self, event):
        self.container = event.container
        event.container.schedule(0.5, WatchParent())
        self.acceptor = event.container.listen(f"127.0.0.1:{self.port}")
        port = self.acceptor._selectable.getsockname()[1]
        print(port, flush=True)

    def on_connection_opening(self, event):
        event.connection.container = "amqp-test-broker"

    def refuse(self, link, address):
        link.condition = Condition(
            "amqp:not-found",
            "The messaging entity '%s' could not be found." % address)
        link.open()
        # The detach follows the empty attach in its own turn of the event loop.
        self.container.schedule(0, Detach(link))

    def on_link_opening(self, event):
        link = event.link
        if link.is_sender:
            address = link.remote_source.address
            if address not in self.queues:
                return self.refuse(link, address)
            link.source.address = address
            link.target.copy(link.remote_target)
            self.consumers.setdefault(address, []).append(link)
        else:
            address = link.remote_target.address
            if address not in self.queues:
                return self.refuse(link, address)
            link.target.address = address
            link.source.copy(link.remote_source)
            link.flow(100)
        link.open()

    def on_link_closing(self, event):
        self.forget(event.link)

    def on_disconnected(self, event):
        for links in self.consumers.values():
            for link in list(links):
                if link.connection == event.connection:
                    self.forget(link)

    def forget(self, link):
        if not link.is_sender:
            return
        address = link.source.address
        if link in self.consumers.get(address, []):
            self.consumers[address].remove(link)
        # Deliveries without an outcome go back to the queue's head, in their order.
        for dlv in self.outstanding.pop(link, []):
            self.requeue(address, dlv.broker_item)

    def on_message(self, event):
        pass  # handled in on_delivery through raw bytes

    def on_delivery(self, event):
        dlv = event.delivery
        link = dlv.link
        if link.is_sender:
            return self.on_outcome(dlv)
        if dlv.partial:
            return
        raw = link.recv(dlv.pending)
        link.advance()
        queue = link.target.address
        if queue in self.reject:
            dlv.local.condition = Condition("amqp:precondition-failed", "this queue rejects every message")
            dlv.update(Delivery.REJECTED)
            dlv.settle()
        else:
            self.seq += 1
            self.queues[queue].append({"raw": raw, "count": 0, "seq": self.seq})
            if self.record:
                entry = describe(raw)
                entry["queue"] = queue
                with open(self.record, "a") as f:
                    f.write(json.dumps(entry) + "\n")
            dlv.update(Delivery.ACCEPTED)
            dlv.settle()
            self.dispatch(queue)
        link.flow(1)

    def on_outcome(self, dlv):
        if not dlv.remote_state and not dlv.settled:
            return
        item = dlv.broker_item
        queue = dlv.link.source.address
        pending = self.outstanding.get(dlv.link, [])
        if dlv in pending:
            pending.remove(dlv)
        state = dlv.remote_state
        if state == Delivery.ACCEPTED or state == Delivery.REJECTED:
            pass
        elif state == Delivery.MODIFIED:
            item["count"] += 1
            self.requeue(queue, item)
        else:  # released, or settled without an outcome
            self.requeue(queue, item)
        dlv.settle()
        self.dispatch(queue)

    def requeue(self, queue, item):
        """Puts a message back in its place: the queue keeps the order of arrival."""
        q = self.queues[queue]
        i = 0
        while i < len(q) and q[i]["seq"] < item["seq"]:
            i += 1
        q.insert(i, item)

    def on_sendable(self, event):
        self.dispatch(event.link.source.address)

    def dispatch(self, queue):
        for link in self.consumers.get(queue, []):
            while link.credit > 0 and self.queues[queue] and link.state & Endpoint.LOCAL_ACTIVE:
                item = self.queues[queue].popleft()
                self.tag += 1
                dlv = link.delivery(str(self.tag))
                dlv.broker_item = item
                self.outstanding.setdefault(link, []).append(dlv)
                raw = item["raw"] if item["count"] == 0 else with_delivery_count(item["raw"], item["count"])
                link.send(raw)
                link.advance()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--queues", default="")
    ap.add_argument("--reject", default="")
    ap.add_argument("--record", default="")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    queues = [q for q in a.queues.split(",") if q]
    reject = [q for q in a.reject.split(",") if q]
    Container(Broker(queues + reject, reject, a.record, a.port)).run()


if __name__ == "__main__":
    sys.exit(main())

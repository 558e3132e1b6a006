#!/usr/bin/python3
"""Gives the messages of one queue of tests/peers/amqp_broker.py the delivery counts a
consumer that keeps failing would leave behind.

--counts 0,1,5 takes the queue's first three messages in order and settles each as
modified (delivery failed) until the broker hands it out with that count; the messages
are then handed back by detaching the link, so they stay in the queue, in their order, with those counts. Exits 0 when done.
"""
import argparse
import sys

from proton import Delivery
from proton.handlers import MessagingHandler
from proton.reactor import Container


class Redeliver(MessagingHandler):
    def __init__(self, url, queue, counts):
        super().__init__(prefetch=0, auto_accept=False, auto_settle=False)
        self.url, self.queue, self.counts = url, queue, counts
        self.held = 0

    def on_start(self, event):
        self.conn = event.container.connect(self.url, allowed_mechs="ANONYMOUS")
        self.receiver = event.container.create_receiver(self.conn, self.queue)
        self.receiver.flow(1)

    def on_message(self, event):
        # Held messages come first in the queue, so this one is number `held`.
        want = self.counts[self.held]
        if (event.message.delivery_count or 0) < want:
            event.delivery.update(Delivery.MODIFIED)
            event.delivery.settle()
            self.receiver.flow(1)
            return
        self.held += 1  # left unsettled: detaching hands it back with its count unchanged
        if self.held == len(self.counts):
            self.receiver.close()
        else:
            self.receiver.flow(1)

    def on_link_closed(self, event):
        event.connection.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--queue", required=True)
    ap.add_argument("--counts", required=True)
    a = ap.parse_args()
    counts = [int(c) for c in a.counts.split(",") if c]
    Container(Redeliver("amqp://127.0.0.1:%d" % a.port, a.queue, counts)).run()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env node
// An AMQP 1.0 queue broker for the tests, built on rhea (an AMQP library of its own,
// unrelated to the Proton library the queue client uses), on 127.0.0.1.
//
// Queues are addressed by plain name. Only the queues given with --queues exist; a link
// to any other address is closed with amqp:not-found. The login is SASL PLAIN with the
// user and password given with --user and --password (nothing else is offered).
//
// Messages are stored as rhea decoded them and sent on again, so what a receiver gets has
// passed through rhea's own encoder. A released message goes back to its place in the
// queue; a modified one goes back with its header's delivery count raised.
//
// The first line on standard output is the port the broker listens on. The broker ends
// when its parent (the test) is gone.
import rhea from "rhea";

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const queues = new Map(option("--queues", "").split(",").filter(Boolean).map((q) => [q, []]));
const user = option("--user", "");
const password = option("--password", "");
const consumers = new Map(); // queue -> [sender links]
let seq = 0;

const container = rhea.create_container({ id: "rhea-test-broker" });
container.sasl_server_mechanisms.enable_plain((u, p) => u === user && p === password);

function notFound(link, address) {
  link.close({ condition: "amqp:not-found", description: `The messaging entity '${address}' could not be found.` });
}

// Back in its place: the queue keeps the order of arrival.
function requeue(queue, item) {
  const q = queues.get(queue);
  let i = 0;
  while (i < q.length && q[i].seq < item.seq) i++;
  q.splice(i, 0, item);
}

function dispatch(queue) {
  for (const link of consumers.get(queue) ?? []) {
    const q = queues.get(queue);
    while (q.length && link.is_open() && link.sendable()) {
      const item = q.shift();
      const msg = { ...item.msg };
      if (item.count > 0) msg.delivery_count = item.count;
      const dlv = link.send(msg);
      dlv.broker_item = item;
      link.outstanding.add(dlv);
    }
  }
}

// Deliveries go out on a later turn of the event loop: rhea writes a link's attach only
// after the events of the frames it read, and a transfer must not come before it.
function later(queue) {
  setImmediate(() => dispatch(queue));
}

function forget(link) {
  const queue = link.broker_queue;
  const list = consumers.get(queue);
  if (!list) return;
  const i = list.indexOf(link);
  if (i >= 0) list.splice(i, 1);
  // Deliveries without an outcome go back to the queue.
  for (const dlv of link.outstanding) requeue(queue, dlv.broker_item);
  link.outstanding.clear();
}

container.on("sender_open", (ctx) => {
  const address = ctx.sender.remote.attach.source?.address;
  if (!queues.has(address)) return notFound(ctx.sender, address);
  // The attach answered with the terminus the peer asked for (it goes out after this event).
  ctx.sender.set_source({ address });
  ctx.sender.set_target(ctx.sender.remote.attach.target ?? {});
  ctx.sender.broker_queue = address;
  ctx.sender.outstanding = new Set();
  if (!consumers.has(address)) consumers.set(address, []);
  consumers.get(address).push(ctx.sender);
  later(address);
});

container.on("receiver_open", (ctx) => {
  const address = ctx.receiver.remote.attach.target?.address;
  if (!queues.has(address)) return notFound(ctx.receiver, address);
  ctx.receiver.set_target({ address });
  ctx.receiver.set_source(ctx.receiver.remote.attach.source ?? {});
  ctx.receiver.broker_queue = address;
});

container.on("sendable", (ctx) => later(ctx.sender.broker_queue));

container.on("message", (ctx) => {
  const queue = ctx.receiver.broker_queue;
  if (!queues.has(queue)) return;
  queues.get(queue).push({ msg: ctx.message, count: 0, seq: ++seq });
  later(queue);
});

function outcome(ctx, back, raise) {
  const link = ctx.sender;
  const item = ctx.delivery.broker_item;
  if (!link.outstanding?.delete(ctx.delivery)) return;
  if (back) {
    if (raise) item.count++;
    requeue(link.broker_queue, item);
  }
  later(link.broker_queue);
}
container.on("accepted", (ctx) => outcome(ctx, false, false));
container.on("rejected", (ctx) => outcome(ctx, false, false));
container.on("released", (ctx) => outcome(ctx, true, false));
container.on("modified", (ctx) => outcome(ctx, true, true));
container.on("sender_close", (ctx) => forget(ctx.sender));
container.on("disconnected", (ctx) => {
  for (const list of consumers.values())
    for (const link of [...list]) if (link.connection === ctx.connection) forget(link);
});
container.on("error", (e) => process.stderr.write(`rhea broker: ${e?.stack ?? e}\n`));

const server = container.listen({ host: "127.0.0.1", port: 0 });
server.on("listening", () => process.stdout.write(`${server.address().port}\n`));

const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();

// The page side of a Corvane window: keeps a WebSocket to the program, morphs the
// HTML it sends into #app, reports DOM events of elements with data-on-<type>
// attributes, and runs the page script the program asks for.
(function () {
  'use strict';

  const script = document.currentScript;
  const windowIndex = script ? script.getAttribute('data-window') : '0';
  const wsUrl = (() => {
    const u = new URL('ws/' + windowIndex, document.baseURI);
    u.protocol = u.protocol === 'https:' ? 'wss:' : 'ws:';
    return u.href;
  })();

  const app = document.getElementById('app');
  let ws = null;
  let retryDelay = 100;
  const outbox = [];
  let managedHead = [];
  let lastHead = null;

  function post(obj) {
    const text = JSON.stringify(obj);
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
    else if (outbox.length < 1000) outbox.push(text);
  }

  // ---- applying the program's HTML -------------------------------------------------

  function isTextField(el) {
    if (!el) return false;
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName !== 'INPUT') return false;
    const t = (el.type || 'text').toLowerCase();
    return ['text', 'search', 'url', 'tel', 'password', 'email', 'number'].includes(t);
  }

  const morphOptions = {
    onBeforeElUpdated(fromEl, toEl) {
      if (fromEl.isEqualNode(toEl)) return false;
      // The user is typing here: the page's value is newer than the program's.
      if (fromEl === document.activeElement && (isTextField(fromEl) || fromEl.tagName === 'SELECT')) {
        toEl.value = fromEl.value;
        if (fromEl.tagName === 'TEXTAREA') toEl.textContent = fromEl.value;
        if (fromEl.hasAttribute('value')) toEl.setAttribute('value', fromEl.getAttribute('value'));
        else toEl.removeAttribute('value');
      }
      return true;
    },
  };

  function saveFocus() {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const state = { el, id: el.id };
    if (isTextField(el)) {
      try {
        state.start = el.selectionStart;
        state.end = el.selectionEnd;
        state.dir = el.selectionDirection;
      } catch (e) { /* number inputs have no selection */ }
    }
    return state;
  }

  function restoreFocus(state) {
    if (!state) return;
    let el = state.el;
    if (!el.isConnected) el = state.id ? document.getElementById(state.id) : null;
    if (!el) return;
    if (document.activeElement !== el) el.focus({ preventScroll: true });
    if (state.start != null && isTextField(el)) {
      try {
        if (el.selectionStart !== state.start || el.selectionEnd !== state.end)
          el.setSelectionRange(state.start, state.end, state.dir || 'none');
      } catch (e) { /* ignore */ }
    }
  }

  function applyFull(msg) {
    const focus = saveFocus();
    const next = document.createElement('div');
    next.id = 'app';
    next.innerHTML = msg.html || '';
    morphdom(app, next, Object.assign({ childrenOnly: true }, morphOptions));
    if (typeof msg.head === 'string') applyHead(msg.head);
    if (typeof msg.title === 'string' && msg.title) document.title = msg.title;
    restoreFocus(focus);
  }

  function applyPatch(msg) {
    const focus = saveFocus();
    for (const p of msg.p || []) {
      const el = app.querySelector('[data-c="' + CSS.escape(String(p.c)) + '"]');
      if (!el) continue;
      morphdom(el, p.html, morphOptions);
    }
    restoreFocus(focus);
  }

  function applyHead(html) {
    if (html === lastHead) return;
    lastHead = html;
    for (const n of managedHead) n.remove();
    managedHead = [];
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    for (const node of Array.from(tpl.content.childNodes)) {
      let n = node;
      if (node.nodeName === 'SCRIPT') {
        // Parsed scripts do not run; a created one does.
        n = document.createElement('script');
        for (const a of node.attributes) n.setAttribute(a.name, a.value);
        n.textContent = node.textContent;
      }
      document.head.appendChild(n);
      managedHead.push(n);
    }
  }

  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function runEval(msg) {
    try {
      const v = await new AsyncFunction(String(msg.js))();
      let text;
      try {
        text = JSON.stringify({ t: 'reply', id: msg.id, ok: true, v: v === undefined ? null : v });
      } catch (e) {
        text = JSON.stringify({ t: 'reply', id: msg.id, ok: false, error: 'result is not JSON: ' + e });
      }
      if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
      else outbox.push(text);
    } catch (e) {
      post({ t: 'reply', id: msg.id, ok: false, error: String(e && e.message ? e.message : e) });
    }
  }

  function onMessage(ev) {
    let msg;
    try {
      msg = JSON.parse(ev.data);
    } catch (e) {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    switch (msg.t) {
      case 'full': applyFull(msg); break;
      case 'patch': applyPatch(msg); break;
      case 'head': applyHead(String(msg.html || '')); break;
      case 'title': if (typeof msg.v === 'string') document.title = msg.v; break;
      case 'eval': runEval(msg); break;
      case 'open': window.open(String(msg.url), '_blank'); break;
      default: break;
    }
    window.dispatchEvent(new CustomEvent('corvane:applied', { detail: msg.t }));
  }

  // ---- events ----------------------------------------------------------------------

  const bubbling = ['click', 'dblclick', 'contextmenu', 'input', 'change', 'keydown', 'keyup',
    'submit', 'mousedown', 'mouseup', 'mousemove', 'mouseover', 'mouseout', 'wheel',
    'dragstart', 'drag', 'dragend', 'dragenter', 'dragover', 'dragleave', 'drop'];
  const targetOnly = ['mouseenter', 'mouseleave', 'focus', 'blur', 'scroll'];
  const preventAlways = new Set(['submit', 'dragover', 'drop']);

  function dataOf(el) {
    const out = {};
    for (const a of el.attributes) {
      if (!a.name.startsWith('data-') || a.name === 'data-c' || a.name.startsWith('data-on-') ||
          a.name === 'data-prevent') continue;
      out[a.name.slice(5)] = a.value;
    }
    return out;
  }

  function serialize(ev, el) {
    const e = { type: ev.type, target_id: el.id || '', data: dataOf(el) };
    if ('value' in el && typeof el.value === 'string') e.value = el.value;
    if ('checked' in el && typeof el.checked === 'boolean') e.checked = el.checked;
    if ('key' in ev) { e.key = ev.key; e.code = ev.code; }
    if ('ctrlKey' in ev) {
      e.ctrl = ev.ctrlKey; e.shift = ev.shiftKey; e.alt = ev.altKey; e.meta = ev.metaKey;
    }
    if ('clientX' in ev) { e.x = ev.clientX; e.y = ev.clientY; e.button = ev.button; }
    if (ev.type === 'wheel') { e.dx = ev.deltaX; e.dy = ev.deltaY; }
    if (ev.type === 'scroll') { e.scroll_top = el.scrollTop; e.scroll_left = el.scrollLeft; }
    return e;
  }

  function handle(ev, el) {
    const attr = 'data-on-' + ev.type;
    const id = el.getAttribute(attr);
    if (!id) return;
    const prevent = preventAlways.has(ev.type) ||
      (el.getAttribute('data-prevent') || '').split(/\s+/).includes(ev.type);
    if (prevent) ev.preventDefault();
    // An event from before a reconnect may name handlers the program no longer has.
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    post({ t: 'ev', h: id, e: serialize(ev, el) });
  }

  for (const type of bubbling) {
    document.addEventListener(type, (ev) => {
      const start = ev.target instanceof Element ? ev.target : ev.target && ev.target.parentElement;
      if (!start) return;
      const el = start.closest('[data-on-' + type + ']');
      if (el) handle(ev, el);
    }, { capture: false, passive: type === 'wheel' ? false : undefined });
  }
  for (const type of targetOnly) {
    document.addEventListener(type, (ev) => {
      if (ev.target instanceof Element && ev.target.hasAttribute('data-on-' + type)) handle(ev, ev.target);
    }, true);
  }

  // ---- connection ------------------------------------------------------------------

  function connect() {
    const sock = new WebSocket(wsUrl);
    ws = sock;
    sock.onopen = () => {
      retryDelay = 100;
      sock.send(JSON.stringify({ t: 'hello' }));
      while (outbox.length && sock.readyState === WebSocket.OPEN) sock.send(outbox.shift());
    };
    sock.onmessage = onMessage;
    sock.onclose = () => {
      if (ws !== sock) return;
      ws = null;
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 2000);
    };
  }

  window.corvane = {
    send(value) { post({ t: 'send', v: value === undefined ? null : value }); },
    get connected() { return !!ws && ws.readyState === WebSocket.OPEN; },
  };

  connect();
})();

// The page side of a Corvane window: keeps a WebSocket to the program, applies the
// changes it sends to #app, reports DOM events of elements with data-on-<type>
// attributes, runs the page script the program asks for, and shows the program's
// folder and file choosers and hands on its downloads when it has no desktop dialog.
(function () {
  'use strict';

  const script = document.currentScript;
  const windowIndex = script ? script.getAttribute('data-window') : '0';
  // Scripts the program sends run as script elements carrying this nonce: the page's
  // Content-Security-Policy allows no other inline script and no eval.
  const nonce = script ? script.nonce || script.getAttribute('nonce') || '' : '';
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
  // Events are numbered; the program's messages say up to which one it has handled.
  let eventSeq = 0;
  let ack = 0;
  // The number of the newest input event each field sent.
  const lastInput = new WeakMap();

  function post(obj) {
    const text = JSON.stringify(obj);
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
    else if (outbox.length < 1000) outbox.push(text);
  }

  // ---- applying the program's changes ----------------------------------------------

  function isTextField(el) {
    if (!el) return false;
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName !== 'INPUT') return false;
    const t = (el.type || 'text').toLowerCase();
    return ['text', 'search', 'url', 'tel', 'password', 'email', 'number'].includes(t);
  }

  // The user typed into this field after the newest event the program has handled: the
  // value the program sends is older than what the field shows.
  function typedSince(el) {
    return el === document.activeElement && (lastInput.get(el) || 0) > ack;
  }

  // A value the program set. Equal values are left alone, so caret and selection stay.
  function setValue(el, v, late) {
    if (el.value === v || typedSince(el)) return;
    if (el.tagName === 'SELECT') late.push([el, v]);
    el.value = v;
  }

  function fixValues(root, late) {
    if (!root.querySelectorAll) return;
    for (const el of root.querySelectorAll('textarea[value], select[value]')) {
      el.value = el.getAttribute('value');
      if (el.tagName === 'SELECT') late.push([el, el.getAttribute('value')]);
    }
  }

  function nodeKey(node) {
    if (node.nodeType !== 1) return undefined;
    const c = node.getAttribute('data-c');
    if (c) return 'c:' + c;
    const k = node.getAttribute('data-key');
    if (k !== null) {
      const p = node.parentNode;
      const scope = p && p.closest ? p.closest('[data-c]') : null;
      return 'k:' + (scope ? scope.getAttribute('data-c') : '') + '/' + (p && p.id ? p.id : p && p.nodeName) + '/' + k;
    }
    return node.id || undefined;
  }

  // An element marked page-owned is filled by a page script (a drawing, a tooltip): the
  // program's changes leave its attributes and children alone.
  const pageOwned = (el) => el.nodeType === 1 && el.hasAttribute('data-page-owned');

  const morphOptions = {
    getNodeKey: nodeKey,
    onBeforeElUpdated(fromEl, toEl) {
      if (pageOwned(fromEl) && pageOwned(toEl)) return false;
      if (fromEl.isEqualNode(toEl)) return false;
      if (fromEl === document.activeElement && (isTextField(fromEl) || fromEl.tagName === 'SELECT')) {
        if (typedSince(fromEl)) {
          toEl.value = fromEl.value;
          if (fromEl.tagName === 'TEXTAREA') toEl.textContent = fromEl.value;
        }
      }
      return true;
    },
    onElUpdated(el) {
      if (el.tagName === 'TEXTAREA' && el.hasAttribute('value') && !typedSince(el)) el.value = el.getAttribute('value');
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
        state.value = el.value;
      } catch (e) {
        /* number inputs have no selection */
      }
    }
    return state;
  }

  function restoreFocus(state) {
    if (!state) return;
    let el = state.el;
    if (!el.isConnected) el = state.id ? document.getElementById(state.id) : null;
    if (!el) return;
    if (document.activeElement !== el) el.focus({ preventScroll: true });
    // A value the program replaced puts the caret at its end, as the browser does.
    if (state.start != null && isTextField(el) && el.value === state.value) {
      try {
        if (el.selectionStart !== state.start || el.selectionEnd !== state.end)
          el.setSelectionRange(state.start, state.end, state.dir || 'none');
      } catch (e) {
        /* ignore */
      }
    }
  }

  function setAck(msg) {
    if (typeof msg.ack === 'number' && msg.ack > ack) ack = msg.ack;
  }

  function applyFull(msg) {
    setAck(msg);
    const focus = saveFocus();
    const late = [];
    comps.clear();
    if (!app.firstChild) {
      app.innerHTML = msg.html || '';
    } else {
      const next = document.createElement('div');
      next.id = 'app';
      next.innerHTML = msg.html || '';
      morphdom(app, next, Object.assign({ childrenOnly: true }, morphOptions));
    }
    fixValues(app, late);
    for (const [el, v] of late) el.value = v;
    if (typeof msg.head === 'string') applyHead(msg.head);
    if (typeof msg.title === 'string' && msg.title) document.title = msg.title;
    restoreFocus(focus);
  }

  const comps = new Map();
  function component(id) {
    let el = comps.get(id);
    if (el && el.isConnected && el.getAttribute('data-c') === id) return el;
    el = app.querySelector('[data-c="' + CSS.escape(id) + '"]');
    if (el) comps.set(id, el);
    return el;
  }

  function nameOf(n) {
    return n.nodeType === 3 ? '#text' : n.nodeName.toLowerCase();
  }

  function parse(html, late) {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    fixValues(tpl.content, late);
    return tpl.content;
  }

  function applyKids(el, ops, late) {
    const kids = el.childNodes;
    const stash = [];
    for (const op of ops) {
      switch (op[0]) {
        case 'r':
        case 't': {
          const n = kids[op[1]];
          if (!n) return false;
          el.removeChild(n);
          if (op[0] === 't') stash.push(n);
          break;
        }
        case 's': {
          const n = stash[op[1]];
          if (!n || op[2] > kids.length) return false;
          el.insertBefore(n, kids[op[2]] || null);
          break;
        }
        case 'i':
          if (op[1] > kids.length) return false;
          el.insertBefore(parse(op[2], late), kids[op[1]] || null);
          break;
        default:
          return false;
      }
    }
    return true;
  }

  function applyOp(root, op, late) {
    let n = root;
    for (const i of op.p || []) {
      n = n.childNodes[i];
      if (!n) return false;
    }
    if (nameOf(n) !== String(op.g).toLowerCase()) return false;
    if ('r' in op) {
      morphdom(n, op.r, morphOptions);
      return true;
    }
    if (pageOwned(n)) return true;
    if (op.a) {
      for (const name of Object.keys(op.a)) {
        const v = op.a[name];
        if (v === null) n.removeAttribute(name);
        else n.setAttribute(name, v);
        if (name === 'value' && 'value' in n && n.tagName !== 'OPTION' && n.tagName !== 'BUTTON') {
          setValue(n, v === null ? '' : v, late);
        } else if (name === 'checked' && 'checked' in n) {
          n.checked = v !== null;
        } else if (name === 'selected' && 'selected' in n) {
          n.selected = v !== null;
        }
      }
    }
    if ('x' in op) n.nodeValue = op.x;
    if ('h' in op) {
      const next = n.cloneNode(false);
      next.innerHTML = op.h;
      morphdom(n, next, Object.assign({ childrenOnly: true }, morphOptions));
      fixValues(n, late);
    }
    if (op.k) return applyKids(n, op.k, late);
    return true;
  }

  function applyPatch(msg) {
    setAck(msg);
    const focus = saveFocus();
    const late = [];
    let ok = true;
    outer: for (const p of msg.p || []) {
      const root = component(String(p.c));
      if (!root) {
        ok = false;
        break;
      }
      // A whole component's markup (sessions that keep no tree of their own send that).
      if (typeof p.html === 'string') {
        morphdom(root, p.html, morphOptions);
        continue;
      }
      for (const op of p.o || []) {
        if (!applyOp(root, op, late)) {
          ok = false;
          break outer;
        }
      }
    }
    // A select's value holds once its options are there.
    for (const [el, v] of late) el.value = v;
    restoreFocus(focus);
    // The page no longer matches what the program believes it shows: start over from
    // the whole state.
    if (!ok) post({ t: 'resync' });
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
        // Parsed scripts do not run; a created one with the page's nonce does.
        n = document.createElement('script');
        for (const a of node.attributes) n.setAttribute(a.name, a.value);
        n.nonce = nonce;
        n.textContent = node.textContent;
      }
      document.head.appendChild(n);
      managedHead.push(n);
    }
  }

  // ---- program scripts ---------------------------------------------------------------

  const started = new Set();

  function reply(id, ok, v, error) {
    let text;
    try {
      text = ok
        ? JSON.stringify({ t: 'reply', id, ok: true, v: v === undefined ? null : v })
        : JSON.stringify({ t: 'reply', id, ok: false, error: String(error) });
    } catch (e) {
      text = JSON.stringify({ t: 'reply', id, ok: false, error: 'result is not JSON: ' + e });
    }
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
    else outbox.push(text);
  }

  Object.defineProperty(window, '__corvaneRun', {
    value(id, fn) {
      started.add(id);
      Promise.resolve()
        .then(fn)
        .then(
          (v) => reply(id, true, v),
          (e) => reply(id, false, null, e && e.message ? e.message : e)
        );
    },
  });

  function runEval(msg) {
    const id = Number(msg.id);
    const s = document.createElement('script');
    s.nonce = nonce;
    s.textContent = 'window.__corvaneRun(' + id + ', async function () {\n' + String(msg.js) + '\n});';
    document.head.appendChild(s);
    s.remove();
    // An inline script runs as it is inserted; one that did not start failed to compile.
    if (!started.delete(id)) reply(id, false, null, 'the script does not compile');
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
      case 'full':
        applyFull(msg);
        break;
      case 'patch':
        applyPatch(msg);
        break;
      case 'head':
        applyHead(String(msg.html || ''));
        break;
      case 'title':
        if (typeof msg.v === 'string') document.title = msg.v;
        break;
      case 'eval':
        runEval(msg);
        break;
      case 'open':
        window.open(String(msg.url), '_blank');
        break;
      case 'pick':
        chooser.open(msg);
        break;
      case 'pick.entries':
        chooser.show(msg);
        break;
      case 'pick.close':
        chooser.close(msg.id);
        break;
      case 'file.pick':
        filePicker.open(msg);
        break;
      case 'file.close':
        filePicker.close(msg.id);
        break;
      case 'download':
        download(msg);
        break;
      default:
        break;
    }
    window.dispatchEvent(new CustomEvent('corvane:applied', { detail: msg.t }));
  }

  // ---- events ----------------------------------------------------------------------

  const bubbling = [
    'click',
    'dblclick',
    'contextmenu',
    'input',
    'change',
    'keydown',
    'keyup',
    'submit',
    'mousedown',
    'mouseup',
    'mousemove',
    'mouseover',
    'mouseout',
    'wheel',
    'dragstart',
    'drag',
    'dragend',
    'dragenter',
    'dragover',
    'dragleave',
    'drop',
  ];
  const targetOnly = ['mouseenter', 'mouseleave', 'focus', 'blur', 'scroll'];
  const preventAlways = new Set(['submit', 'dragover', 'drop']);

  function dataOf(el) {
    const out = {};
    for (const a of el.attributes) {
      if (
        !a.name.startsWith('data-') ||
        a.name === 'data-c' ||
        a.name.startsWith('data-on-') ||
        a.name === 'data-prevent'
      )
        continue;
      out[a.name.slice(5)] = a.value;
    }
    return out;
  }

  function serialize(ev, el) {
    const e = { type: ev.type, target_id: el.id || '', data: dataOf(el) };
    if ('value' in el && typeof el.value === 'string') e.value = el.value;
    if ('checked' in el && typeof el.checked === 'boolean') e.checked = el.checked;
    if ('key' in ev) {
      e.key = ev.key;
      e.code = ev.code;
      e.repeat = !!ev.repeat;
    }
    if ('ctrlKey' in ev) {
      e.ctrl = ev.ctrlKey;
      e.shift = ev.shiftKey;
      e.alt = ev.altKey;
      e.meta = ev.metaKey;
    }
    if ('clientX' in ev) {
      e.x = ev.clientX;
      e.y = ev.clientY;
      e.button = ev.button;
      e.buttons = ev.buttons;
      const r = el.getBoundingClientRect();
      e.offset_x = ev.clientX - r.left;
      e.offset_y = ev.clientY - r.top;
    }
    if (ev.type === 'wheel') {
      // Lines and pages become pixels, so that handlers see one unit.
      const unit = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? el.clientHeight || 800 : 1;
      e.dx = ev.deltaX * unit;
      e.dy = ev.deltaY * unit;
    }
    if (ev.type === 'scroll' || ev.type === 'wheel') {
      e.scroll_top = el.scrollTop;
      e.scroll_left = el.scrollLeft;
      e.scroll_height = el.scrollHeight;
      e.scroll_width = el.scrollWidth;
      e.client_height = el.clientHeight;
      e.client_width = el.clientWidth;
    }
    if (ev.dataTransfer) {
      const dt = ev.dataTransfer;
      e.drag_types = Array.from(dt.types || []);
      if (ev.type === 'drop') {
        try {
          e.drag_text = dt.getData('text/plain');
        } catch (x) {
          /* not readable */
        }
        e.files = Array.from(dt.files || []).map((f) => f.name);
      }
    }
    return e;
  }

  function handle(ev, el) {
    if (goneVeil) return;
    const attr = 'data-on-' + ev.type;
    const id = el.getAttribute(attr);
    if (!id) return;
    const prevent =
      preventAlways.has(ev.type) || (el.getAttribute('data-prevent') || '').split(/\s+/).includes(ev.type);
    if (prevent) ev.preventDefault();
    // An event from before a reconnect may name handlers the program no longer has.
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    const n = ++eventSeq;
    if (ev.type === 'input' || ev.type === 'change') lastInput.set(el, n);
    post({ t: 'ev', n, h: id, e: serialize(ev, el) });
  }

  for (const type of bubbling) {
    document.addEventListener(
      type,
      (ev) => {
        const start = ev.target instanceof Element ? ev.target : ev.target && ev.target.parentElement;
        if (!start || !app.contains(start)) return;
        const el = start.closest('[data-on-' + type + ']');
        if (el) handle(ev, el);
      },
      { capture: false, passive: type === 'wheel' ? false : undefined }
    );
  }
  for (const type of targetOnly) {
    document.addEventListener(
      type,
      (ev) => {
        if (ev.target instanceof Element && ev.target.hasAttribute('data-on-' + type)) handle(ev, ev.target);
      },
      true
    );
  }

  // ---- the folder chooser ------------------------------------------------------------
  // Without a desktop dialog the program asks the page to choose a folder; the page
  // lists what the program sends and answers with the chosen path or with none.

  const chooser = (() => {
    let cur = null; // { id, path, hidden, box parts }
    const css = (el, s) => {
      Object.assign(el.style, s);
      return el;
    };
    const make = (tag, cls, text) => {
      const el = document.createElement(tag);
      if (cls) el.className = cls;
      if (text != null) el.textContent = text;
      return el;
    };

    function list(path) {
      if (!cur) return;
      cur.list.textContent = '';
      cur.list.appendChild(make('div', 'corvane-chooser-note', 'Loading…'));
      post({ t: 'pick.list', id: cur.id, path, hidden: cur.hidden.checked });
    }

    function done(path) {
      if (!cur) return;
      post({ t: 'pick.done', id: cur.id, path });
      close(cur.id);
    }

    function close(id) {
      if (!cur || (id != null && cur.id !== id)) return;
      cur.backdrop.remove();
      document.removeEventListener('keydown', cur.onKey, true);
      cur = null;
    }

    function open(msg) {
      close(null);
      const backdrop = css(make('div', 'corvane-chooser-backdrop'), {
        position: 'fixed',
        inset: '0',
        background: 'rgba(0,0,0,0.45)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: '2147483647',
      });
      const box = css(make('div', 'corvane-chooser'), {
        background: '#1f2430',
        color: '#e6e6e6',
        width: 'min(640px, 90vw)',
        maxHeight: '80vh',
        display: 'flex',
        flexDirection: 'column',
        gap: '8px',
        padding: '16px',
        borderRadius: '8px',
        font: '14px system-ui, sans-serif',
        boxShadow: '0 8px 32px rgba(0,0,0,0.5)',
      });
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      const title = css(make('h3', 'corvane-chooser-title', String(msg.title || 'Select folder')), { margin: '0' });
      const bar = css(make('div', 'corvane-chooser-bar'), { display: 'flex', gap: '8px', alignItems: 'center' });
      const up = make('button', 'corvane-chooser-up', 'Up');
      up.type = 'button';
      const where = css(make('div', 'corvane-chooser-path'), {
        flex: '1',
        overflow: 'hidden',
        textOverflow: 'ellipsis',
        whiteSpace: 'nowrap',
        fontFamily: 'monospace',
      });
      bar.append(up, where);
      const listEl = css(make('div', 'corvane-chooser-list'), {
        overflowY: 'auto',
        minHeight: '240px',
        maxHeight: '50vh',
        border: '1px solid #3a4150',
        borderRadius: '4px',
      });
      listEl.setAttribute('role', 'listbox');
      const foot = css(make('div', 'corvane-chooser-foot'), { display: 'flex', gap: '8px', alignItems: 'center' });
      const hiddenLabel = css(make('label', 'corvane-chooser-hidden'), { flex: '1' });
      const hidden = make('input');
      hidden.type = 'checkbox';
      hiddenLabel.append(hidden, document.createTextNode(' Show hidden folders'));
      const cancel = make('button', 'corvane-chooser-cancel', 'Cancel');
      cancel.type = 'button';
      const select = make('button', 'corvane-chooser-select', 'Select');
      select.type = 'button';
      foot.append(hiddenLabel, cancel, select);
      box.append(title, bar, listEl, foot);
      backdrop.appendChild(box);
      document.body.appendChild(backdrop);
      const onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          done(null);
        }
      };
      document.addEventListener('keydown', onKey, true);
      cur = { id: msg.id, path: null, parent: null, backdrop, list: listEl, where, hidden, up, select, onKey };
      up.addEventListener('click', () => {
        if (cur && cur.parent) list(cur.parent);
      });
      hidden.addEventListener('change', () => {
        if (cur) list(cur.path);
      });
      cancel.addEventListener('click', () => done(null));
      select.addEventListener('click', () => {
        if (cur && cur.path) done(cur.path);
      });
      list(String(msg.start || ''));
      select.focus();
    }

    function show(msg) {
      if (!cur || cur.id !== msg.id) return;
      cur.list.textContent = '';
      if (msg.error) {
        cur.list.appendChild(make('div', 'corvane-chooser-note', String(msg.error)));
        if (!cur.path) return;
      } else {
        cur.path = String(msg.path);
        cur.parent = msg.parent || null;
      }
      cur.where.textContent = cur.path;
      cur.where.title = cur.path;
      cur.up.disabled = !cur.parent;
      const dirs = Array.isArray(msg.dirs) ? msg.dirs : [];
      if (!dirs.length && !msg.error) cur.list.appendChild(make('div', 'corvane-chooser-note', 'No folders here'));
      for (const d of dirs) {
        const row = css(make('button', 'corvane-chooser-folder', '📁 ' + d.name), {
          display: 'block',
          width: '100%',
          textAlign: 'left',
          background: 'none',
          color: 'inherit',
          border: '0',
          padding: '4px 8px',
          cursor: 'pointer',
          font: 'inherit',
        });
        row.type = 'button';
        row.setAttribute('data-path', d.path);
        row.addEventListener('click', () => list(d.path));
        cur.list.appendChild(row);
      }
    }

    return { open, show, close };
  })();

  // ---- files -------------------------------------------------------------------------
  // The program asks for a file: the page shows its own file input and sends the chosen
  // file's bytes to the upload address it was given. Files past the program's limit are
  // refused here, before any byte is sent.

  const filePicker = (() => {
    let cur = null; // { id, backdrop, note, onKey, xhr }
    const sizeText = (n) =>
      n >= 1048576 ? (n / 1048576).toFixed(1) + ' MB' : n >= 1024 ? (n / 1024).toFixed(1) + ' KB' : n + ' bytes';

    function close(id) {
      if (!cur || (id != null && cur.id !== id)) return;
      cur.backdrop.remove();
      document.removeEventListener('keydown', cur.onKey, true);
      cur = null;
    }

    function cancel() {
      if (!cur || cur.xhr) return;
      post({ t: 'file.cancel', id: cur.id });
      close(cur.id);
    }

    function send(file, msg) {
      const limit = Number(msg.limit) || 0;
      if (limit && file.size > limit) {
        cur.note.textContent =
          '“' + file.name + '” is ' + sizeText(file.size) + '; files up to ' + sizeText(limit) + ' can be sent.';
        cur.note.className = 'corvane-file-note corvane-file-error';
        return;
      }
      const mine = cur;
      const xhr = new XMLHttpRequest();
      mine.xhr = xhr;
      mine.input.disabled = true;
      mine.cancelBtn.disabled = true;
      mine.note.className = 'corvane-file-note';
      mine.note.textContent = 'Sending “' + file.name + '”…';
      xhr.upload.onprogress = (e) => {
        if (e.lengthComputable && cur === mine) {
          mine.note.textContent = 'Sending “' + file.name + '”… ' + Math.floor((100 * e.loaded) / e.total) + '%';
        }
      };
      const failed = (text) => {
        if (cur !== mine) return;
        mine.xhr = null;
        mine.input.disabled = false;
        mine.cancelBtn.disabled = false;
        mine.input.value = '';
        mine.note.className = 'corvane-file-note corvane-file-error';
        mine.note.textContent = text;
      };
      xhr.onload = () => {
        if (xhr.status === 200) close(mine.id);
        else failed((xhr.responseText || 'The program refused the file (' + xhr.status + ').').trim());
      };
      xhr.onerror = () => failed('The file could not be sent.');
      xhr.open('POST', String(msg.url) + '?name=' + encodeURIComponent(file.name));
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.send(file);
    }

    function open(msg) {
      close(null);
      const make = (tag, cls, text) => {
        const el = document.createElement(tag);
        if (cls) el.className = cls;
        if (text != null) el.textContent = text;
        return el;
      };
      const backdrop = make('div', 'corvane-chooser-backdrop corvane-file-pick');
      Object.assign(backdrop.style, {
        position: 'fixed',
        inset: '0',
        background: 'rgba(0,0,0,0.45)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: '2147483647',
      });
      const box = make('div', 'corvane-chooser');
      Object.assign(box.style, {
        background: '#1f2430',
        color: '#e6e6e6',
        width: 'min(520px, 90vw)',
        display: 'flex',
        flexDirection: 'column',
        gap: '10px',
        padding: '16px',
        borderRadius: '8px',
        font: '14px system-ui, sans-serif',
        boxShadow: '0 8px 32px rgba(0,0,0,0.5)',
      });
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      const title = make('h3', 'corvane-chooser-title', String(msg.title || 'Choose a file'));
      title.style.margin = '0';
      const input = make('input', 'corvane-file-input');
      input.type = 'file';
      const accept = Array.isArray(msg.accept) ? msg.accept.map(String).join(',') : '';
      if (accept) input.accept = accept;
      const note = make('div', 'corvane-file-note');
      note.style.minHeight = '1.2em';
      const foot = make('div', 'corvane-chooser-foot');
      Object.assign(foot.style, { display: 'flex', justifyContent: 'flex-end' });
      const cancelBtn = make('button', 'corvane-chooser-cancel', 'Cancel');
      cancelBtn.type = 'button';
      foot.append(cancelBtn);
      box.append(title, input, note, foot);
      backdrop.appendChild(box);
      document.body.appendChild(backdrop);
      const onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          cancel();
        }
      };
      document.addEventListener('keydown', onKey, true);
      cur = { id: msg.id, backdrop, note, onKey, input, cancelBtn, xhr: null };
      cancelBtn.addEventListener('click', cancel);
      input.addEventListener('change', () => {
        if (cur && input.files && input.files.length) send(input.files[0], msg);
      });
      // The browser's own chooser opens at once while the click that asked is recent;
      // otherwise the input is there to click. Closing that chooser leaves the dialog open.
      try {
        input.showPicker();
      } catch (e) {
        input.focus();
      }
    }

    return { open, close };
  })();

  // A file the program hands over: the browser saves what the download address answers.
  function download(msg) {
    const a = document.createElement('a');
    a.href = String(msg.url);
    a.download = String(msg.name || '');
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  // ---- the program gone ----------------------------------------------------------------
  // A connection lost and not back within a few seconds means the program has ended (a
  // crash, a kill, a machine that slept): the window is greyed, says so and takes no more
  // clicks, instead of showing services as running that nothing runs any more.

  const goneAfterMs = 3000;
  let goneTimer = null;
  let goneVeil = null;

  function connectionLost() {
    if (goneTimer === null && goneVeil === null) goneTimer = setTimeout(showGone, goneAfterMs);
  }

  function connectionBack() {
    if (goneTimer !== null) clearTimeout(goneTimer);
    goneTimer = null;
    if (!goneVeil) return;
    goneVeil.remove();
    goneVeil = null;
    app.inert = false;
    app.style.filter = '';
  }

  function showGone() {
    goneTimer = null;
    if (ws && ws.readyState === WebSocket.OPEN) return;
    chooser.close(null);
    filePicker.close(null);
    // Inert: no clicks, focus or keys reach the window under the veil.
    app.inert = true;
    app.style.filter = 'grayscale(1) opacity(0.55)';
    const veil = document.createElement('div');
    veil.className = 'corvane-gone';
    veil.setAttribute('role', 'alert');
    Object.assign(veil.style, {
      position: 'fixed',
      inset: '0',
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      background: 'rgba(60, 60, 60, 0.55)',
      zIndex: '2147483647',
      cursor: 'default',
    });
    const note = document.createElement('div');
    note.className = 'corvane-gone-note';
    note.textContent = 'Corvane has stopped — close this tab or start Corvane again';
    Object.assign(note.style, {
      background: 'var(--bg1, #1f1530)',
      color: 'var(--text1, #e6d4f5)',
      border: '1px solid var(--border, #3d2f52)',
      borderRadius: '8px',
      padding: '18px 24px',
      fontSize: '15px',
      maxWidth: '80vw',
      boxShadow: '0 8px 32px rgba(0, 0, 0, 0.45)',
    });
    veil.appendChild(note);
    // Clicks on the veil itself go nowhere either.
    for (const type of ['click', 'mousedown', 'mouseup', 'dblclick', 'contextmenu']) {
      veil.addEventListener(
        type,
        (ev) => {
          ev.preventDefault();
          ev.stopPropagation();
        },
        true
      );
    }
    document.body.appendChild(veil);
    goneVeil = veil;
  }

  // ---- connection ------------------------------------------------------------------

  function connect() {
    const sock = new WebSocket(wsUrl);
    ws = sock;
    sock.onopen = () => {
      retryDelay = 100;
      connectionBack();
      sock.send(JSON.stringify({ t: 'hello' }));
      while (outbox.length && sock.readyState === WebSocket.OPEN) sock.send(outbox.shift());
    };
    sock.onmessage = onMessage;
    sock.onclose = () => {
      if (ws !== sock) return;
      ws = null;
      chooser.close(null);
      filePicker.close(null);
      connectionLost();
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 2000);
    };
  }

  window.corvane = {
    send(value) {
      post({ t: 'send', v: value === undefined ? null : value });
    },
    get connected() {
      return !!ws && ws.readyState === WebSocket.OPEN;
    },
    // True while the window says that the program has stopped.
    get gone() {
      return goneVeil !== null;
    },
  };

  connect();
})();

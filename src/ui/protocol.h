#pragma once
// The seam between the component framework (src/ui) and the page transport
// (src/ui/transport, src/ui/window, assets/bootstrap.js).
//
// One `PageSession` is the UI state of one window: a mounted root component.
// The transport creates it when a window opens, feeds it the page's messages
// and forwards what it sends. Every call happens on the UI thread.
//
// Messages are JSON texts. Page → program:
//   {"t":"ev","n":<seq>,"h":"<handler id>","e":{<serialized DOM event>}}
//        n: the page numbers its events 1, 2, …
//        e: {"type","value","checked","key","code","repeat","ctrl","shift","alt","meta",
//            "x","y","button","buttons","offset_x","offset_y","dx","dy",
//            "scroll_top","scroll_left","scroll_height","scroll_width","client_height","client_width",
//            "drag_types","drag_text","files","target_id","data":{...data-* of the target}}
//   {"t":"reply","id":<n>,"ok":true,"v":<value>}  | {"t":"reply","id":<n>,"ok":false,"error":"..."}
//        answer to an eval request
//   {"t":"send","v":<value>}         corvane.send(value) from page script
//   {"t":"hello"}                    the page (re)connected: the session answers with "full"
//   {"t":"resync"}                   the page could not apply a patch: the session answers with "full"
//   {"t":"pick.list","id":<n>,"path":"...","hidden":<bool>}, {"t":"pick.done","id":<n>,"path":"..."|null}
//        the folder chooser (answered by the transport, never seen by the session)
// Program → page:
//   {"t":"full","html":"<#app inner html>","head":"<managed head html>","title":"...","ack":<seq>}
//   {"t":"patch","ack":<seq>,"p":[{"c":"<data-c id>","o":[<op>, ...]}, ...]}
//        ack: the newest event the session had handled when it rendered. A focused field
//        that sent an input event after that keeps its value (the user typed since).
//        Each op addresses a node by "p", the child indexes from the component root,
//        and "g", that node's lower-case tag name ("#text" for text), and does one of:
//          "r":"<html>"          replace the node
//          "a":{name: value|null} set or remove attributes; value/checked/selected also set
//                                 the live property when it differs
//          "x":"<text>"          set a text node's text
//          "h":"<html>"          replace the children (nodes holding raw markup)
//          "k":[[...], ...]      change the children, in order: ["r",i] remove child i;
//                                 ["t",i] take child i aside (slots 0, 1, … in order taken);
//                                 ["s",slot,i] put a taken child at i; ["i",i,"<html>"] insert at i
//        A node that is not where the op says makes the page ask for "resync".
//        {"c":"<id>","html":"<outer html>"} instead of "o" morphs the whole component.
//   {"t":"head","html":"<managed head html>"}
//   {"t":"eval","id":<n>,"js":"<script body; its return value (or awaited promise) is the reply>"}
//   {"t":"title","v":"..."}
//   {"t":"open","url":"..."}         (sent by the transport in browser mode: open a further
//                                     window's page in a new tab)
//   {"t":"pick","id":<n>,"title":"...","start":"..."}, {"t":"pick.entries","id":<n>,"path":"...",
//    "parent":"..."|null,"dirs":[{"name","path"}],"error":"..."|null}, {"t":"pick.close","id":<n>}
//        the folder chooser, sent by the transport
//
// Elements the page must report events for carry one attribute per event type:
//   data-on-<type>="<handler id>"      e.g. data-on-click="h12", data-on-input="h13"
// <type> is the DOM event type: click dblclick contextmenu input change keydown keyup submit
// focus blur mousedown mouseup mousemove mouseenter mouseleave mouseover mouseout wheel scroll
// dragstart drag dragend dragenter dragover dragleave drop.
// The nearest element from the event target up that carries the attribute handles the event
// (mouseenter, mouseleave, focus, blur and scroll only on the target itself); its id is
// "target_id" and its data-* attributes other than data-c and data-on-* are "data". The page
// prevents the default action of handled submit, dragover and drop events, and of any event
// type listed in the handling element's data-prevent="<type> <type> ...".
// Handler ids are "<component id>.<element id>": the element id follows the element's key,
// its id attribute or its tag's count among unkeyed siblings, up the tree to the component
// root, so that it names the same element across renders. An id nothing carries now is dropped.
// Keyed list items carry data-key="<key>": siblings are matched by it.
// Managed head elements carry data-head="<key>". A component that renders nothing is a
// <template data-c="<id>"></template>; one whose output is not a single element is wrapped
// in <div data-c="<id>" style="display:contents">.
// Component roots carry data-c="<id>"; the page shell holds <div id="app"> and a
// <base href> so that relative asset URLs (e.g. "a/morphdom.js") reach the transport.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::ui {

class PageSession;

// What a session may ask of the window it lives in; implemented by the transport.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Opens a further window whose session `make` creates (on the UI thread). Returns its index.
  virtual int open_window(std::function<std::unique_ptr<PageSession>(int window_index)> make) = 0;
};

class PageSession {
 public:
  virtual ~PageSession() = default;
  // A message from the page.
  virtual void on_message(std::string_view json) = 0;
  // Where the session's outgoing messages go; set by the transport before the first message.
  void set_sender(std::function<void(std::string)> send) { send_ = std::move(send); }
  // The window this session renders into; set by the transport with the sender.
  void set_host(WindowHost* host) { host_ = host; }
  WindowHost* host() const { return host_; }

 protected:
  void send(std::string msg) const {
    if (send_) send_(std::move(msg));
  }

 private:
  std::function<void(std::string)> send_;
  WindowHost* host_ = nullptr;
};

// Makes the session of a newly opened window. `window_index` is 0 for the first window.
using SessionFactory = std::function<std::unique_ptr<PageSession>(int window_index)>;

}  // namespace corvane::ui

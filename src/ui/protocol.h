#pragma once
// The seam between the component framework (src/ui) and the page transport
// (src/ui/transport, src/ui/window, assets/bootstrap.js).
//
// One `PageSession` is the UI state of one window: a mounted root component.
// The transport creates it when a window opens, feeds it the page's messages
// and forwards what it sends. Every call happens on the UI thread.
//
// Messages are JSON texts. Page → program:
//   {"t":"ev","h":"<handler id>","e":{<serialized DOM event>}}
//        e: {"type","value","checked","key","code","ctrl","shift","alt","meta",
//            "x","y","button","target_id","data":{...data-* of the target}}
//   {"t":"reply","id":<n>,"ok":true,"v":<value>}  | {"t":"reply","id":<n>,"ok":false,"error":"..."}
//        answer to an eval request
//   {"t":"send","v":<value>}         corvane.send(value) from page script
//   {"t":"hello"}                    the page (re)connected: the session answers with "full"
// Program → page:
//   {"t":"full","html":"<#app inner html>","head":"<managed head html>","title":"..."}
//   {"t":"patch","p":[{"c":"<data-c id>","html":"<outer html of that component root>"}, ...]}
//   {"t":"head","html":"<managed head html>"}
//   {"t":"eval","id":<n>,"js":"<script body; its return value (or awaited promise) is the reply>"}
//   {"t":"title","v":"..."}
//   {"t":"open","url":"..."}         (sent by the transport in browser mode: open a further
//                                     window's page in a new tab)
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
// Keyed list items carry data-key="<key>": siblings are matched by it when morphing.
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

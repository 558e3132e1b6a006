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
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::ui {

class PageSession {
 public:
  virtual ~PageSession() = default;
  // A message from the page.
  virtual void on_message(std::string_view json) = 0;
  // Where the session's outgoing messages go; set by the transport before the first message.
  void set_sender(std::function<void(std::string)> send) { send_ = std::move(send); }

 protected:
  void send(std::string msg) const {
    if (send_) send_(std::move(msg));
  }

 private:
  std::function<void(std::string)> send_;
};

// Makes the session of a newly opened window. `window_index` is 0 for the first window.
using SessionFactory = std::function<std::unique_ptr<PageSession>(int window_index)>;

}  // namespace corvane::ui

#pragma once
// In-process harness for component tests: mounts a component on an io_context
// of its own with a fake clock, plays the page's part of the protocol, and
// queries the rendered markup with simple CSS selectors.
#include "ui/component.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::ui::testing {

// One element of the rendered page.
struct DomNode {
  std::string tag;  // empty for text
  std::string text;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<DomNode>> children;
  DomNode* parent = nullptr;

  const std::string* attr(std::string_view name) const;
  std::vector<std::string> classes() const;
  bool has_class(std::string_view c) const;
  // The text content of the element and its descendants.
  std::string inner_text() const;
};

// Parses markup as the framework writes it.
std::unique_ptr<DomNode> parse_html(std::string_view html);
// Elements under `root` that match `selector`: tag, .class, #id, [attr], [attr=value] and
// the descendant combinator (a blank).
std::vector<const DomNode*> select_all(const DomNode& root, std::string_view selector);

class Mounted;

// A found element; reading and firing go through the harness.
class El {
 public:
  El(Mounted* m, const DomNode* n) : m_(m), n_(n) {}
  std::string text() const { return n_->inner_text(); }
  std::optional<std::string> attr(std::string_view name) const;
  std::vector<std::string> classes() const { return n_->classes(); }
  // The whole class attribute as written.
  std::string class_attr() const { return attr("class").value_or(""); }
  bool has_class(std::string_view c) const { return n_->has_class(c); }
  const std::string& tag() const { return n_->tag; }
  // Fires `type` at this element (its nearest handler up the tree, as the page does),
  // then runs the app to quiescence. False when no element up the tree handles `type`.
  bool fire(const std::string& type, Event e = {});
  bool click() { return fire("click"); }
  bool input(std::string value);

 private:
  Mounted* m_;
  const DomNode* n_;
};

class Mounted {
 public:
  using EvalAnswer = std::function<std::expected<Json, std::string>(const std::string& js)>;
  // With `eval`, the page answers eval requests that way from the first render on: an
  // eval sent while the mount settles (work on the blocking pool may end by then) is
  // answered by it too, which a later on_eval would miss.
  template <class P>
  static std::unique_ptr<Mounted> mount(Element (*fn)(Scope&, const P&), P props, EvalAnswer eval = {}) {
    auto m = std::unique_ptr<Mounted>(new Mounted());
    m->eval_ = std::move(eval);
    m->app_ = make_app(*m->io_, fn, std::move(props), "test-root");
    m->connect();
    return m;
  }
  ~Mounted();

  // Runs posted work, effects, ticks and ready tasks until nothing is left to run.
  void settle();
  // Moves the fake clock forward, waking sleeping tasks in deadline order.
  void advance(std::chrono::steady_clock::duration d);

  // Queries the current markup.
  std::optional<El> find(std::string_view selector);
  std::vector<El> find_all(std::string_view selector);
  // Like find, but a missing element throws (the test fails with the selector and the
  // markup; later tests still run).
  El get(std::string_view selector);
  std::string html() const { return app_->html(); }
  std::string head_html() const { return app_->head_html(); }
  std::string title() const { return app_->title(); }

  // The page's copy of the markup, kept by applying every "full" and "patch" the app sent
  // the way the page script does; canonical (attributes sorted), like canonical_html().
  // A patch the page could not apply leaves a message in page_error().
  std::string page_html() const;
  std::string canonical_html() const;
  const std::string& page_error() const { return page_error_; }

  // Every message the app sent to the page, oldest first.
  const std::vector<Json>& sent() const { return sent_; }
  std::vector<Json> sent_of(const std::string& type) const;
  void clear_sent() { sent_.clear(); }
  // How the page answers eval requests; by default with null.
  void on_eval(EvalAnswer f) { eval_ = std::move(f); }
  // Whether the page answers eval requests at all (a page that hangs does not).
  void answer_evals(bool on) { answer_evals_ = on; }
  // The page calls corvane.send(v).
  void page_send(Json v);
  // Raw page message.
  void page_message(const Json& msg);

  App& app() { return *app_; }
  asio::io_context& io() { return *io_; }

 private:
  friend class El;
  Mounted();
  void connect();
  void refresh_dom();

  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<App> app_;
  std::vector<Json> sent_;
  EvalAnswer eval_;
  void apply_to_page(const Json& msg);

  std::unique_ptr<DomNode> dom_;
  std::string dom_html_;
  std::unique_ptr<DomNode> page_;
  std::string page_error_;
  bool answer_evals_ = true;
};

// Thrown by Mounted::get and by a harness that cannot settle.
struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace corvane::ui::testing

#include "ui/reactive.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace corvane::ui {

void ReactorLink::post(std::function<void()> fn) const { asio::post(*io, std::move(fn)); }

namespace {
thread_local Observer* t_observer = nullptr;
thread_local Reactor* t_reactor = nullptr;

template <class V, class X>
void erase_one(V& v, X x) {
  auto it = std::find(v.begin(), v.end(), x);
  if (it != v.end()) {
    *it = v.back();
    v.pop_back();
  }
}
}  // namespace

Source::~Source() {
  for (Observer* o : subs_) erase_one(o->sources_, this);
}

void Source::track() const {
  Observer* o = t_observer;
  if (!o) return;
  // Renders read the same signal many times; one subscription is enough.
  if (std::find(o->sources_.begin(), o->sources_.end(), this) != o->sources_.end()) return;
  auto* self = const_cast<Source*>(this);
  o->sources_.push_back(self);
  subs_.push_back(o);
}

void Source::notify_subscribers() {
  // A subscriber may drop its subscriptions while being told; work on a copy.
  auto subs = subs_;
  for (Observer* o : subs) {
    if (std::find(subs_.begin(), subs_.end(), o) != subs_.end()) o->on_source_changed();
  }
}

Observer::~Observer() { clear_sources(); }

void Observer::clear_sources() {
  for (Source* s : sources_) erase_one(s->subs_, this);
  sources_.clear();
}

Observer* current_observer() { return t_observer; }

namespace detail {
ObserverSwap::ObserverSwap(Observer* o) : prev(t_observer) { t_observer = o; }
ObserverSwap::~ObserverSwap() { t_observer = prev; }
}  // namespace detail

Reactor::Reactor(asio::io_context& io)
    : io_(io), link_(std::make_shared<ReactorLink>(ReactorLink{&io, std::this_thread::get_id(), this})),
      alive_(std::make_shared<bool>(true)) {}

Reactor::~Reactor() {
  *alive_ = false;
  link_->reactor = nullptr;
}

void Reactor::request_tick() {
  if (tick_requested_) return;
  tick_requested_ = true;
  asio::post(io_, [this, alive = alive_] {
    if (!*alive) return;
    tick_requested_ = false;
    Enter enter(this);
    tick();
  });
}

void Reactor::run_on_thread(std::function<void()> fn) {
  if (on_thread()) {
    fn();
    return;
  }
  asio::post(io_, [this, alive = alive_, fn = std::move(fn)] {
    if (!*alive) return;
    Enter enter(this);
    fn();
  });
}

Reactor* Reactor::current() { return t_reactor; }

Reactor::Enter::Enter(Reactor* r) : prev(t_reactor) { t_reactor = r; }
Reactor::Enter::~Enter() { t_reactor = prev; }

}  // namespace corvane::ui

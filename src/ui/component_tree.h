#pragma once
// What the files of the component runtime share among themselves: building a render's
// node tree, writing it as markup and diffing two of them. Not for use outside src/ui.
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/component.h"

namespace corvane::ui::detail {

// The text of a caught exception.
std::string what_of(std::exception_ptr e);

// `s` as the page may hold it: valid UTF-8, each ill-formed byte sequence shown as U+FFFD.
// Every text, tag, attribute, class and key of an element tree passes through this on its
// way to the page, so that no message to the page carries bytes its JSON cannot hold.
std::string page_text(std::string_view s);

// What one render's element tree became: the node tree the page will hold, the child
// component instances it holds, its handlers by id, and the previous render's instances
// that nothing matched (to unmount).
struct BuiltTree {
  VNode root;
  std::vector<std::unique_ptr<Scope>> kids;
  std::vector<std::unique_ptr<Scope>> unmatched;
  std::unordered_map<std::string, Handler> handlers;
};
// Builds `root` for scope `s`, matching child components with `old`, the instances of
// the previous render; a new or changed child renders on the way.
BuiltTree build_tree(App& app, Scope& s, std::vector<std::unique_ptr<Scope>> old, const Element& root);

// `mark_components` writes a child component as a marker instead of its markup: how an
// opaque node's own content is compared.
void write_node(std::string& out, const VNode& v, bool mark_components = false);

// The ops that turn the page's copy of `o` into `n`.
Json diff_roots(const VNode& o, const VNode& n);

}  // namespace corvane::ui::detail

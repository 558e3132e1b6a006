#include "components/code_highlight/code_highlight.h"

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::components {

std::string code_highlight_script(const std::string& source, std::string_view language, std::optional<bool> light) {
  const std::string theme_light = light ? (*light ? "true" : "false") : "document.body.classList.contains('light')";
  return fmt::format(R"JS(return new Promise((resolve, reject) => {{
const raw = {raw};
const language = {language};
const theme = {light} ? 'github' : 'github-dark';
let link = document.getElementById('hljs-css');
if (!link) {{
  link = document.createElement('link');
  link.id = 'hljs-css';
  link.rel = 'stylesheet';
  document.head.appendChild(link);
}}
const href = 'a/highlight.js/11.9.0/styles/' + theme + '.min.css';
if (link.getAttribute('href') !== href) link.setAttribute('href', href);
const run = () => {{
  const el = document.createElement('code');
  el.textContent = raw;
  el.className = 'language-' + language;
  window.hljs.highlightElement(el);
  resolve(el.innerHTML);
}};
if (window.hljs && window.hljs.versionString === '11.9.0') {{ run(); return; }}
let s = document.getElementById('hljs-js');
if (!s) {{
  s = document.createElement('script');
  s.id = 'hljs-js';
  s.src = 'a/highlight.js/11.9.0/highlight.min.js';
  document.head.appendChild(s);
}}
s.addEventListener('load', run, {{ once: true }});
s.addEventListener('error', () => reject(new Error('highlight.js did not load')), {{ once: true }});
}});)JS",
                     fmt::arg("raw", Json(source).dump(-1, ' ', false, Json::error_handler_t::replace)),
                     fmt::arg("language", Json(std::string(language)).dump()), fmt::arg("light", theme_light));
}

}  // namespace corvane::components

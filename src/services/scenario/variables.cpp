#include "services/scenario/variables.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/datetime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace corvane {

namespace {

using namespace std::chrono;

struct WallClock {
  year_month_day date;
  hh_mm_ss<nanoseconds> time;
};

WallClock wall_clock(sys_time<nanoseconds> t) {
  const auto day = floor<days>(t);
  return {year_month_day{day}, hh_mm_ss<nanoseconds>{t - day}};
}

}  // namespace

sys_time<nanoseconds> last_sunday_at_one(std::int32_t year, unsigned month) {
  const sys_days last = year_month_day_last{std::chrono::year{year} / std::chrono::month{month} / std::chrono::last};
  const auto back = (weekday{last} - Sunday).count();  // 0 when the last day is a Sunday
  return sys_days{last - days{back}} + hours{1};
}

VariableMap builtin_scenario_vars_at(system_clock::time_point now_point) {
  const auto now = time_point_cast<nanoseconds>(now_point);
  const int y = static_cast<int>(year_month_day{floor<days>(now)}.year());
  const bool summer = last_sunday_at_one(y, 3) <= now && now < last_sunday_at_one(y, 10);
  const WallClock cet = wall_clock(now + hours{summer ? 2 : 1});
  const auto hh = cet.time.hours().count();
  const auto mm = cet.time.minutes().count();
  VariableMap vars;
  vars["NOW_UTC"] = format_rfc3339_utc(now_point);
  vars["NOW_CET_HH:mm"] = fmt::format("{:02}:{:02}", hh, mm);
  vars["NOW_CET_HHmm"] = fmt::format("{:02}{:02}", hh, mm);
  vars["TODAY_YYYYMMDD"] = fmt::format("{:04}{:02}{:02}", static_cast<int>(cet.date.year()),
                                       static_cast<unsigned>(cet.date.month()), static_cast<unsigned>(cet.date.day()));
  vars["GUID"] = uuid_v4();
  return vars;
}

VariableMap builtin_scenario_vars() { return builtin_scenario_vars_at(system_clock::now()); }

std::string substitute_vars_in_text(std::string_view text, const VariableMap& vars) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    const auto open = rest.find("{{");
    if (open == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    out.append(rest.substr(0, open));
    const auto close = rest.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out.append(rest.substr(open));
      return out;
    }
    const std::string_view marker = rest.substr(open, close + 2 - open);
    const std::string name(trim(rest.substr(open + 2, close - open - 2)));
    if (auto it = vars.find(name); it != vars.end()) out += it->second;
    else out.append(marker);
    rest = rest.substr(close + 2);
  }
}

void substitute_json_strings(Json& value, const VariableMap& vars) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.find("{{") != std::string::npos) value = substitute_vars_in_text(s, vars);
  } else if (value.is_array() || value.is_object()) {
    for (auto& e : value) substitute_json_strings(e, vars);
  }
}

std::expected<Step, std::string> substitute_step_vars(const Step& step, const VariableMap& vars) {
  if (vars.empty()) return step;
  Json form = step_to_json(step);
  substitute_json_strings(form, vars);
  auto out = step_from_json(form);
  if (!out) return std::unexpected(fmt::format("substitution produced an invalid step: {}", out.error()));
  return out;
}

std::expected<std::string, std::string> resolve_scenario_path(std::string_view root, std::string_view path) {
  const std::filesystem::path p(path);
  if (p.is_absolute()) return std::string(path);
  // A marker's value or a written "../" must not reach files beside the workspace.
  const auto normal = p.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..")
    return std::unexpected(fmt::format("path '{}' leads outside the workspace folder '{}'", path, root));
  return decode_utf8_lossy((std::filesystem::path(root) / p).string());
}

}  // namespace corvane

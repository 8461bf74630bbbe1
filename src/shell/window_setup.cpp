/*
 * Builds the script that an isolated world in each frame of a web view runs to report context-menu
 * targets and accelerator keys through a binding. It also decides, from a model of the browser's
 * menu, which entries the shell keeps. The decision is worked out here for all 16 target kinds and
 * put into the script as a count per kind, so the page itself suppresses a menu that would keep
 * nothing. Reports come back to on_input_report, which records them only while the input log is
 * on. Taking the log sets its new state and pushes that state into listeners that are already
 * running.
 */
#include "shell/window_setup.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "shell/navigation_checks.h"
#include "shell/shell_core.h"
#include "shell/webview_platform.h"

namespace {

// The isolated world's name also lets push_log_state reach every listener's context afterwards.
constexpr const char* kWorld = "quelto-menu-keys";
constexpr const char* kBinding = "__queltoInput";

struct InputLog {
  std::mutex mutex;
  std::optional<std::vector<Json>> records;  // none: off
};
// Created once on first use and never destroyed.
InputLog& input_log() {
  static InputLog* log = new InputLog;
  return *log;
}

bool log_on() {
  std::lock_guard lock(input_log().mutex);
  return input_log().records.has_value();
}

void log_record(Json record) {
  std::lock_guard lock(input_log().mutex);
  if (input_log().records) input_log().records->push_back(std::move(record));
}

// Entries that act on the whole page; an editable target drops exactly these and keeps the rest.
const char* kPageWide[] = {"back", "forward", "reload", "saveAs", "print", "share", "webCapture", "webSelect",
                           "inspectElement", "openLinkInNewWindow"};

// The menu decisions for every kind of target, keyed "EeSLI" digits: editable, selection, link, image.
Json menu_table() {
  // Bits 8, 4, 2, 1 of `bits` give editable, selection, link, image, which is the order of the
  // key's digits.
  Json table = Json::object();
  for (int bits = 0; bits < 16; ++bits) {
    bool e = bits & 8, s = bits & 4, l = bits & 2, i = bits & 1;
    auto entries = browser_menu_for(e, s, l, i);
    auto keep = choose_shell_menu_items(entries, e);
    Json kept = Json::array();
    for (size_t k = 0; k < entries.size(); ++k)
      if (keep[k] && !entries[k].separator) kept.push_back(entries[k].name);
    std::string key = fmt::format("{}{}{}{}", int(e), int(s), int(l), int(i));
    // The value is how many named entries survive, not their names: key "0000" offers
    // back…inspectElement, keeps none of them, and maps to 0, while "0100" keeps "copy" and maps
    // to 1.
    table[key] = kept.size();
  }
  return table;
}

// {0} is the binding's name, {1} the menu table's JSON and {2} the log flag. The
// __queltoInputState guard keeps a second run in the same world from adding the listeners twice.
std::string listener_script(bool log) {
  return fmt::format(R"JS((() => {{
  if (globalThis.__queltoInputState) return;
  const report = globalThis.{0};
  if (typeof report !== 'function') return;
  const kept = {1};
  const state = {{ log: {2} }};
  globalThis.__queltoInputState = state;
  const within = (t, selector) => !!(t && t.closest && t.closest(selector));
  window.addEventListener('contextmenu', (e) => {{
    const t = e.target && e.target.nodeType === 1 ? e.target : (e.target && e.target.parentElement);
    const editable = !!(t && (t.isContentEditable || within(t, 'input, textarea, select')));
    const selection = String(window.getSelection ? window.getSelection() : '').length > 0;
    const key = [editable, selection, within(t, 'a[href]'), within(t, 'img')].map((b) => (b ? 1 : 0)).join('');
    report(JSON.stringify({{ t: 'menu', key }}));
    if (state.log || kept[key] === 0) e.preventDefault();
  }}, true);
  const accelerator = (e) => (e.keyCode >= 112 && e.keyCode <= 135) || e.keyCode === 27 || e.ctrlKey || e.altKey;
  const browserKey = (e) => {{
    const k = e.keyCode;
    if (k === 116 || k === 114 || k === 117 || k === 118 || k === 121 || k === 122 || k === 123) return true;
    if (e.altKey && (k === 37 || k === 39 || k === 36)) return true;
    if (e.ctrlKey && [82, 70, 71, 80, 83, 85, 79, 72, 74, 68, 187, 189, 48, 107, 109, 61, 173].includes(k)) return true;
    if (e.ctrlKey && e.shiftKey && [73, 74, 67, 66, 46].includes(k)) return true;
    return false;
  }};
  const onKey = (e) => {{
    if (!accelerator(e)) return;
    report(JSON.stringify({{ t: 'key', key: e.keyCode }}));
    if (browserKey(e)) e.preventDefault();
  }};
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', onKey, true);
}})();)JS",
                     kBinding, json_text(menu_table()), log ? "true" : "false");
}

// Parses a report from the page script; malformed or non-object JSON and unknown kinds are dropped
// without a record.
void on_input_report(const std::string& payload) {
  Json report = Json::parse(payload, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return;
  std::string kind = report.value("t", "");
  if (kind == "key") {
    if (report.contains("key") && report["key"].is_number_unsigned())
      log_record(Json{{"key", report["key"].get<uint64_t>()}});
    return;
  }
  if (kind != "menu") return;
  std::string key = report.value("key", "");
  // Only a four-digit key is accepted; any digit other than '1' counts as false.
  if (key.size() != 4) return;
  bool e = key[0] == '1', s = key[1] == '1', l = key[2] == '1', i = key[3] == '1';
  // The menu is built again from the key rather than taken from the page, so the record shows what
  // the shell would offer and keep for that target.
  auto entries = browser_menu_for(e, s, l, i);
  auto keep = choose_shell_menu_items(entries, e);
  Json offered = Json::array(), kept = Json::array();
  for (size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].separator) continue;
    offered.push_back(entries[k].name);
    if (keep[k]) kept.push_back(entries[k].name);
  }
  // "field" is the editable flag. Separators appear in neither list.
  log_record(Json{{"field", e}, {"offered", offered}, {"kept", kept}});
}

// Tells every listener already running whether the log records (menus are then never shown).
void push_log_state(bool on) {
  // Runs in each live context of the world, in every shell. A context whose listener has not been
  // set up yet is left unchanged by the && guard.
  for_each_shell_world(kWorld, std::string("globalThis.__queltoInputState && (globalThis.__queltoInputState.log = ") +
                                   (on ? "true" : "false") + ")");
}

}  // namespace

// Non-editable targets keep only entries whose names start with "copy". Separators are decided
// afterwards, in a second pass.
std::vector<bool> choose_shell_menu_items(const std::vector<MenuEntry>& entries, bool editable) {
  std::vector<bool> keep(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.separator) continue;
    if (editable) {
      bool page_wide = false;
      for (const char* name : kPageWide) page_wide |= e.name == name;
      keep[i] = !page_wide;
    } else {
      keep[i] = e.name.starts_with("copy");
    }
  }
  // `mark` means a kept entry came after the last kept separator. A separator is kept only when
  // such an entry lies before it and another kept entry lies after it, so a kept menu never has a
  // leading, trailing or doubled separator. For key "1000", the separator after redo is kept, and
  // the one before inspectElement is dropped because inspectElement, a page-wide entry, is not
  // kept.
  bool mark = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].separator) {
      if (keep[i]) mark = true;
      continue;
    }
    if (!mark) continue;
    bool later = false;
    for (size_t j = i + 1; j < entries.size(); ++j) later |= !entries[j].separator && keep[j];
    if (later) {
      keep[i] = true;
      mark = false;
    }
  }
  return keep;
}

std::vector<MenuEntry> browser_menu_for(bool editable, bool selection, bool link, bool image) {
  std::vector<MenuEntry> m;
  // Adds a separator only after an entry, so the model never starts with one or holds two in a
  // row.
  auto sep = [&] {
    if (!m.empty() && !m.back().separator) m.push_back({"", true});
  };
  if (link) {
    m.push_back({"openLinkInNewTab"});
    m.push_back({"openLinkInNewWindow"});
    sep();
    m.push_back({"saveLinkAs"});
    m.push_back({"copyLinkLocation"});
    sep();
  }
  if (image) {
    m.push_back({"saveImageAs"});
    m.push_back({"copyImage"});
    m.push_back({"copyImageLocation"});
    sep();
  }
  if (editable) {
    m.push_back({"undo"});
    m.push_back({"redo"});
    sep();
    m.push_back({"cut"});
    m.push_back({"copy"});
    m.push_back({"paste"});
    m.push_back({"pasteAndMatchStyle"});
    m.push_back({"selectAll"});
    sep();
  } else if (selection) {
    m.push_back({"copy"});
    m.push_back({"share"});
    sep();
  } else if (!link && !image) {
    m.push_back({"back"});
    m.push_back({"forward"});
    m.push_back({"reload"});
    sep();
    m.push_back({"saveAs"});
    m.push_back({"print"});
    m.push_back({"webCapture"});
    sep();
  }
  // Every target ends with inspectElement.
  m.push_back({"inspectElement"});
  return m;
}

// Records are moved out under the lock. A new, empty list turns the log on and resetting the
// optional turns it off.
Json take_webview_input_log(bool keep_recording) {
  Json out = Json::array();
  {
    std::lock_guard lock(input_log().mutex);
    if (input_log().records)
      for (auto& r : *input_log().records) out.push_back(std::move(r));
    if (keep_recording) input_log().records.emplace();
    else input_log().records.reset();
  }
  // Called after the lock is released, since it evaluates script in every shell's world.
  push_log_state(keep_recording);
  return out;
}

Status install_preview_frame_check(const WebViewRef& view, std::optional<std::string> origin) {
  // `origin` is copied into both closures, so the check outlives the caller's value.
  return run_on_webview(view, [origin](PlatformWebView& pv) {
    webview_set_frame_check(pv, [origin](const std::string& url) {
      // url_origin has no value for an address it cannot parse, and such navigations are allowed.
      if (!url_origin(url)) return true;  // an address that does not parse is left alone
      return may_load_preview_frame(url, origin ? std::optional<std::string_view>(*origin) : std::nullopt);
    });
  });
}

Status install_menu_and_key_handling(const WebViewRef& view) {
  return run_on_webview(view, [](PlatformWebView& pv) {
    // log_on is read when this runs on the main thread, so the script starts with the log state of
    // that moment. Later changes reach it through push_log_state.
    webview_add_isolated_script(pv, kWorld, listener_script(log_on()), kBinding, on_input_report);
  });
}

// The GTK smoke's checks of the command bridge and of events, the way hostile pages and payloads
// would use them: values round-trip exactly, lone surrogates and deep nesting are handled, errors
// and unknown commands answer as text, shell operations need their grant, and event payloads
// arrive intact, in order, and run nothing.
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tools/gtk_smoke/checks.h"

namespace smoke {

// Sends commands from the probe page and compares each answer, an object holding either "ok" with
// the result or "err" with a text. The last two checks ask for the same shell operation, first
// from the probe window without the grant and then from "setup" with it.
void check_bridge(const shell::App& app, Checks& checks) {
  // Text that is easily damaged on the way: a line separator, a closing script tag, quotes and a
  // backslash, next to a number and a list with a null.
  const Json args = {{"text", "привет \u2028 </script> \"q\" \\"}, {"n", 42}, {"list", {1, nullptr, true}}};
  Json echo = invoke(app, kProbeLabel, "smoke_echo", args);
  checks.expect("command round-trips through the dispatcher", same(echo, Json{{"ok", args}}), echo.dump());

  Json later = invoke(app, kProbeLabel, "smoke_later", {{"v", "из потока"}});
  checks.expect("command answered from another thread", same(later, Json{{"ok", {{"v", "из потока"}}}}), later.dump());

  // Half an emoji, as a page gets when it cuts a string by its length.
  auto cut = probe::run_script(app, kProbeLabel,
                               "try { return {ok: await window.__VUVO_TRANSPORT__.invoke('smoke_echo', "
                               "{text: '\\u{1F600}x'.slice(0, 1)})}; } catch (e) { return {err: e}; }");
  // The emoji is two UTF-16 units, and slice(0, 1) keeps the first alone, which has no valid UTF-8
  // form. The three expected bytes are U+FFFD.
  checks.expect("a lone surrogate in a page call arrives as a replacement character",
                cut && same(*cut, Json{{"ok", {{"text", "\xEF\xBF\xBD"}}}}), cut ? cut->dump() : cut.error());

  // Arguments nested deeper than the bridge takes are refused like malformed ones, however deep.
  auto deep = probe::run_script(
      app, kProbeLabel,
      "const answers = []; for (const depth of [1000, 5000]) { let v = []; "
      "for (let i = 0; i < depth; i++) v = [v]; "
      "try { await window.__VUVO_TRANSPORT__.invoke('smoke_echo', {v}); answers.push('ok'); } "
      "catch (e) { answers.push(String(e)); } } return answers;");
  // An ordinary call after the deep ones shows that the bridge still answers.
  Json alive = invoke(app, kProbeLabel, "smoke_echo", {{"after", "deep"}});
  // At depth 1000 the exact refusal text is expected; at 5000 any answer other than "ok" will do.
  checks.expect("deeply nested page calls are refused and the program lives on",
                deep && (*deep)[0] == "malformed command request" && (*deep)[1] != "ok" &&
                    same(alive, Json{{"ok", {{"after", "deep"}}}}),
                fmt::format("{} {}", deep ? deep->dump() : deep.error(), alive.dump()));

  Json failing = invoke(app, kProbeLabel, "smoke_fail", Json::object());
  checks.expect("command error reaches the page as its text", failing == Json{{"err", "Не удалось"}}, failing.dump());

  Json permissions = invoke(app, kProbeLabel, "permissions", Json::object());
  checks.expect("program command answered by the program's dispatcher",
                same(permissions, Json{{"ok", {{"accessibility", true}, {"screen", true}}}}), permissions.dump());
  Json unknown = invoke(app, kProbeLabel, "no_such_command", Json::object());
  checks.expect("unknown command is answered as not found",
                unknown == Json{{"err", "Command no_such_command not found"}}, unknown.dump());

  Json refused = invoke(app, kProbeLabel, "shell:window.hide", Json::object());
  // The key is tested first, because reading a missing "err" as a string would throw.
  checks.expect("shell operation refused for a window without the grant",
                refused.contains("err") && refused["err"].get<std::string>().find("not allowed") != std::string::npos,
                refused.dump());

  auto setup = app.window("setup");
  // The window has to be visible before the call, or finding it hidden afterwards would prove
  // nothing. Its page must be loaded too, since the call is made from there.
  setup->show();
  wait_loaded(app, "setup");
  Json hidden = invoke(app, "setup", "shell:window.hide", Json::object());
  auto visible = setup->is_visible();
  checks.expect("granted shell operation hides its own window", hidden == Json{{"ok", nullptr}} && visible && !*visible,
                hidden.dump());
}

// Expects that the caller has already sent `early` to the probe window as a "smoke-event", before
// its page loaded; it is looked for as the first such event. The second half takes the page's
// receiver away for a while and puts it back, so later events reach the page as before.
void check_events(const shell::App& app, Checks& checks, const Json& early) {
  const Json hostile = {
      {"close", "</script><script>window.pwned = 1</script>"},
      {"quotes", "\"'`${window.pwned = 2}`"},
      {"breakout", "\"); window.pwned = 3; (\""},
      {"backslashes", "\\\\\" \\u0041"},
      {"separators", "a\u2028b\u2029c"},
      {"text", "Привет, мир"},
  };
  app.emit_to(kProbeLabel, "smoke-event", hostile);
  // Two events are awaited: the early one and the one just sent.
  const bool arrived = wait_in_page(app, kProbeLabel,
                                    "return window.smokeEvents.filter((e) => e[0] === 'smoke-event').length >= 2;");
  // An undefined value has no JSON form, so an untouched window.pwned is returned as null.
  auto got = probe::run_script(
      app, kProbeLabel,
      "return {events: window.smokeEvents.filter((e) => e[0] === 'smoke-event').map((e) => e[1]), "
      "pwned: window.pwned === undefined ? null : window.pwned};");
  checks.expect("event emitted before the page loaded reaches it",
                arrived && got && (*got)["events"].size() >= 1 && same((*got)["events"][0], early),
                got ? got->dump() : got.error());
  // Exactly two events are required, so a payload delivered twice fails as well.
  checks.expect("hostile event payload arrives intact and runs nothing",
                arrived && got && (*got)["events"].size() == 2 && same((*got)["events"][1], hostile) &&
                    (*got)["pwned"].is_null(),
                got ? got->dump() : got.error());

  // A page without its receiver yet (the view may call a page loaded before its scripts ran):
  // what comes meanwhile waits and then arrives in order.
  auto cleared = probe::run_script(app, kProbeLabel,
                                   "window.keptReceiver = window.__vuvo_receive; window.__vuvo_receive = undefined; "
                                   "return window.__vuvo_receive === undefined;");
  // Sent only after the script above has returned, when the receiver is already gone.
  app.emit_to(kProbeLabel, "smoke-late", Json{{"n", 1}});
  app.emit_to(kProbeLabel, "smoke-late", Json{{"n", 2}});
  // Gives both events time to reach the page while it has no receiver.
  std::this_thread::sleep_for(300ms);
  // `before` is taken in the same turn that sets the receiver, so 0 means that nothing was
  // delivered earlier. The 200 ms pause then lets the waiting events come in before the kept
  // receiver returns.
  auto late = probe::run_script(app, kProbeLabel,
                                "const seen = [];"
                                "window.__vuvo_receive = (n, p) => { if (n === 'smoke-late') seen.push(p.n); };"
                                "const before = seen.length;"
                                "await new Promise((r) => setTimeout(r, 200));"
                                "window.__vuvo_receive = window.keptReceiver;"
                                "return {before, seen};");
  checks.expect("events that come before the page sets its receiver reach it afterwards, in order",
                cleared && *cleared == Json(true) && late && same(*late, Json{{"before", 0}, {"seen", {1, 2}}}),
                late ? late->dump() : late.error());
}

}  // namespace smoke

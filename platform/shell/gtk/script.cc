/*
 * Builds the JavaScript text that links native code and web pages, and the JSON shape of an
 * answer. The bridge script defines fixed properties on the page's window; the event script later
 * calls one of them, so it has an effect only in a page where the bridge has run. Values reach
 * script text through js_literal, while reply_envelope produces the object that the bridge's
 * invoke unpacks. No state is kept between calls.
 */
#include "platform/shell/gtk/script.h"

#include <fmt/format.h>

namespace shell::gtk {

// Works on the dumped text, since the sequences it rewrites can only stand inside JSON strings,
// where an escape reads back as the same character. For example "</x>" becomes "<\/x>", one byte
// longer, and still parses to "</x>".
std::string js_literal(const Json& value) {
  std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // U+2028 / U+2029 are E2 80 A8 / E2 80 A9; they only occur inside string literals.
    if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
        (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two trailing bytes of the character; the loop's own step passes the first.
      i += 2;
    } else if (c == '<' && i + 1 < raw.size() && raw[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// In the template a doubled brace is fmt's escape for one JavaScript brace, and a single brace
// marks a named argument. The handler name is inserted bare after a dot, so it must be a valid
// JavaScript identifier; the label goes in as a quoted literal.
std::string bridge_script(std::string_view window_label, bool composited) {
  // Replies arrive as {"ok": value} or {"err": text}; anything else is a broken bridge.
  return fmt::format(
      R"JS((function () {{
  const handler = window.webkit.messageHandlers.{handler};
  Object.defineProperty(window, "__VUVO_LABEL__", {{ value: {label}, writable: false, configurable: false }});
  Object.defineProperty(window, "__VUVO_COMPOSITED__", {{ value: {composited}, writable: false, configurable: false }});
  const transport = Object.freeze({{
    invoke(name, args) {{
      return handler.postMessage({{ name: String(name), args: args === undefined ? {{}} : args }}).then((reply) => {{
        if (reply && Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
        throw (reply && typeof reply.err === "string") ? reply.err : "malformed reply from the shell";
      }});
    }},
  }});
  Object.defineProperty(window, "__VUVO_TRANSPORT__", {{ value: transport, writable: false, configurable: false }});
  // The web view may report a page loaded before its scripts have run, so events that come
  // before the page sets its receiver wait here (the newest 256) and reach it in order.
  const early = [];
  let receiver;
  let flushing = false;
  const flush = () => {{
    flushing = false;
    while (receiver && early.length) {{
      const [name, payload] = early.shift();
      try {{ receiver(name, payload); }} catch (e) {{ console.error(e); }}
    }}
  }};
  Object.defineProperty(window, "__vuvo_receive", {{
    configurable: false,
    get() {{ return receiver; }},
    set(fn) {{
      receiver = typeof fn === "function" ? fn : undefined;
      // After the assigning script has finished, so the page is ready for what waited.
      if (receiver && early.length && !flushing) {{ flushing = true; queueMicrotask(flush); }}
    }},
  }});
  Object.defineProperty(window, "__VUVO_DELIVER__", {{
    writable: false,
    configurable: false,
    value(name, payload) {{
      if (receiver && !early.length) return receiver(name, payload);
      early.push([name, payload]);
      if (early.length > 256) early.shift();
      if (receiver && !flushing) {{ flushing = true; queueMicrotask(flush); }}
    }},
  }});
}})();)JS",
      fmt::arg("handler", kBridgeHandler), fmt::arg("label", js_literal(Json(std::string(window_label)))),
      fmt::arg("composited", composited ? "true" : "false"));
}

// The leading && makes the script do nothing in a page that has no bridge, instead of throwing.
std::string event_script(std::string_view event, const Json& payload) {
  return fmt::format("window.__VUVO_DELIVER__ && window.__VUVO_DELIVER__({}, {});",
                     js_literal(Json(std::string(event))), js_literal(payload));
}

Json reply_envelope(const Result<Json>& answer) {
  Json out = Json::object();
  if (answer) {
    // A null value still creates the key. The bridge tests for the key and not for a truthy value,
    // so the promise resolves with null.
    out["ok"] = *answer;
  } else {
    out["err"] = answer.error();
  }
  return out;
}

}  // namespace shell::gtk

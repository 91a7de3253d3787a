// The machinery behind one command-table row: reads the handles and page arguments a handler
// declares (from its parameter types, in order), calls it and turns its result into the answer.
//
// Parameter kinds, by type: `shell::App&` (app), `shell::Window&` (window), `AppState&` (state);
// page arguments `std::string` (text), `bool` (flag), `double` (number), `std::optional` of
// those (absent or null is none), `std::vector<std::string>`, `std::vector<ScenarioMenuItem>`
// and `Json` (any JSON value, taken as sent). Results: void, a JSON-encodable value, or std::expected of either with the
// error text; `NoAnswer` for a handler after which nothing may be sent.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "platform/shell/shell.h"

namespace app {

using Json = shell::Json;

// Returned by a handler that ends the process (relaunch): the page gets no answer.
struct NoAnswer {};

// What a page argument holds, by the handler's parameter type: text, flag, number, a list of
// texts, a list of scenario menu items, or any JSON value taken as sent. An optional argument may
// be left out or sent as null.
enum class ArgumentKind { Text, Flag, Number, TextList, MenuItems, Any };
struct ArgumentType {
  ArgumentKind kind = ArgumentKind::Any;
  bool optional = false;
};

// Where the handler's parameters come from: the request and the table row.
struct CallSite {
  shell::App& app;
  const shell::CommandRequest& request;
  std::string_view command;
};

namespace detail {

std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
std::string window_unavailable();
std::string state_unregistered(std::string_view command);
// "invalid type: <what was found>, expected <what was wanted>".
std::string invalid_type(const Json& found, std::string_view expected);

// Reads one JSON value into T, or the reader's description of the mismatch.
template <typename T>
struct Read;

template <>
struct Read<std::string> {
  static std::expected<std::string, std::string> from(const Json& j) {
    if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
    return j.get<std::string>();
  }
};
template <>
struct Read<bool> {
  static std::expected<bool, std::string> from(const Json& j) {
    if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
    return j.get<bool>();
  }
};
template <>
struct Read<double> {
  static std::expected<double, std::string> from(const Json& j) {
    if (!j.is_number()) return std::unexpected(invalid_type(j, "f64"));
    return j.get<double>();
  }
};
// An object with text fields "id" and "name" (other keys ignored), or a two-element array [id, name].
template <>
struct Read<assistant::ScenarioMenuItem> {
  static std::expected<assistant::ScenarioMenuItem, std::string> from(const Json& j) {
    assistant::ScenarioMenuItem item;
    if (j.is_array()) {
      if (j.size() != 2) {
        return std::unexpected("invalid length " + std::to_string(j.size()) +
                               ", expected struct ScenarioMenuItem with 2 elements");
      }
      for (auto [index, field] : {std::pair{std::size_t{0}, &item.id}, std::pair{std::size_t{1}, &item.name}}) {
        auto value = Read<std::string>::from(j[index]);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
      }
      return item;
    }
    if (!j.is_object()) return std::unexpected(invalid_type(j, "struct ScenarioMenuItem"));
    for (auto [key, field] : {std::pair{"id", &item.id}, std::pair{"name", &item.name}}) {
      auto it = j.find(key);
      if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
      auto value = Read<std::string>::from(*it);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    return item;
  }
};
template <typename T>
struct Read<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const Json& j) {
    if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
    std::vector<T> out;
    out.reserve(j.size());
    for (const Json& element : j) {
      auto value = Read<T>::from(element);
      if (!value) return std::unexpected(value.error());
      out.push_back(std::move(*value));
    }
    return out;
  }
};
template <>
struct Read<Json> {
  static std::expected<Json, std::string> from(const Json& j) { return j; }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename P>
using Bare = std::remove_cvref_t<P>;

template <typename T>
constexpr ArgumentKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return ArgumentKind::Text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return ArgumentKind::Flag;
  } else if constexpr (std::is_same_v<T, double>) {
    return ArgumentKind::Number;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return ArgumentKind::TextList;
  } else if constexpr (std::is_same_v<T, std::vector<assistant::ScenarioMenuItem>>) {
    return ArgumentKind::MenuItems;
  } else {
    static_assert(std::is_same_v<T, Json>, "a page argument type without a kind");
    return ArgumentKind::Any;
  }
}

template <typename P>
constexpr ArgumentType argument_type() {
  using T = Bare<P>;
  if constexpr (IsOptional<T>::value) {
    return {kind_of<typename T::value_type>(), true};
  } else {
    return {kind_of<T>(), false};
  }
}

template <typename P>
constexpr bool is_handle = std::is_same_v<Bare<P>, shell::App> || std::is_same_v<Bare<P>, shell::Window> ||
                           std::is_same_v<Bare<P>, AppState>;

// What a parameter is kept in between decoding and the call.
template <typename P>
struct Slot {
  using Type = std::optional<Bare<P>>;
  static Bare<P>& get(Type& slot) { return *slot; }
};
template <>
struct Slot<shell::App&> {
  using Type = shell::App*;
  static shell::App& get(Type slot) { return *slot; }
};
template <>
struct Slot<shell::Window&> {
  using Type = std::shared_ptr<shell::Window>;
  static shell::Window& get(Type& slot) { return *slot; }
};
template <>
struct Slot<AppState&> {
  using Type = std::shared_ptr<AppState>;
  static AppState& get(Type& slot) { return *slot; }
};

// Fills one page argument by the reading rules; the error is the whole answer text.
template <typename P>
std::expected<void, std::string> fill_argument(const CallSite& site, std::string_view key,
                                               typename Slot<P>::Type& slot) {
  using T = Bare<P>;
  if (site.request.raw_bytes) {
    return std::unexpected(invalid_args(site.command, key, bytes_payload(site.command, key)));
  }
  const Json* value = nullptr;
  if (site.request.payload && site.request.payload->is_object()) {
    auto it = site.request.payload->find(key);
    if (it != site.request.payload->end()) value = &*it;
  }
  if constexpr (IsOptional<T>::value) {
    if (value == nullptr || value->is_null()) {
      slot.emplace(std::nullopt);
      return {};
    }
    auto read = Read<typename T::value_type>::from(*value);
    if (!read) return std::unexpected(invalid_args(site.command, key, read.error()));
    slot.emplace(std::move(*read));
  } else {
    if (value == nullptr) return std::unexpected(invalid_args(site.command, key, missing_key(site.command, key)));
    auto read = Read<T>::from(*value);
    if (!read) return std::unexpected(invalid_args(site.command, key, read.error()));
    slot.emplace(std::move(*read));
  }
  return {};
}

template <typename P>
std::expected<void, std::string> fill_handle(const CallSite& site, typename Slot<P>::Type& slot) {
  using T = Bare<P>;
  if constexpr (std::is_same_v<T, shell::App>) {
    slot = &site.app;
  } else if constexpr (std::is_same_v<T, shell::Window>) {
    slot = site.request.window_label.empty() ? nullptr : site.app.window(site.request.window_label);
    if (!slot) return std::unexpected(window_unavailable());
  } else {
    slot = site.app.try_state<AppState>();
    if (!slot) return std::unexpected(state_unregistered(site.command));
  }
  return {};
}

// JSON of a handler's successful value.
inline Json encode(const Json& value) { return value; }
template <typename T>
Json encode(const std::optional<T>& value) {
  return value ? encode(*value) : Json(nullptr);
}
template <typename T>
Json encode(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(encode(v));
  return out;
}
template <typename A, typename B>
Json encode(const std::pair<A, B>& pair) {
  return Json::array({encode(pair.first), encode(pair.second)});
}
template <typename T>
  requires(!std::is_same_v<T, Json>)
Json encode(const T& value) {
  return Json(value);
}

template <typename R>
struct Answer {
  static std::optional<shell::Result<Json>> of(R&& value) { return encode(value); }
};
template <>
struct Answer<NoAnswer> {
  static std::optional<shell::Result<Json>> of(NoAnswer&&) { return std::nullopt; }
};
template <typename T>
struct Answer<std::expected<T, std::string>> {
  static std::optional<shell::Result<Json>> of(std::expected<T, std::string>&& value) {
    if (!value) return shell::Result<Json>(std::unexpected(std::move(value.error())));
    if constexpr (std::is_void_v<T>) {
      return Json(nullptr);
    } else {
      return encode(*value);
    }
  }
};

// Number of page arguments among the first I parameters.
template <std::size_t I, typename... P>
constexpr std::size_t key_index() {
  constexpr std::array<bool, sizeof...(P) + 1> handles{is_handle<P>..., false};
  std::size_t n = 0;
  for (std::size_t i = 0; i < I; ++i) n += handles[i] ? 0u : 1u;
  return n;
}

template <typename... P>
constexpr bool handles_first() {
  constexpr std::array<bool, sizeof...(P) + 1> handles{is_handle<P>..., false};
  bool seen_argument = false;
  for (std::size_t i = 0; i < sizeof...(P); ++i) {
    if (!handles[i]) seen_argument = true;
    if (handles[i] && seen_argument) return false;
  }
  return true;
}

template <typename... P>
constexpr std::size_t argument_count() {
  return (std::size_t{0} + ... + (is_handle<P> ? 0 : 1));
}

// Decodes every parameter in declared order (stopping at the first failure), calls the
// handler and returns the answer to send; nothing when no answer may be sent.
template <typename R, typename... P, std::size_t... I>
std::optional<shell::Result<Json>> call_with(const CallSite& site, const std::string_view* keys, R (*handler)(P...),
                                             std::index_sequence<I...>) {
  static_assert(handles_first<P...>(), "handles come before page arguments");
  std::tuple<typename Slot<P>::Type...> slots{};
  std::expected<void, std::string> status;
  [[maybe_unused]] auto fill = [&]<std::size_t N, typename Param>() {
    if constexpr (is_handle<Param>) {
      status = fill_handle<Param>(site, std::get<N>(slots));
    } else {
      status = fill_argument<Param>(site, keys[key_index<N, P...>()], std::get<N>(slots));
    }
    return status.has_value();
  };
  static_cast<void>((fill.template operator()<I, P>() && ...));
  if (!status) return shell::Result<Json>(std::unexpected(std::move(status.error())));
  if constexpr (std::is_void_v<R>) {
    handler(Slot<P>::get(std::get<I>(slots))...);
    return Json(nullptr);
  } else {
    return Answer<R>::of(handler(Slot<P>::get(std::get<I>(slots))...));
  }
}

}  // namespace detail

// Runs one request against `handler` with the row's argument keys.
template <auto Handler>
std::optional<shell::Result<Json>> call_handler(const CallSite& site, const std::string_view* keys) {
  return []<typename R, typename... P>(const CallSite& s, const std::string_view* k, R (*h)(P...)) {
    return detail::call_with(s, k, h, std::index_sequence_for<P...>{});
  }(site, keys, Handler);
}

template <auto Handler>
constexpr std::size_t handler_argument_count() {
  return []<typename R, typename... P>(R (*)(P...)) { return detail::argument_count<P...>(); }(Handler);
}

// The types of the handler's page arguments, in declared order.
template <auto Handler>
constexpr std::array<ArgumentType, handler_argument_count<Handler>()> handler_argument_types() {
  return []<typename R, typename... P>(R (*)(P...)) {
    std::array<ArgumentType, handler_argument_count<Handler>()> types{};
    [[maybe_unused]] std::size_t next = 0;
    (
        [&] {
          if constexpr (!detail::is_handle<P>) types[next++] = detail::argument_type<P>();
        }(),
        ...);
    return types;
  }(Handler);
}

}  // namespace app

/*
 * Converts the stored update state between Data and JSON text, adds metrics to it, and orders
 * version strings. Reading goes from parse_data through read_snapshot and read_metric and is all
 * or nothing: one value of the wrong type rejects the whole text. Writing goes through the to_json
 * overloads, whose key names must match those the readers look for. record_update_metric changes
 * only the Data it is given, so saving is a separate step for the caller. For versions, is_newer
 * combines parse_semver and compare_semver, while dotted_numbers is a looser, independent reading.
 */
#include "update/records.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "platform/sys/json_read.h"
#include "platform/text/unicode.h"

namespace update {
namespace {

// An absent value is written as null rather than left out; the optional readers below turn null
// back into an absent value.
template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A copy whose objects, at every level, list their keys in ascending byte order.
Json sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sorted(element));
    return out;
  }
  if (!value.is_object()) return value;
  // The map does the ordering. It holds pointers into value, which stays unchanged while they are
  // used, so each element is copied only when its sorted form is built.
  std::map<std::string, const Json*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.emplace(it.key(), &it.value());
  Json out = Json::object();
  for (const auto& [key, element] : keys) out[key] = sorted(*element);
  return out;
}

// The file is read into the library's map-based value: unlike the ordered form, whose objects
// look a key up by a linear search, it adds each key in logarithmic time, so a file with many keys
// in one object does not take quadratic time to read.
using Read = nlohmann::json;

// True when no object in `text` (well-formed JSON) gives a key twice: the library would keep the
// last of them, and a record written twice over is not ours. A pass of its own, because the
// library's filtering parser rescans a list's elements after each object it holds.
bool keys_unique(std::string_view text) {
  struct Keys final : nlohmann::json_sax<Read> {
    // One set of seen keys for each object still being read, innermost last. The same key in a
    // parent and its child is therefore allowed: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> open;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      open.emplace_back();
      return true;
    }
    // insert reports false for a key already present, and returning false ends the parse, which
    // makes sax_parse return false as well.
    bool key(string_t& key) override { return open.back().insert(key).second; }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } keys;
  return Read::sax_parse(text, &keys);
}

// Reading: each helper answers false when the value has the wrong type.
bool read_u64(const Read& v, std::uint64_t& out) {
  // The library stores non-negative integers as unsigned, so -1 and 1.5 are both refused here
  // instead of being converted.
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}
bool read_optional_u64(const Read& v, std::optional<std::uint64_t>& out) {
  // Null is a valid value that clears out; only a value of another wrong type gives false.
  if (v.is_null()) return (out.reset(), true);
  std::uint64_t n = 0;
  if (!read_u64(v, n)) return false;
  out = n;
  return true;
}
bool read_string(const Read& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
bool read_optional_string(const Read& v, std::optional<std::string>& out) {
  if (v.is_null()) return (out.reset(), true);
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Unknown keys are skipped, so a record with additional fields still reads, but a known key with
// the wrong type rejects the snapshot.
std::optional<Snapshot> read_snapshot(const Read& j) {
  if (!j.is_object()) return std::nullopt;
  // Missing keys read as the stored defaults, which differ from a fresh status.
  Snapshot s;
  s.updates_enabled = false;
  s.phase.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Read& v = it.value();
    bool ok = true;
    if (key == "updates_enabled") {
      // The comma expression yields true after the assignment; without it a stored false would
      // look like a type error.
      ok = v.is_boolean() && (s.updates_enabled = v.get<bool>(), true);
    } else if (key == "phase") {
      ok = read_string(v, s.phase);
    } else if (key == "current_version") {
      ok = read_string(v, s.current_version);
    } else if (key == "pending_version") {
      ok = read_optional_string(v, s.pending_version);
    } else if (key == "target_version") {
      ok = read_optional_string(v, s.target_version);
    } else if (key == "last_checked") {
      ok = read_optional_u64(v, s.last_checked);
    } else if (key == "downloaded") {
      ok = read_u64(v, s.downloaded);
    } else if (key == "total") {
      ok = read_optional_u64(v, s.total);
    } else if (key == "error_code") {
      ok = read_optional_string(v, s.error_code);
    } else if (key == "error_message") {
      ok = read_optional_string(v, s.error_message);
    }
    if (!ok) return std::nullopt;
  }
  return s;
}

// Unlike a snapshot, a metric has no defaults: all four keys must be present. A key occurs once in
// the parsed object, so found reaches 4 only when none is missing; a record without "ts" stops at
// 3 and is refused. Other keys are ignored and props may be of any type.
std::optional<Metric> read_metric(const Read& j) {
  if (!j.is_object()) return std::nullopt;
  Metric m;
  int found = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Read& v = it.value();
    bool ok = true;
    if (key == "id") {
      ok = read_string(v, m.id), ++found;
    } else if (key == "name") {
      ok = read_string(v, m.name), ++found;
    } else if (key == "ts") {
      ok = read_u64(v, m.ts), ++found;
    } else if (key == "props") {
      // The read form lists every object's keys in ascending byte order already.
      m.props = Json(v), ++found;
    }
    if (!ok) return std::nullopt;
  }
  if (found != 4) return std::nullopt;
  return m;
}

}  // namespace

void to_json(Json& j, const Snapshot& s) {
  j = Json::object();
  j["updates_enabled"] = s.updates_enabled;
  j["phase"] = s.phase;
  j["current_version"] = s.current_version;
  j["pending_version"] = optional_json(s.pending_version);
  j["target_version"] = optional_json(s.target_version);
  j["last_checked"] = optional_json(s.last_checked);
  j["downloaded"] = s.downloaded;
  j["total"] = optional_json(s.total);
  j["error_code"] = optional_json(s.error_code);
  j["error_message"] = optional_json(s.error_message);
}

void to_json(Json& j, const Metric& m) {
  j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["ts"] = m.ts;
  j["props"] = m.props;
}

// These names must match the phase strings stored in a Snapshot; any other text, including an
// empty one, counts as idle.
bool is_busy(const std::string& phase) {
  return phase == "checking" || phase == "downloading" || phase == "installing";
}

// A pending version is withheld while updates are disabled, though it stays in the snapshot.
std::optional<std::string> ready_version(const Snapshot& s) {
  return s.updates_enabled ? s.pending_version : std::nullopt;
}

std::string serialize_data(const Data& data) {
  Json j = Json::object();
  j["status"] = data.status;
  Json events = Json::array();
  for (const auto& m : data.events) events.push_back(m);
  j["events"] = std::move(events);
  // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
  // the default handler would throw, and the result then passes the UTF-8 check in parse_data.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Data> parse_data(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto j = sys::parse_json<Read>(text);
  // keys_unique expects well-formed JSON, so it runs after the parse has succeeded.
  if (!j || !j->is_object() || !keys_unique(text)) return std::nullopt;
  Data data;
  // Applies when "status" is missing: the text {} reads as updates disabled, an empty phase and no
  // events.
  data.status = Snapshot{.updates_enabled = false, .phase = ""};
  for (auto it = j->begin(); it != j->end(); ++it) {
    if (it.key() == "status") {
      auto s = read_snapshot(it.value());
      if (!s) return std::nullopt;
      data.status = std::move(*s);
    } else if (it.key() == "events") {
      if (!it.value().is_array()) return std::nullopt;
      for (const auto& element : it.value()) {
        auto m = read_metric(element);
        if (!m) return std::nullopt;
        data.events.push_back(std::move(*m));
      }
    }
  }
  return data;
}

std::string new_metric_id() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version and variant bits of a random (version 4) UUID: a byte 0xa7 becomes 0x47 here,
  // and 0xff becomes 0xbf on the next line.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "update-";
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

// Null properties are dropped, and props that are not an object count as having none. The version
// comes from data.status, so that must be current before the call.
void record_update_metric(Data& data, const std::string& name, const Json& props, std::int64_t now_ms) {
  Json stored = Json::object();
  if (props.is_object()) {
    for (auto it = props.begin(); it != props.end(); ++it) {
      if (!it.value().is_null()) stored[it.key()] = it.value();
    }
  }
  // Set after the copy, so a caller's property of the same name cannot replace these two.
  stored["app_version"] = data.status.current_version;
  stored["platform"] = kMetricPlatform;
  if (data.events.size() >= kMaxStoredEvents) {
    // Drops the oldest events to leave room for one more. If the limit were 100 with 100 stored,
    // the newest 99 would stay and the append below would make 100 again.
    data.events.erase(data.events.begin(), data.events.end() - (kMaxStoredEvents - 1));
  }
  // A negative time is stored as 0; cast directly to unsigned it would become a huge timestamp.
  data.events.push_back(Metric{new_metric_id(), name, static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0)),
                               sorted(stored)});
}

// Accepts any count of numbers, leading zeros and one plus sign before each: "1.+02" gives {1, 2}.
// An empty piece, as in "1..2", any other character, or a number beyond 64 bits makes the whole
// text unreadable.
std::optional<std::vector<std::uint64_t>> dotted_numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Compares number by number, so 1.9 is less than 1.10, and a list that is a prefix of the other is
// the lesser: 1.2 comes before 1.2.0.
bool dotted_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

// "0" is accepted but "01" is not, nor is a number too large for 64 bits. Use out only after true:
// "12a" leaves 12 in it and returns false.
bool numeric_identifier(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty pieces and gives at least one, so "1." becomes "1" and "". The callers depend on
// this to refuse stray or missing separators.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" the hyphen must
  // not be taken for the start of a pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (const auto& id : split(v.build, '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (const auto& id : v.pre) {
      std::uint64_t n = 0;
      // An all-digit identifier must also fit in 64 bits without a leading zero. compare_semver
      // relies on this, since its std::stoull would throw on a larger number.
      if (!valid_identifier(id) || (all_digits(id) && !numeric_identifier(id, n))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  if (!numeric_identifier(core[0], v.major) || !numeric_identifier(core[1], v.minor) ||
      !numeric_identifier(core[2], v.patch)) {
    return std::nullopt;
  }
  return v;
}

// Returns -1, 0 or 1. Both arguments are expected to come from parse_semver.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(std::tie(a.major, a.minor, a.patch), std::tie(b.major, b.minor, b.patch))) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    int c = 0;
    // Numbers compare by value, so rc.9 ranks below rc.10; a number ranks below a word, so 1.0.0-1
    // comes before 1.0.0-rc.
    if (an && bn) {
      c = cmp(std::stoull(a.pre[i]), std::stoull(b.pre[i]));
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = cmp(a.pre[i], b.pre[i]);
    }
    if (c) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-rc is below 1.0.0-rc.1.
  if (int c = cmp(a.pre.size(), b.pre.size())) return c;
  // The build text is the last tie-breaker, compared as plain text, so 1.0.0+b ranks above
  // 1.0.0+a.
  return cmp(a.build, b.build);
}

// An unreadable offer is never newer. The offer is measured against base, or against running when
// base cannot be parsed; if neither can, every readable offer counts as newer. An equal version
// does not: 1.1.0 over 1.1.0 gives false.
bool is_newer(std::string_view offered, std::string_view base, std::string_view running) {
  auto release = parse_semver(offered);
  if (!release) return false;
  auto against = parse_semver(base);
  if (!against) against = parse_semver(running);
  if (!against) return true;
  return compare_semver(*release, *against) > 0;
}

}  // namespace update

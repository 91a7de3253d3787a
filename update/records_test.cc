/*
 * These tests pin down the pure functions that read, write and extend the stored update record and
 * that order versions. Most feed literal text in and compare exact output, so key order, number
 * ranges and the handling of null are part of what they hold fixed. The record tests go from
 * parsing to writing and back, then to appending metrics, while the version tests cover the plain
 * dotted form and the semantic form separately because the two accept different texts.
 */
#include "update/records.h"

#include <gtest/gtest.h>

namespace update {
namespace {

constexpr const char* kEvent = R"({"id":"update-1","name":"app_started","ts":5,"props":{}})";

// Splices the event in as raw text. A Json object could not carry a key given twice, so building
// the record that way would hide the duplicate from the parser.
std::string with_event(const std::string& event) {
  return std::string(R"({"status":{"phase":"ready","pending_version":"1.2.3"},"events":[)") + event + "]}";
}

TEST(UpdateStateFileTest, ReadsOnlyAWellFormedRecord) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Null passes only where the record can hold nothing, as in total, or where it stands for empty
  // props. For phase and updates_enabled it counts as a wrong type and rejects the whole record,
  // while unknown keys are skipped at any level.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"surrounding whitespace", " \n{} \t", true},
      {"extra keys at every level",
       R"({"x":1,"status":{"y":[1],"phase":"idle"},"events":[{"id":"a","name":"n","ts":1,"props":null,"z":{}}]})", true},
      {"one event", with_event(kEvent), true},
      {"not JSON", "{", false},
      {"text after the object", "{} x", false},
      {"not an object", "[]", false},
      {"not UTF-8", "{\"status\":{\"phase\":\"\xff\"}}", false},
      {"duplicate top-level key", R"({"events":[],"events":[]})", false},
      {"duplicate status key", R"({"status":{"phase":"idle","phase":"ready"}})", false},
      {"duplicate metric key", with_event(R"({"id":"a","id":"b","name":"n","ts":1,"props":{}})"), false},
      {"same key in two objects is fine", R"({"status":{"phase":"idle"},"events":[{"id":"a","name":"phase","ts":1,"props":{"phase":1}}]})", true},
      {"event without ts", with_event(R"({"id":"a","name":"n","props":{}})"), false},
      {"negative ts", with_event(R"({"id":"a","name":"n","ts":-1,"props":{}})"), false},
      {"fractional downloaded", R"({"status":{"downloaded":1.5}})", false},
      {"null phase", R"({"status":{"phase":null}})", false},
      {"null updates_enabled", R"({"status":{"updates_enabled":null}})", false},
      {"string total", R"({"status":{"total":"5"}})", false},
      {"null total", R"({"status":{"total":null}})", true},
      {"events not a list", R"({"events":{}})", false},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_data(c.text).has_value(), c.valid) << c.name;
}

// The values for absent keys differ from the initializers in Snapshot: updates_enabled becomes
// false, not true, and phase becomes empty, not "idle". A parser that started from a plain
// Snapshot would fail here.
TEST(UpdateStateFileTest, MissingKeysTakeTheStoredDefaults) {
  auto data = parse_data(R"({"status":{"current_version":"1.0.0"}})");
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->status.updates_enabled);
  EXPECT_EQ(data->status.phase, "");
  EXPECT_EQ(data->status.current_version, "1.0.0");
  EXPECT_TRUE(data->events.empty());
}

TEST(UpdateStateFileTest, WritesCompactJsonInDeclaredOrderAndReadsItBack) {
  Data data;
  data.status.current_version = "1.0.0";
  data.status.pending_version = "1.1.0";
  data.status.error_message = "Нет доступа";
  // The props are deliberately out of alphabetical order: writing keeps platform before code, and
  // only reading sorts them.
  data.events.push_back(Metric{"update-x", "update_failed", 7, Json{{"platform", "windows"}, {"code", "network"}}});
  EXPECT_EQ(serialize_data(data),
            R"({"status":{"updates_enabled":true,"phase":"idle","current_version":"1.0.0","pending_version":"1.1.0",)"
            R"("target_version":null,"last_checked":null,"downloaded":0,"total":null,"error_code":null,)"
            R"("error_message":"Нет доступа"},"events":[{"id":"update-x","name":"update_failed","ts":7,)"
            R"("props":{"platform":"windows","code":"network"}}]})");
  auto back = parse_data(serialize_data(data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, data.status);
  // Stored props come back with their keys sorted.
  EXPECT_EQ(back->events.at(0).props.dump(), R"({"code":"network","platform":"windows"})");
}

TEST(UpdateMetricTest, DropsNullsSetsTheStandardPropsAndSortsKeys) {
  Data data;
  data.status.current_version = "2.0.0";
  // Here target_version must vanish because it is null, the caller's own platform must be
  // overwritten, and b must land between the two standard keys.
  record_update_metric(data, "update_failed",
                       Json{{"source", "manual"}, {"target_version", nullptr}, {"platform", "windows"}, {"b", 1}}, 42);
  ASSERT_EQ(data.events.size(), 1u);
  const Metric& m = data.events[0];
  EXPECT_EQ(m.name, "update_failed");
  EXPECT_EQ(m.ts, 42u);
  // The pages of this system name it "linux" too.
  EXPECT_EQ(m.props.dump(), R"({"app_version":"2.0.0","b":1,"platform":"linux","source":"manual"})");
  // Seven characters of prefix plus the 36 of a hyphenated UUID.
  EXPECT_EQ(m.id.size(), 43u);
  EXPECT_TRUE(m.id.starts_with("update-"));
  // The version digit is at index 14 of a UUID, so at 7 + 14 = 21 here.
  EXPECT_EQ(m.id[21], '4');  // version 4
  EXPECT_NE(m.id, new_metric_id());

  // Null in place of a props object counts as no props, and a time before 1970 is clamped to 0
  // instead of wrapping to a huge unsigned number.
  record_update_metric(data, "x", nullptr, -5);
  EXPECT_EQ(data.events[1].ts, 0u);
  EXPECT_EQ(data.events[1].props.dump(), R"({"app_version":"2.0.0","platform":"linux"})");
}

TEST(UpdateMetricTest, KeepsTheNewestThousand) {
  Data data;
  // Filled directly, past the limit, so that one append has to remove the whole excess: 1501
  // events lose the oldest 501, numbers 0 to 500, and 501 comes first.
  for (int i = 0; i < 1500; ++i) data.events.push_back(Metric{"update-" + std::to_string(i), "old", 0, Json::object()});
  record_update_metric(data, "new", Json::object(), 1);
  ASSERT_EQ(data.events.size(), 1000u);
  EXPECT_EQ(data.events.front().id, "update-501");
  EXPECT_EQ(data.events.back().name, "new");
  record_update_metric(data, "newer", Json::object(), 1);
  ASSERT_EQ(data.events.size(), 1000u);
  EXPECT_EQ(data.events.front().id, "update-502");
}

TEST(UpdateVersionTest, DottedNumbers) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::uint64_t>> numbers;
  };
  // The two long numbers sit on either side of the 64-bit limit: 2^64 - 1 is accepted, and one
  // more gives nothing instead of wrapping to 0.
  const Case cases[] = {
      {"1.2.3", std::vector<std::uint64_t>{1, 2, 3}},
      {"+1.+2", std::vector<std::uint64_t>{1, 2}},
      {"18446744073709551615", std::vector<std::uint64_t>{18446744073709551615ull}},
      {"18446744073709551616", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"1.3.0-beta", std::nullopt},
      {"1.+", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dotted_numbers(c.text), c.numbers) << c.text;
  EXPECT_TRUE(dotted_less({1, 2, 9}, {1, 2, 10}));
  // Missing pieces are not padded with zeros, so 1.2 and 1.2.0 are different versions here.
  EXPECT_TRUE(dotted_less({1, 2}, {1, 2, 0}));
  EXPECT_FALSE(dotted_less({1, 2, 0}, {1, 2}));
}

TEST(UpdateVersionTest, OfferedReleaseIsNewerInSemanticOrder) {
  struct Case {
    const char* offered;
    const char* base;
    bool newer;
  };
  // Numeric pre-release parts compare as numbers, so rc.2 is below rc.10, while words compare as
  // text, so rc is above beta. The last two offers do not parse, one for lack of a patch number
  // and one for its leading zero.
  const Case cases[] = {
      {"1.0.1", "1.0.0", true},
      {"1.0.0", "1.0.0", false},
      {"0.9.9", "1.0.0", false},
      {"1.10.0", "1.9.0", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.2", "1.0.0-rc.10", false},
      {"1.0.0-rc.1", "1.0.0-beta", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0+2", "1.0.0+1", true},
      {"1.2", "1.0.0", false},
      {"01.0.0", "1.0.0", false},
  };
  // The running version is lower than every offer that parses, so a comparison that used it in
  // place of a valid base would wrongly call 0.9.9 newer than 1.0.0.
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.offered, c.base, "0.0.1"), c.newer) << c.offered << " vs " << c.base;
  // A base that is not a semantic version falls back to the running one.
  EXPECT_TRUE(is_newer("1.1.0", "1.2", "1.0.0"));
  EXPECT_FALSE(is_newer("1.1.0", "1.2", "1.1.0"));
}

}  // namespace
}  // namespace update

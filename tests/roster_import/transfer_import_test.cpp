#include <gtest/gtest.h>

#include "roster_import/roster_file.h"
#include "roster_import/transfer_import.h"

namespace kvt {
namespace {

Json eligible(Json entry) {
  Json base = {{"importEligible", true}, {"approvedForTournament", true}, {"madeWeight", true},
               {"weighInStatus", "Locked"}, {"name", "Jane Roe"}, {"officialWeight", 72.4}, {"division", "10U"}};
  for (auto& [key, value] : entry.items()) base[key] = value;
  return base;
}

Json import_transfer(const Json& transfer) {
  ImportOutcome outcome = parse_import_file("transfer.JSON", transfer.dump());
  EXPECT_TRUE(outcome.ok) << outcome.error;
  return outcome.reply;
}

TEST(TransferImport, SortsEntriesIntoWrestlersWithdrawalsAndSkippedRows) {
  const Json transfer = {
      {"exportType", "tournament_transfer"},
      {"sourceApp", "KVOstrel"},
      {"event", {{"id", " evt-1 "}, {"revision", "7"}, {"rulesVersion", "2024.1"}}},
      {"transferId", " tr-9 "},
      {"wrestlers",
       Json::array({
           eligible({{"entryId", "e1"}}),
           "not an object",
           eligible({{"name", nullptr}}),  // no entry id in a strict transfer
           eligible({{"entryId", "e4"}, {"bowedOut", true}, {"madeWeight", false}}),
           {{"entryId", "e5"}, {"name", "Sam Poe"}, {"importEligible", true}, {"approvedForTournament", true},
            {"madeWeight", false}, {"weighInStatus", "open"}},
           {{"entryId", "e6"}, {"name", "Al Bo"}},
           eligible({{"entryId", "e7"}, {"division", ""}}),
           eligible({{"entryId", "e8"}, {"weighInStatus", " locked"}}),  // not trimmed: not locked
           {{"wrestlerId", "e9"}, {"status", "Scratched"}},
       })},
  };
  const Json reply = import_transfer(transfer);
  EXPECT_EQ(reply["wrestlers"].size(), 1u);
  EXPECT_EQ(reply["wrestlers"][0]["sourceEntryId"], "e1");
  ASSERT_EQ(reply["withdrawals"].size(), 2u);
  EXPECT_EQ(reply["withdrawals"][0]["sourceEntryId"], "e4");
  EXPECT_EQ(reply["withdrawals"][0]["sourceStatus"], "withdrawn");
  EXPECT_EQ(reply["withdrawals"][1]["sourceEntryId"], "e9");
  const Json expected_skipped = Json::parse(R"([
    {"row":2,"entryId":"","reason":"Entry is not a JSON object."},
    {"row":3,"name":"","reason":"Missing stable entryId."},
    {"row":5,"entryId":"e5","name":"Sam Poe","reason":"did not make weight, weigh-in not locked"},
    {"row":6,"entryId":"e6","name":"Al Bo","reason":"not import eligible, not approved, did not make weight, weigh-in not locked"},
    {"row":7,"entryId":"e7","name":"Jane Roe","reason":"Missing name, division, or usable weight."},
    {"row":8,"entryId":"e8","name":"Jane Roe","reason":"weigh-in not locked"}
  ])");
  EXPECT_EQ(reply["skippedRows"].dump(), Json(expected_skipped).dump());
  EXPECT_EQ(reply["invalidRows"], 6);
  EXPECT_EQ(reply["headerSkipped"], false);
  EXPECT_EQ(reply["jsonImport"], true);
  EXPECT_EQ(reply["event"], transfer["event"]);
  EXPECT_EQ(reply["transferMeta"].dump(),
            R"({"sourceApp":"KVOstrel","sourceVersion":"","schemaVersion":"","eventId":"evt-1","transferId":"tr-9",)"
            R"("eventRevision":7,"rulesVersion":"2024.1","rulesHash":"","exportedAt":""})");
}

TEST(TransferImport, StrictnessDecidesWhetherEntriesNeedAStableId) {
  const Json no_id = eligible({});
  struct Case {
    Json envelope;
    bool strict;
  };
  const Case cases[] = {
      {{{"sourceApp", "Other App"}}, false},
      {{{"sourceApp", "Other App"}, {"exportType", " Tournament_Transfer "}}, true},
      {{{"sourceApp", " kvostrel "}}, true},
      {Json::object(), true},  // no sourceApp: the weigh-in app is assumed
      {{{"sourceApp", "Other App"}, {"eventId", "e"}}, true},
      {{{"sourceApp", "Other App"}, {"event", {{"eventId", "e"}}}}, true},
      {{{"sourceApp", "Other App"}, {"transferId", "t"}}, true},
      {{{"sourceApp", "Other App"}, {"transferId", "  "}}, false},
  };
  for (const Case& c : cases) {
    Json transfer = c.envelope;
    transfer["wrestlers"] = Json::array({no_id});
    const Json reply = import_transfer(transfer);
    EXPECT_EQ(reply["wrestlers"].size(), c.strict ? 0u : 1u) << c.envelope.dump();
    EXPECT_EQ(is_strict_transfer(transfer, read_transfer_envelope(transfer).envelope), c.strict);
  }
}

TEST(TransferImport, MapsEveryEntryField) {
  const Json transfer = {
      {"sourceApp", ""}, {"sourceVersion", 3}, {"schemaVersion", "2"}, {"eventId", "E"}, {"eventRevision", 4.9},
      {"rulesHash", "abc"}, {"exportedAt", "2024-05-01T10:00:00Z"},
      {"wrestlers",
       Json::array({{
           {"entryId", " ent "}, {"wrestlerId", "w-1"}, {"firstName", " Jane "}, {"lastName", " Roe "},
           {"weight", ""}, {"weightClass", "106"}, {"division", " 12U "}, {"school", 12},
           {"record", " 5-1 "}, {"skill", "Expert"}, {"athleteId", " legacy-7 "},
           {"korvaneAthleteId", "kva-2345-6789-abcd"}, {"revision", "3"}, {"withdrawn", false},
           {"updatedAt", " t "}, {"weighInId", " w "}, {"checkedIn", 1}, {"madeWeight", "no"},
           {"weighInStatus", " LOCKED "}, {"dob", "2014-3-5"}, {"rating", "1500.456"},
           {"assignedWeightClassId", " 106 "}, {"weightClassLabel", " 106 lb "},
       }})},
  };
  ImportOutcome outcome = read_tournament_transfer(transfer.dump());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(outcome.reply["skippedRows"].size(), 1u);  // not import eligible
  const EnvelopeOutcome envelope = read_transfer_envelope(transfer);
  const MappedEntry mapped = mapped_wrestler(transfer["wrestlers"][0], envelope.envelope);
  ASSERT_TRUE(mapped.error.empty());
  EXPECT_EQ(mapped.record.dump(),
            R"({"id":"w-1","name":"Jane Roe","weight":106.0,"division":"12U","divisionConfigId":"","team":12,)"
            R"("record":"5-1","skillLevel":"Advanced","sourceApp":"KVOstrel","sourceVersion":"3",)"
            R"("sourceSchemaVersion":"2","sourceEventId":"E","sourceEventRevision":4,"sourceTransferId":"",)"
            R"("sourceEntryId":"ent","sourceAthleteId":"legacy-7","sourceRevision":3,"sourceStatus":"active",)"
            R"("sourceUpdatedAt":"t","sourceRulesVersion":"","sourceRulesHash":"abc","weighInId":"w",)"
            R"("weighInSessionId":"","weighInSessionName":"","checkedIn":true,"madeWeight":true,)"
            R"("weighInStatus":"locked","withdrawReason":"","birthDate":"2014-03-05",)"
            R"("korvaneAthleteId":"KVA-2345-6789-ABCD","rating":1500.46,"wc":106.0,"assignedWeightClassId":"106",)"
            R"("weightClassLabel":"106 lb"})");
}

TEST(TransferImport, WeightClassServesAsWeightOrAsAssignedClass) {
  const TransferEnvelope envelope;
  const Json with_weight = {{"weight", 70}, {"weightClass", "Hwt"}};
  const MappedEntry a = mapped_wrestler(with_weight, envelope);
  EXPECT_EQ(a.record["weight"], 70.0);
  EXPECT_EQ(a.record["wc"], "HWT");
  const Json class_only = {{"weightClass", "Hwt"}};
  const MappedEntry b = mapped_wrestler(class_only, envelope);
  EXPECT_EQ(b.record["weight"], 0.0);
  EXPECT_FALSE(b.record.contains("wc"));
  const MappedEntry c = mapped_wrestler({{"assignedWeightClass", "0"}, {"officialWeight", "71.5"}}, envelope);
  EXPECT_EQ(c.record["weight"], 71.5);
  EXPECT_FALSE(c.record.contains("wc"));
  EXPECT_EQ(mapped_wrestler({{"status", ""}, {"bowedOut", true}}, envelope).record["sourceStatus"], "withdrawn");
  EXPECT_EQ(mapped_wrestler({{"revision", -4}}, envelope).record["sourceRevision"], 1);
}

TEST(TransferImport, FailuresEndTheWholeImport) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const Case cases[] = {
      {"[1,2]", "Tournament transfer must be a JSON object."},
      {"{\"wrestlers\": [", "parse error"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{\"name\": \"\xFF\"}", "parse error"},
      {deep, "nested more than"},
      {R"({"eventRevision": "seven"})", "eventRevision"},
      {R"({"event": {"revision": [1]}})", "eventRevision"},
      {R"({"wrestlers": [{"revision": "2.5"}]})", "revision"},
  };
  for (const Case& c : cases) {
    ImportOutcome outcome = parse_import_file("t.json", c.text);
    EXPECT_FALSE(outcome.ok) << c.text.substr(0, 40);
    EXPECT_NE(outcome.error.find(c.message_part), std::string::npos) << outcome.error;
  }
  ImportOutcome empty = parse_import_file("t.json", R"({"event": "x", "eventRevision": -3})");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.reply["event"], Json::object());
  EXPECT_EQ(empty.reply["transferMeta"]["eventRevision"], 0);
}

}  // namespace
}  // namespace kvt

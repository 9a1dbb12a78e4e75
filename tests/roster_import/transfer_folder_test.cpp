#include <gtest/gtest.h>

#include <cstdlib>

#include "core/constants.h"
#include "roster_import/endpoint_replies.h"
#include "roster_import/transfer_folder.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const char* TRANSFER = R"({"sourceApp":"KVOstrel","eventId":"E1","transferId":"T1","wrestlers":[
  {"entryId":"a","name":"Jane Roe","officialWeight":72,"division":"10U","importEligible":true,
   "approvedForTournament":true,"madeWeight":true,"weighInStatus":"locked"}]})";

class TransferFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "Transfers";
    fs::create_directories(root);
  }
  void write_manifest(const std::string& transfer_path, const std::string& transfer_id = "T1") {
    write_file(root / PENDING_MANIFEST_NAME,
               Json{{"transferId", transfer_id}, {"transferPath", transfer_path}, {"note", "kept"}}.dump());
  }
  TempDir dir;
  fs::path root;
};

TEST_F(TransferFolderTest, RootComesFromTheEnvironmentOrTheUsersDataFolder) {
  const fs::path configured = dir.path() / "a" / "b";
  setenv("KORVANE_TRANSFER_DIR", (configured.string() + "/./").c_str(), 1);
  TransferRoot from_variable = korvane_transfer_root();
  ASSERT_TRUE(from_variable.ok) << from_variable.error;
  EXPECT_EQ(from_variable.path, fs::canonical(configured));

  setenv("HOME", dir.path().c_str(), 1);
  setenv("KORVANE_TRANSFER_DIR", "~/tilde", 1);
  EXPECT_EQ(korvane_transfer_root().path, dir.path() / "tilde");

  unsetenv("KORVANE_TRANSFER_DIR");
  const fs::path fallback = dir.path() / ".local" / "share" / "Korvane" / "Transfers";
  EXPECT_EQ(korvane_transfer_root().path, fallback);
  EXPECT_TRUE(fs::is_directory(fallback));

  // With no manifest the pending check reports nothing pending and leaves the folder created.
  setenv("KORVANE_TRANSFER_DIR", (dir.path() / "fresh").c_str(), 1);
  const EndpointReply reply = ostrel_pending_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.dump(), R"({"ok":true,"pending":false,"revision":"V14.13"})");
  EXPECT_TRUE(fs::is_directory(dir.path() / "fresh"));
  unsetenv("KORVANE_TRANSFER_DIR");
}

TEST_F(TransferFolderTest, SafePathStaysInsideTheFolder) {
  write_file(root / "sub" / "t.json", "{}");
  write_file(dir.path() / "outside.json", "{}");
  fs::create_directories(dir.path() / "Transfers2");
  write_file(dir.path() / "Transfers2" / "t.json", "{}");
  fs::create_symlink(dir.path() / "outside.json", root / "link.json");
  struct Case {
    std::string path;
    bool ok;
    bool not_found;
  };
  const Case cases[] = {
      {(root / "sub" / "t.json").string(), true, false},
      {(root / "sub" / ".." / "sub" / "t.json").string(), true, false},
      {(root / ".." / "outside.json").string(), false, false},
      {(root / "link.json").string(), false, false},
      {(dir.path() / "Transfers2" / "t.json").string(), false, false},
      {"/etc/passwd", false, false},
      {(root / "missing.json").string(), false, true},
      {(root / "sub").string(), false, true},
  };
  for (const Case& c : cases) {
    const SafeTransferPath safe = _safe_transfer_path(root, Json(c.path));
    EXPECT_EQ(safe.ok, c.ok) << c.path;
    EXPECT_EQ(safe.not_found, c.not_found) << c.path;
    if (!c.ok && !c.not_found) {
      EXPECT_EQ(safe.error, "Pending transfer path is outside the Korvane Transfers folder.");
    }
    if (c.not_found) {
      EXPECT_EQ(safe.error, "Pending KVOstrel transfer file was not found.");
    }
  }
}

TEST_F(TransferFolderTest, PendingReplies) {
  write_file(root / "in" / "transfer.json", TRANSFER);
  write_manifest((root / "in" / "transfer.json").string());
  EndpointReply pending = ostrel_pending_reply(root);
  ASSERT_EQ(pending.status, 200) << pending.body.dump();
  const Json& body = pending.body;
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["pending"], true);
  EXPECT_EQ(body["manifest"]["note"], "kept");
  EXPECT_EQ(body["manifestPath"], (root / PENDING_MANIFEST_NAME).string());
  EXPECT_EQ(body["wrestlers"][0]["name"], "Jane Roe");
  EXPECT_EQ(body["transferMeta"]["transferId"], "T1");
  EXPECT_EQ(body.items().begin().key(), "ok");
  EXPECT_EQ((--body.end()).key(), "revision");
  EXPECT_TRUE(fs::exists(root / PENDING_MANIFEST_NAME));  // loading changes nothing

  struct Case {
    std::string manifest;
    int status;
    bool pending;
    std::string message_part;
  };
  const Case cases[] = {
      {"{not json", 400, true, "parse error"},
      {"[1]", 400, true, "Pending Tournament transfer manifest is invalid."},
      {Json{{"transferPath", (root / ".." / "x.json").string()}}.dump(), 400, true, "outside the Korvane"},
      {Json{{"transferPath", (root / "gone.json").string()}}.dump(), 404, false, "was not found"},
      {Json{{"transferPath", (root / "in" / "roster.txt").string()}}.dump(), 404, false, "was not found"},
  };
  for (const Case& c : cases) {
    write_file(root / PENDING_MANIFEST_NAME, c.manifest);
    EndpointReply reply = ostrel_pending_reply(root);
    EXPECT_EQ(reply.status, c.status) << c.manifest;
    EXPECT_EQ(reply.body["ok"], false);
    EXPECT_EQ(reply.body["pending"], c.pending);
    EXPECT_NE(reply.body["error"].get<std::string>().find(c.message_part), std::string::npos) << reply.body.dump();
    EXPECT_EQ(reply.body["revision"], REVISION);
  }
  write_file(root / "in" / "bad.json", "[]");
  write_manifest((root / "in" / "bad.json").string());
  EXPECT_EQ(ostrel_pending_reply(root).body["error"], "Tournament transfer must be a JSON object.");
}

TEST_F(TransferFolderTest, ReceiptStatusCountsAndContent) {
  struct Case {
    Json request;
    std::string status;
  };
  const Case cases[] = {
      {{{"transferId", "T"}, {"counts", {{"conflicts", 2}}}}, "partial"},
      {{{"transferId", "T"}}, "imported"},
      {{{"transferId", "T"}, {"status", "Done"}}, "partial"},
      {{{"transferId", "T"}, {"status", " FAILED "}}, "failed"},
      {{{"transferId", "T"}, {"status", ""}, {"counts", {{"conflicts", "0"}}}}, "imported"},
  };
  for (const Case& c : cases) {
    const ReceiptOutcome outcome = write_ostrel_receipt(root, c.request);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.receipt["status"], c.status) << c.request.dump();
  }

  const Json request = {{"transferId", " T-1 "}, {"eventId", " Spring Open/Day 1 "},
                        {"counts", {{"new", "3"}, {"updated", 2.7}, {"withdrawn", -4}, {"skipped", nullptr}}},
                        {"notes", std::string(1500, 'n')}};
  const ReceiptOutcome outcome = write_ostrel_receipt(root, request);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const fs::path path = root / "Spring_Open_Day_1" / "T-1_receipt.json";
  EXPECT_EQ(outcome.receipt["receiptPath"], path.string());
  const Json written = Json::parse(read_file(path));
  EXPECT_FALSE(written.contains("receiptPath"));
  std::vector<std::string> keys;
  for (auto& item : written.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "sourceApp", "tournamentRevision", "processedAt", "status",
                                            "eventId", "transferId", "counts", "notes"}));
  EXPECT_EQ(written["schemaVersion"], 1);
  EXPECT_EQ(written["sourceApp"], "Korvane Tournament");
  EXPECT_EQ(written["tournamentRevision"], "V14.13");
  EXPECT_EQ(written["processedAt"].get<std::string>().size(), 20u);
  EXPECT_EQ(written["processedAt"].get<std::string>().back(), 'Z');
  EXPECT_EQ(written["eventId"], "Spring Open/Day 1");
  EXPECT_EQ(written["transferId"], "T-1");
  EXPECT_EQ(written["counts"].dump(),
            R"({"new":3,"updated":2,"withdrawn":0,"unchanged":0,"conflicts":0,"skipped":0})");
  EXPECT_EQ(written["notes"].get<std::string>().size(), 1000u);
  EXPECT_NE(read_file(path).find("\n  \"schemaVersion\": 1"), std::string::npos);  // two-space indentation
}

TEST_F(TransferFolderTest, HostileIdsNeverLeaveTheFolder) {
  struct Case {
    std::string event_id;
    std::string transfer_id;
    std::string folder;
    std::string file;
  };
  const Case cases[] = {
      {"", "T", "unassigned", "T_receipt.json"},
      {"..", "..", "unassigned", ".._receipt.json"},
      {"...", "/", "unassigned", "__receipt.json"},
      {"../../etc", "../../passwd", ".._.._etc", ".._.._passwd_receipt.json"},
      {"/", "a/b\\c", "_", "a_b_c_receipt.json"},
      {"\xC3\x89t\xC3\xA9 2024", "x", "_t_2024", "x_receipt.json"},
      {"E", std::string(400, 'x'), "E", std::string(160, 'x') + "_receipt.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receipt_event_folder_name(c.event_id), c.folder) << c.event_id;
    EXPECT_EQ(receipt_file_name(c.transfer_id), c.file) << c.transfer_id;
    const ReceiptOutcome outcome = write_ostrel_receipt(root, {{"transferId", c.transfer_id}, {"eventId", c.event_id}});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(fs::is_regular_file(root / c.folder / c.file)) << c.event_id;
  }
  // An event id too long for a folder name fails with the system's message; nothing is written.
  const ReceiptOutcome too_long = write_ostrel_receipt(root, {{"transferId", "T"}, {"eventId", std::string(300, 'e')}});
  EXPECT_FALSE(too_long.ok);
  EXPECT_NE(too_long.error.find("Could not write the receipt"), std::string::npos);
  // A link planted in place of an event folder is refused.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "Linked");
  const ReceiptOutcome linked = write_ostrel_receipt(root, {{"transferId", "T"}, {"eventId", "Linked"}});
  EXPECT_FALSE(linked.ok);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
  // Nothing but the folders above appeared beside the transfers folder.
  std::size_t siblings = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) siblings += entry.path() != root ? 1 : 0;
  EXPECT_EQ(siblings, 1u);  // "elsewhere"
}

TEST_F(TransferFolderTest, ReceiptRemovesOnlyItsOwnManifest) {
  write_manifest("x.json", "T1");
  ASSERT_TRUE(write_ostrel_receipt(root, {{"transferId", "T2"}}).ok);
  EXPECT_TRUE(fs::exists(root / PENDING_MANIFEST_NAME));
  EndpointReply dismissed = ostrel_receipt_reply(root, {{"transferId", " T1 "}, {"status", "imported"}}, true);
  ASSERT_EQ(dismissed.status, 200) << dismissed.body.dump();
  EXPECT_EQ(dismissed.body["receipt"]["status"], "dismissed");
  EXPECT_EQ(dismissed.body["revision"], REVISION);
  EXPECT_FALSE(fs::exists(root / PENDING_MANIFEST_NAME));
  // An unreadable manifest stays, and the receipt still stands.
  write_file(root / PENDING_MANIFEST_NAME, "{broken");
  EXPECT_TRUE(write_ostrel_receipt(root, {{"transferId", "T1"}}).ok);
  EXPECT_TRUE(fs::exists(root / PENDING_MANIFEST_NAME));
}

TEST_F(TransferFolderTest, ReceiptRequestFailures) {
  struct Case {
    std::string body;
    int status;
    std::string message_part;
  };
  const Case cases[] = {
      {"", 413, "Receipt request is too large."},
      {std::string(65537, ' '), 413, "Receipt request is too large."},
      {"{bad", 400, "parse error"},
      {"[]", 400, "Receipt body must be an object."},
      {R"({"eventId":"E"})", 400, "Receipt is missing transferId."},
      {R"({"transferId":"  "})", 400, "Receipt is missing transferId."},
      {R"({"transferId":"T","counts":{"new":"many"}})", 400, "Receipt count new"},
      {R"({"transferId":"T","counts":{"skipped":[1]}})", 400, "Receipt count skipped"},
  };
  for (const Case& c : cases) {
    const EndpointReply reply = ostrel_receipt_reply_from_text(root, c.body, false);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(reply.body["ok"], false);
    EXPECT_NE(reply.body["error"].get<std::string>().find(c.message_part), std::string::npos) << reply.body.dump();
    EXPECT_EQ(reply.body["revision"], REVISION);
  }
}

TEST(ImportRosterReply, DecodesTheContentAndReportsFailuresWithoutRevision) {
  const EndpointReply ok = import_roster_reply({{"filename", "r.csv"}, {"content", "TmFtZSxXZWlnaHQKSmFuZSBSb2UsNzIK"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.dump(),
            R"({"ok":true,"wrestlers":[{"name":"Jane Roe","weight":72.0,"division":"10U","team":"","record":"0-0",)"
            R"("skillLevel":"","rating":null}],"invalidRows":0,"headerSkipped":true})");
  struct Case {
    Json body;
    std::string error;
  };
  const Case cases[] = {
      {{{"filename", "r.txt"}, {"content", ""}}, "Unsupported file type. Use JSON, CSV, XLSX, or XLS."},
      {{{"content", "TmFt"}}, "Unsupported file type. Use JSON, CSV, XLSX, or XLS."},
      {{{"filename", "r.csv"}, {"content", "T"}}, "The file content is not valid base64."},
      {Json::array(), "Import request must be a JSON object."},
  };
  for (const Case& c : cases) {
    const EndpointReply reply = import_roster_reply(c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body.dump(), Json({{"ok", false}, {"error", c.error}}).dump());
  }
  EXPECT_EQ(import_roster_reply_from_text("nope").status, 400);
  EXPECT_EQ(decode_base64("SmFu\nZQ==").bytes, "Jane");
  EXPECT_EQ(decode_base64("SmFuZQ").bytes, "Jane");
}

}  // namespace
}  // namespace kvt

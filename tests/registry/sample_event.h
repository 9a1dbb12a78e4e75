// A small saved event for the mat-store, sync and journal tests.
//
// Mat 1: B1 active, B2 then B3 queued, B4 done. Mat 2: B5 at the head of its
// queue. B3 shares wrestler w1 with B1. B4 is finished (winner w6).
#pragma once

#include <string>

#include "util/json.h"

namespace kvt::testing {

inline Json sample_event() {
  return Json::parse(R"({
    "tournamentId": "EVT-1", "buildGenerationId": "gen-1", "matCount": 4,
    "brackets": {"b1": {"matches": [
      {"id": "B1", "red": {"id": "w1", "name": "Ann"}, "green": {"id": "w2", "name": "Bea"}},
      {"id": "B2", "redId": "w3", "redName": "Cy", "greenId": "w4", "greenName": "Di"},
      {"id": "B3", "red": {"id": "w1", "name": "Ann"}, "green": {"id": "w5", "name": "Eve"}},
      {"id": "B4", "status": "done", "winner": "w6", "winType": "Fall", "red": {"id": "w6"}, "green": {"id": "w7"}},
      {"id": "B5", "red": {"id": "w8", "name": "Hal"}, "green": {"id": "w9", "name": "Ike"}}
    ]}},
    "mats": [
      {"id": 1, "activeId": "B1", "queueIds": ["B2", "B3"], "doneIds": ["B4"]},
      {"id": 2, "activeId": "", "queueIds": ["B5"], "doneIds": []}
    ]})");
}

// The saved bout `id` of the sample event, as the director console assigns it.
inline Json sample_bout(const std::string& id) {
  const Json event = sample_event();
  for (const Json& bout : event["brackets"]["b1"]["matches"]) {
    if (bout["id"] == id) return bout;
  }
  return Json::object();
}

// A mat row holding bout `id` with `status`, and its transport identity when given.
inline Json bout_row(const std::string& status, const std::string& id, const std::string& generation = "",
                     const std::string& instance = "") {
  Json row = Json::object();
  row["status"] = status;
  row["matchId"] = id;
  row["match"] = sample_bout(id);
  if (!generation.empty()) row["buildGenerationId"] = generation;
  if (!instance.empty()) row["matchInstanceId"] = instance;
  return row;
}

}  // namespace kvt::testing

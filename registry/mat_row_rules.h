// Small rules over mat rows and saved bouts shared by the mat store, the live
// mat journal and the scorer synchronisation. Pure inline functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"
#include "util/json_text.h"
#include "util/text.h"

namespace kvt {

// A row's (or saved bout's) `status`, trimmed and lower-cased; "" when absent.
inline std::string mat_row_status(const Json& row) {
  return ascii_lower(kvt_text_form(json_member(row, "status")));
}

// Statuses whose row reserves its bout and both wrestlers against every other mat.
inline bool is_reserving_status(std::string_view status) {
  return status == "assigned" || status == "live" || status == "result_pending";
}

// Event ids name the same event when equal without regard to case.
inline bool same_event_id(std::string_view left, std::string_view right) {
  return ascii_lower(left) == ascii_lower(right);
}

// A saved bout that the director console marked finished: status "done",
// "complete" or "completed", or a winner.
inline bool saved_bout_finished(const Json& bout) {
  const std::string status = mat_row_status(bout);
  return status == "done" || status == "complete" || status == "completed" ||
         !json_is_empty_like(json_member(bout, "winner"));
}

// The row of a mat that has none: only `status` "idle" and `mat`.
inline Json idle_mat_row(long long mat) {
  Json row = Json::object();
  row["status"] = "idle";
  row["mat"] = mat;
  return row;
}

}  // namespace kvt

// Import of a 10,000-row roster as CSV and as XLSX: wall time per import and the
// peak memory of a process that does one import.
//
// Each measurement runs in a child process so that its peak resident size
// (getrusage) belongs to that import alone. Run by hand:
//   build-bench/bench/roster_import/roster_import_bench [rows]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "roster_import/roster_file.h"

namespace {

// The name and team pools include accented letters, an apostrophe and a comma, so the import's
// text and CSV-quoting paths are exercised.
const char* FIRST[] = {"Jane", "Omar", "Zoë", "Liam", "Ava", "Noah", "Mia", "Eli"};
const char* LAST[] = {"Roe", "Çelik", "Núñez", "O'Brien", "Ng", "Smith", "Kowalski", "Park"};
const char* TEAMS[] = {"Hawks", "Bears, JV", "Équipe Rouge", "North Stars", "Wolves"};

struct RosterRow {
  std::string name, team, record, skill, dob;
  int weight = 0, age = 0;
  double rating = 0;
};

// Every field is a pure function of the row index, so two runs with the same row count build
// identical files.
std::vector<RosterRow> roster(int rows) {
  std::vector<RosterRow> out;
  for (int i = 0; i < rows; ++i) {
    RosterRow r;
    // For i = 9 the first name is FIRST[1] "Omar" and the last name is LAST[(9 / 8) % 8] =
    // LAST[1], giving "Omar Çelik 9". The trailing index keeps every name distinct.
    r.name = std::string(FIRST[i % 8]) + " " + LAST[(i / 8) % 8] + " " + std::to_string(i);
    r.team = TEAMS[i % 5];
    // For i = 25 the record is "5-4".
    r.record = std::to_string(i % 20) + "-" + std::to_string(i % 7);
    r.skill = i % 3 == 0 ? "beginner" : (i % 3 == 1 ? "intermediate" : "advanced");
    // The parts are not zero-padded. For i = 25 this gives "2017-2-26".
    r.dob = "20" + std::to_string(10 + i % 9) + "-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28);
    r.weight = 40 + i % 200;
    r.age = 5 + i % 12;
    // The rating steps by 1.25 and repeats every 1000 rows. For i = 1003 it is 1003.75.
    r.rating = 1000 + (i % 1000) * 1.25;
    out.push_back(r);
  }
  return out;
}

// Only name and team are quoted, since team "Bears, JV" holds a comma. Rows end in CRLF, and
// std::to_string prints the rating with six decimals ("1003.750000").
std::string csv_file(const std::vector<RosterRow>& rows) {
  std::string out = "Name,Weight,Age,Team,Record,Skill,DOB,Rating\r\n";
  for (const RosterRow& r : rows) {
    out += "\"" + r.name + "\"," + std::to_string(r.weight) + "," + std::to_string(r.age) + ",\"" + r.team + "\"," +
           r.record + "," + r.skill + "," + r.dob + "," + std::to_string(r.rating) + "\r\n";
  }
  return out;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  // Only '&' and '<' are replaced. Every other byte, including UTF-8 multibyte sequences, is
  // copied unchanged.
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return out;
}

// Builds a minimal workbook with one sheet and one shared-strings part, zips it through a
// temporary file and returns the archive's bytes.
std::string xlsx_file(const std::vector<RosterRow>& rows) {
  std::vector<std::string> strings;
  // Each call appends a new entry and returns its index, without deduplication. The header takes
  // indexes 0 to 7, row 2 takes 8 to 12 (name, team, record, skill, DOB), and row 3 starts at 13.
  const auto shared = [&strings](const std::string& text) {
    strings.push_back(text);
    return std::to_string(strings.size() - 1);
  };
  std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  sheet += "<row r=\"1\">";
  const char* headers[] = {"Name", "Weight", "Age", "Team", "Record", "Skill", "DOB", "Rating"};
  // Header cells carry no cell reference, while data cells name theirs explicitly (A2, B2, …).
  for (int c = 0; c < 8; ++c) sheet += std::string("<c t=\"s\"><v>") + shared(headers[c]) + "</v></c>";
  sheet += "</row>";
  int n = 2;
  for (const RosterRow& r : rows) {
    const std::string row = std::to_string(n++);
    sheet += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>" + shared(r.name) + "</v></c><c r=\"B" + row +
             "\"><v>" + std::to_string(r.weight) + "</v></c><c r=\"C" + row + "\"><v>" + std::to_string(r.age) +
             "</v></c><c r=\"D" + row + "\" t=\"s\"><v>" + shared(r.team) + "</v></c><c r=\"E" + row +
             "\" t=\"s\"><v>" + shared(r.record) + "</v></c><c r=\"F" + row + "\" t=\"s\"><v>" + shared(r.skill) +
             "</v></c><c r=\"G" + row + "\" t=\"s\"><v>" + shared(r.dob) + "</v></c><c r=\"H" + row + "\"><v>" +
             std::to_string(r.rating) + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string& s : strings) sst += "<si><t>" + xml_escape(s) + "</t></si>";
  sst += "</sst>";
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
       "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"Roster\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
       "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", sst},
  };
  // The pid in the name keeps the two forked children from writing to the same temporary file.
  const std::string path = (std::filesystem::temp_directory_path() / ("kvt-bench-" + std::to_string(getpid()) + ".xlsx")).string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : parts) {
    // With freep 0 libzip does not own the buffers, so every entry of `parts` must stay alive
    // until zip_close, which is where the data is read and written.
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, content.data(), content.size(), 0), 0);
  }
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The temporary archive is deleted once its bytes are in memory.
  std::filesystem::remove(path);
  return bytes.str();
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's high-water mark, reported in kilobytes on Linux.
  return usage.ru_maxrss;
}

// In a child process: build the file, note the peak so far, import it `repeats`
// times; prints the median time and both peaks.
void measure(const char* label, const char* file_name, int rows, bool xlsx, int repeats) {
  // Flushing before fork keeps buffered output from being printed a second time by the child.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const std::vector<RosterRow> data = roster(rows);
    const std::string bytes = xlsx ? xlsx_file(data) : csv_file(data);
    // The peak is taken after the data and file are built. The later difference therefore counts
    // only import memory above that high-water mark.
    const long before = peak_kib();
    std::vector<double> seconds;
    std::size_t wrestlers = 0;
    for (int i = 0; i < repeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      kvt::ImportOutcome outcome = kvt::parse_import_file(file_name, bytes);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!outcome.ok) {
        std::printf("%s failed: %s\n", label, outcome.error.c_str());
        // std::_Exit ends the child without running atexit handlers or static destructors copied
        // from the parent.
        std::_Exit(1);
      }
      // The count comes from the last repeat. All repeats parse the same bytes.
      wrestlers = outcome.reply["wrestlers"].size();
    }
    // After sorting, index size / 2 is the median. With 5 repeats that is the third value.
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-5s %6d rows  %8.1f KiB file  %zu wrestlers  median %.3f s (min %.3f, max %.3f)  "
                "peak RSS %ld KiB (before import %ld KiB, import adds %ld KiB)\n",
                label, rows, bytes.size() / 1024.0, wrestlers, seconds[seconds.size() / 2], seconds.front(),
                seconds.back(), peak_kib(), before, peak_kib() - before);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  // Waiting makes the CSV child finish before the XLSX child starts, so each measures alone and
  // the lines print in order.
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for non-numeric text, which yields a file holding only its header.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10'000;
  measure("CSV", "roster.csv", rows, false, 5);
  measure("XLSX", "roster.xlsx", rows, true, 5);
  return 0;
}

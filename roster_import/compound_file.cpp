/*
 * Parses a compound document held in memory just far enough to copy out its "Workbook" or "Book"
 * streams and to read declared sheet sizes from them. The CompoundFile constructor checks the
 * header, builds the FAT from the header's DIFAT entries and any chain of DIFAT sectors, and reads
 * the directory. workbook_streams then reads each matching stream through the FAT or, below the
 * mini cutoff, through the mini FAT and mini stream, which are loaded on first use. Each
 * structural problem throws Failure, which read_workbook_streams turns into an error message, as
 * it does for bad_alloc.
 */
#include "roster_import/compound_file.h"

#include <cstring>

#include "util/text.h"
#include "roster_import/little_endian.h"

namespace kvt {

namespace {

constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr std::uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFFA;
constexpr std::size_t HEADER_DIFAT_ENTRIES = 109;
constexpr std::size_t DIRECTORY_ENTRY_BYTES = 128;
constexpr std::uint16_t BIFF_DIMENSIONS = 0x0200;

struct Failure {
  std::string message;
};

class CompoundFile {
 public:
  // The shift at 0x1E must be 9 or 12, giving 512- or 4096-byte sectors. _sector_count rounds up,
  // e.g. 1,500 bytes in 512-byte sectors counts 3, and it caps every chain walk below.
  explicit CompoundFile(std::string_view bytes) : _bytes(bytes) {
    if (bytes.size() < 512 || bytes.substr(0, 8) != SIGNATURE) throw Failure{"not a compound document"};
    const std::uint16_t shift = u16_at(bytes, 0x1E);
    if (shift != 9 && shift != 12) throw Failure{"damaged compound document (sector size)"};
    _sector_size = std::size_t{1} << shift;
    _mini_sector_size = std::size_t{1} << 6;
    _mini_cutoff = u32_at(bytes, 0x38);
    _sector_count = (bytes.size() + _sector_size - 1) / _sector_size;  // an upper bound
    // Streams may share sectors; never copy out more than twice the file.
    _read_budget = 2 * bytes.size();
    read_fat();
    _directory = read_chain(u32_at(bytes, 0x30), _fat);
    if (_directory.size() < DIRECTORY_ENTRY_BYTES) throw Failure{"damaged compound document (no directory)"};
    _mini_fat_chain_start = u32_at(bytes, 0x3C);
  }

  std::vector<std::string> workbook_streams() {
    std::vector<std::string> streams;
    const std::size_t entries = _directory.size() / DIRECTORY_ENTRY_BYTES;
    // Entry 0 is the root, skipped here and used by read_mini_stream to find the mini stream; byte
    // 66 is the entry's type, and 116 and 120 hold its start sector and size.
    for (std::size_t i = 1; i < entries; ++i) {
      const std::string_view entry = std::string_view(_directory).substr(i * DIRECTORY_ENTRY_BYTES, DIRECTORY_ENTRY_BYTES);
      if (entry[66] != 2) continue;  // not a stream
      const std::string name = ascii_lower(entry_name(entry));
      if (name != "workbook" && name != "book") continue;
      const std::uint32_t start = u32_at(entry, 116);
      const std::uint64_t size = u32_at(entry, 120);
      // Regular chains return whole sectors, so a stream read through the FAT can be longer than
      // its declared size.
      streams.push_back(size < _mini_cutoff ? read_mini_stream(start, size) : read_chain(start, _fat));
    }
    return streams;
  }

 private:
  // The length at offset 64 counts bytes and is capped at 64; reading stops at a zero unit, and
  // units outside ASCII become '?', so such names never match "workbook" or "book".
  static std::string entry_name(std::string_view entry) {
    std::string name;
    const std::size_t length = std::min<std::size_t>(u16_at(entry, 64), 64);
    for (std::size_t at = 0; at + 2 <= length; at += 2) {
      const std::uint16_t unit = u16_at(entry, at);
      if (unit == 0) break;
      name += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return name;
  }

  std::string_view sector(std::uint32_t id) const {
    // The header fills the first sector-sized block, so id 0 starts at 512 with 512-byte sectors.
    // A sector starting past the end throws, while one that starts inside but runs short comes
    // back shortened by substr.
    const std::size_t offset = (static_cast<std::size_t>(id) + 1) * _sector_size;
    if (id > MAX_REGULAR_SECTOR || offset >= _bytes.size()) throw Failure{"damaged compound document (sector)"};
    return _bytes.substr(offset, _sector_size);
  }

  void read_fat() {
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < HEADER_DIFAT_ENTRIES; ++i) {
      const std::uint32_t id = u32_at(_bytes, 0x4C + 4 * i);
      if (id <= MAX_REGULAR_SECTOR) fat_sectors.push_back(id);
    }
    std::uint32_t difat = u32_at(_bytes, 0x44);
    // guard allows at most _sector_count + 1 DIFAT sectors, so a looping DIFAT chain throws. Each
    // such sector holds sector_size / 4 − 1 FAT sector ids, and its last four bytes link to the
    // next.
    for (std::size_t guard = 0; difat <= MAX_REGULAR_SECTOR; ++guard) {
      if (guard > _sector_count) throw Failure{"damaged compound document (DIFAT loop)"};
      const std::string_view data = sector(difat);
      const std::size_t per_sector = _sector_size / 4 - 1;
      for (std::size_t i = 0; i < per_sector; ++i) {
        const std::uint32_t id = u32_at(data, 4 * i);
        if (id <= MAX_REGULAR_SECTOR) fat_sectors.push_back(id);
      }
      difat = u32_at(data, _sector_size - 4);
    }
    // More FAT sectors than the file can hold is refused before any of them is read.
    if (fat_sectors.size() > _sector_count) throw Failure{"damaged compound document (FAT)"};
    for (std::uint32_t id : fat_sectors) {
      const std::string_view data = sector(id);
      for (std::size_t at = 0; at + 4 <= data.size(); at += 4) _fat.push_back(u32_at(data, at));
    }
  }

  // The bytes of a chain of regular sectors, at most one visit per sector.
  std::string read_chain(std::uint32_t start, const std::vector<std::uint32_t>& fat) const {
    std::string data;
    std::uint32_t id = start;
    // A chain cannot visit more distinct sectors than the file has, so more steps than
    // _sector_count means a loop; an id past the end of the FAT also throws.
    for (std::size_t steps = 0; id != END_OF_CHAIN; ++steps) {
      if (steps > _sector_count || id >= fat.size()) throw Failure{"damaged compound document (chain)"};
      spend(_sector_size);
      data.append(sector(id));
      id = fat[id];
    }
    return data;
  }

  std::string read_mini_stream(std::uint32_t start, std::uint64_t size) {
    // The mini FAT and mini stream are loaded once, for the first small stream, and reused by
    // later ones; when either chain is absent they stay empty and the bounds check below throws.
    if (!_mini_loaded) {
      _mini_loaded = true;
      const std::string mini_fat_bytes = _mini_fat_chain_start <= MAX_REGULAR_SECTOR ? read_chain(_mini_fat_chain_start, _fat) : "";
      for (std::size_t at = 0; at + 4 <= mini_fat_bytes.size(); at += 4) _mini_fat.push_back(u32_at(mini_fat_bytes, at));
      const std::string_view root(_directory.data(), DIRECTORY_ENTRY_BYTES);
      const std::uint32_t root_start = u32_at(root, 116);
      if (root_start <= MAX_REGULAR_SECTOR) _mini_stream = read_chain(root_start, _fat);
    }
    std::string data;
    std::uint32_t id = start;
    const std::size_t mini_count = _mini_stream.size() / _mini_sector_size;
    // Reading stops at the end of the chain or once size bytes are gathered, so the result can
    // exceed size by up to one 64-byte block; mini sector n sits at n × 64 in the mini stream.
    for (std::size_t steps = 0; id != END_OF_CHAIN && data.size() < size; ++steps) {
      if (steps > mini_count || id >= _mini_fat.size() || id >= mini_count) {
        throw Failure{"damaged compound document (mini stream)"};
      }
      spend(_mini_sector_size);
      data.append(_mini_stream, static_cast<std::size_t>(id) * _mini_sector_size, _mini_sector_size);
      id = _mini_fat[id];
    }
    return data;
  }

  // _read_budget is mutable so the const read_chain can draw on it; each copied sector costs its
  // size, and drawing past twice the file size throws.
  void spend(std::size_t bytes) const {
    if (bytes > _read_budget) throw Failure{"damaged compound document (streams overlap)"};
    _read_budget -= bytes;
  }

  std::string_view _bytes;
  mutable std::size_t _read_budget = 0;
  std::size_t _sector_size = 512;
  std::size_t _mini_sector_size = 64;
  std::uint32_t _mini_cutoff = 4096;
  std::size_t _sector_count = 0;
  std::vector<std::uint32_t> _fat;
  std::string _directory;
  std::uint32_t _mini_fat_chain_start = END_OF_CHAIN;
  bool _mini_loaded = false;
  std::vector<std::uint32_t> _mini_fat;
  std::string _mini_stream;
};

}  // namespace

WorkbookStreams read_workbook_streams(std::string_view bytes) {
  WorkbookStreams result;
  try {
    CompoundFile file(bytes);
    result.streams = file.workbook_streams();
    if (result.streams.empty()) {
      result.error = "no Excel workbook inside";
      return result;
    }
    result.ok = true;
  } catch (const Failure& failure) {
    result.error = failure.message;
  } catch (const std::bad_alloc&) {
    result.error = "the compound document is too large";
  }
  return result;
}

std::uint64_t largest_declared_sheet_cells(std::string_view stream) {
  std::uint64_t largest = 0;
  // Records are walked by their lengths alone, without checking order or the BOF. A body that
  // overruns the stream is clipped, and the loop then ends because at moves past the end.
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint16_t type = u16_at(stream, at);
    const std::uint16_t length = u16_at(stream, at + 2);
    const std::string_view body = stream.substr(at + 4, std::min<std::size_t>(length, stream.size() - at - 4));
    if (type == BIFF_DIMENSIONS) {
      std::uint64_t rows = 0;
      std::uint64_t columns = 0;
      // E.g. a BIFF8 body declaring 1,000,000 rows and 256 columns gives 256,000,000 cells; a body
      // under 10 bytes counts as 0.
      if (body.size() >= 14) {  // BIFF8: 32-bit rows
        rows = u32_at(body, 4);
        columns = u16_at(body, 10);
      } else if (body.size() >= 10) {  // BIFF5: 16-bit rows
        rows = u16_at(body, 2);
        columns = u16_at(body, 6);
      }
      largest = std::max(largest, rows * columns);
    }
    at += 4 + length;
  }
  return largest;
}

}  // namespace kvt

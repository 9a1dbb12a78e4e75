#!/usr/bin/env bash
# Builds the roster reader fuzz targets with clang's libFuzzer (plus address and
# undefined-behaviour sanitizers) and runs each briefly on its seed corpus.
# Usage: run_fuzzers.sh <clang++> <work folder> [seconds per target, default 15]
# Exit 77 (skipped) when clang cannot build libFuzzer programs here.
set -euo pipefail
CXX="$1"
WORK="$2"
SECONDS_PER_TARGET="${3:-15}"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
rm -rf "$WORK/artifacts"
mkdir -p "$WORK/obj" "$WORK/artifacts"

FLAGS=(-std=c++20 -O1 -g0 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I"$ROOT")
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$WORK/probe.cpp"
if ! "$CXX" -fsanitize=fuzzer "$WORK/probe.cpp" -o "$WORK/probe" 2>/dev/null; then
  echo "clang cannot build libFuzzer programs here; fuzzing skipped"
  exit 77
fi

SOURCES=(
  roster_import/value_text.cpp roster_import/text_decoding.cpp roster_import/sheet_rows.cpp
  roster_import/csv_reader.cpp roster_import/spreadsheet_dates.cpp roster_import/xlsx_reader.cpp
  roster_import/compound_file.cpp roster_import/biff_formulas.cpp roster_import/xls_reader.cpp roster_import/header_recognition.cpp
  roster_import/wrestler_normalization.cpp roster_import/transfer_import.cpp roster_import/roster_file.cpp
  util/text.cpp
)
# Two compilers at a time: the machine has two cores.
printf '%s\n' "${SOURCES[@]}" | xargs -P 2 -I{} sh -c \
  'out="$1/obj/$(echo "$2" | tr / _).o"; [ "$out" -nt "$3/$2" ] || "$0" '"${FLAGS[*]}"' -c "$3/$2" -o "$out"' \
  "$CXX" "$WORK" {} "$ROOT"
OBJECTS=("$WORK"/obj/*.o)
LIBS=$(pkg-config --libs libzip pugixml freexl)

"$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$HERE/fuzz/fuzz_reader.cpp" "${OBJECTS[@]}" $LIBS -o "$WORK/fuzz_reader"

run_target() {  # name file-name seed...
  local name="$1" file_name="$2"; shift 2
  local corpus="$WORK/corpus_$name"
  mkdir -p "$corpus"
  cp "$@" "$corpus/"
  LSAN_OPTIONS="suppressions=$HERE/fuzz/lsan_suppressions.txt" KVT_FUZZ_FILE_NAME="$file_name" "$WORK/fuzz_reader" "$corpus" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$WORK/artifacts/$name-" \
    >"$WORK/$name.log" 2>&1 || { tail -50 "$WORK/$name.log"; return 1; }
  grep -E 'stat::number_of_executed_units' "$WORK/$name.log" | sed "s/^/$name: /"
}

FIXTURES="$HERE/fixtures"

status=0
# Two targets at a time, each for SECONDS_PER_TARGET.
run_target csv roster.csv "$FIXTURES"/*.csv "$HERE/fuzz/seeds/headerless.csv" & a=$!
run_target xlsx roster.xlsx "$FIXTURES"/*.xlsx & b=$!
wait $a || status=1; wait $b || status=1
run_target xls roster.xls "$FIXTURES"/*.xls "$FIXTURES/roster_windows1252.csv" "$HERE/fuzz/seeds/freexl_overread.xls" & a=$!
run_target transfer transfer.json "$HERE/fuzz/seeds/transfer.json" & b=$!
wait $a || status=1; wait $b || status=1
exit $status

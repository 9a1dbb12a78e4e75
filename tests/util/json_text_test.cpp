/*
 * Tests the JSON text helpers: the double formatter, the key-sorted canonical form, compact, plain
 * and indented output, the text and integer readers, and the strict parser with its messages and
 * limits. Golden tables pin exact bytes. Round-trip tests confirm that printed numbers and
 * documents parse back to equal values.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

namespace kvt {
namespace {

// Doubles and the text Python's repr gives for them (hexadecimal literals keep the bits exact).
TEST(FormatJsonDouble, MatchesPythonReprLayout) {
  // Whole values below 1e16 print in decimal with a trailing .0. Values from 1e16 up, or below
  // 0.0001, use an exponent with at least two digits, such as 1e-05 or 1e+16. Digits are the
  // fewest that still read back, so 0.1+0.2 prints as 0.30000000000000004.
  struct Row { double value; const char* expected; };
  const Row rows[] = {
      {0x1.0000000000000p+0, "1.0"},
      {0x1.999999999999ap-4, "0.1"},
      {0x1.4f8b588e368f1p-17, "1e-05"},
      {0x1.1c37937e08000p+53, "1e+16"},
      {0x1.c6bf526340000p+49, "1000000000000000.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0x1.b69b4ba630f35p+56, "1.2345678901234568e+17"},
      {0x1.1eb2d66005835p+997, "1.5e+300"},
      {0x0.0000000000001p-1022, "5e-324"},
      {0x1.a36e2eb1c432dp-14, "0.0001"},
      {0x1.a36e2eb1c432dp-16, "2.5e-05"},
      {0x1.9000000000000p+6, "100.0"},
      {0x1.34a456d5cfaadp+10, "1234.5678"},
      {0x1.0f0cf064dd592p+73, "1e+22"},
      {-0x1.ad7f29abcaf48p-24, "-1e-07"},
      {0x1.3333333333334p-2, "0.30000000000000004"},
      {0x1.5555555555555p-2, "0.3333333333333333"},
      {0x1.0000000000000p+53, "9007199254740992.0"},
      {0x1.fffffffffffffp+1023, "1.7976931348623157e+308"},
      {0x1.0000000000000p-1022, "2.2250738585072014e-308"},
      {0x1.1c37937e08000p+52, "5000000000000000.0"},
      {0x1.1c37937e07fffp+53, "9999999999999998.0"},
      {0x1.1f7182a000000p+40, "1234560000000.0"},
      {0x1.9999999999999p-1, "0.7999999999999999"},
      {0x1.3a92a30553262p-12, "0.00030000000000000003"},
      {0x1.74de452e6b438p+811, "1.989032661366619e+244"},
      {0x1.c7fd0a6a3a450p-827, "1.9902491793487935e-249"},
      {0x1.675cc81e74ef5p-145, "3.147337620597693e-44"},
      {0x1.301a78d935420p+50, "1337460925977864.0"},
      {0x1.7252bf89514cap+50, "1628698812171570.5"},
      {0x1.9d01644d42906p+50, "1816417120094785.5"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_json_double(row.value), row.expected) << row.expected;
  }
}

TEST(FormatJsonDouble, EveryRandomDoubleReadsBackExactly) {
  // A fixed seed repeats the same 200,000 bit patterns every run. Raw bits reach subnormals,
  // negative zero and extreme exponents. NaN and infinities are skipped because they have no JSON
  // number form.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = format_json_double(value);
    // ASSERT stops at the first mismatch, so a broken formatter reports one value rather than
    // thousands.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // Also a valid JSON number that our parser reads back to the same double.
    ASSERT_EQ(parse_json_strict(text).get<double>(), value) << text;
  }
}

// The canonical form is hashed and stored: these bytes must never change.
TEST(CanonicalJsonText, GoldenTable) {
  // Keys are sorted by code point at every depth. Strings stay raw UTF-8, with only controls,
  // quote and backslash escaped. Doubles follow the layout above, and integers keep their exact
  // digits, including unsigned values beyond the signed 64-bit range.
  struct Row { const char* input; const char* canonical; };
  const Row rows[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({ "z" : [ 3 , {"y":null,"x":true} ] , "a" : false })", R"({"a":false,"z":[3,{"x":true,"y":null}]})"},
      {R"({"é":"café","e":"x","f":1})", "{\"e\":\"x\",\"f\":1,\"\xC3\xA9\":\"caf\xC3\xA9\"}"},
      // Code point order: U+00E9 sorts before U+1F600 and both after ASCII.
      {R"({"\ud83d\ude00":1,"\u00e9":2,"Z":3,"a":4})", "{\"Z\":3,\"a\":4,\"\xC3\xA9\":2,\"\xF0\x9F\x98\x80\":1}"},
      {R"(["\u0001\t\n\r\b\f\"\\/\u007f"])", "[\"\\u0001\\t\\n\\r\\b\\f\\\"\\\\/\x7f\"]"},
      {R"([1.0, 0.1, 1e-5, 1e16, 1e15, -0.0, 3, -7, 1E2, 2.50])",
       "[1.0,0.1,1e-05,1e+16,1000000000000000.0,-0.0,3,-7,100.0,2.5]"},
      {R"([18446744073709551615, -9223372036854775808, 12345678901234567890])",
       "[18446744073709551615,-9223372036854775808,12345678901234567890]"},
      {R"({"mat":3,"result":{"winnerId":"W1","method":"Fall","score":{"red":5,"green":0}},"eventId":"E"})",
       R"({"eventId":"E","mat":3,"result":{"method":"Fall","score":{"green":0,"red":5},"winnerId":"W1"}})"},
      {R"({})", "{}"},
      {R"([])", "[]"},
      {R"("text")", R"("text")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(canonical_json_text(parse_json_strict(row.input)), row.canonical) << row.input;
  }
}

// Compact keeps insertion order and raw UTF-8 with no spaces. Plain adds a space after each colon
// and comma and escapes every non-ASCII character, using a surrogate pair above U+FFFF. Indented
// with true escapes the same way, puts each element on its own line and keeps empty containers as
// [] and {}.
TEST(JsonForms, CompactPlainAndIndentedFollowPythonDefaults) {
  const Json value = parse_json_strict(R"({"b":1,"a":[1,2,{"é":"é😀/\"","x":[],"y":{}}],"n":null})");
  EXPECT_EQ(json_compact(value), "{\"b\":1,\"a\":[1,2,{\"\xC3\xA9\":\"\xC3\xA9\xF0\x9F\x98\x80/\\\"\",\"x\":[],\"y\":{}}],\"n\":null}");
  EXPECT_EQ(json_plain(value),
            R"({"b": 1, "a": [1, 2, {"\u00e9": "\u00e9\ud83d\ude00/\"", "x": [], "y": {}}], "n": null})");
  EXPECT_EQ(json_indented(value, 2, true),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2,\n    {\n      \"\\u00e9\": \"\\u00e9\\ud83d\\ude00/\\\"\",\n"
            "      \"x\": [],\n      \"y\": {}\n    }\n  ],\n  \"n\": null\n}");
  EXPECT_EQ(json_indented(Json::parse(R"({"a":"é"})"), 4, false), "{\n    \"a\": \"\xC3\xA9\"\n}");
  // DEL is kept as it is unless everything outside printable ASCII is escaped.
  EXPECT_EQ(json_plain(Json("\x7f")), "\"\\u007f\"");
}

// Each invalid UTF-8 byte, including a cut-off sequence at the end, becomes U+FFFD, written raw in
// compact output and escaped in plain output.
TEST(JsonForms, NonFiniteAndInvalidUtf8StayValidJson) {
  Json value = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(json_compact(value), "[null,null,null]");
  EXPECT_EQ(canonical_json_text(value), "[null,null,null]");
  const Json broken = std::string("a\xFF" "b\xC3");
  EXPECT_EQ(json_compact(broken), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  EXPECT_EQ(json_plain(broken), "\"a\\ufffdb\\ufffd\"");
  // Surrogate code points encoded in UTF-8 are not UTF-8 either.
  EXPECT_EQ(json_plain(Json(std::string("\xED\xA0\x80"))), "\"\\ufffd\\ufffd\\ufffd\"");
}

// Negative zero, the unsigned 64-bit maximum and 1e+16 check that number kinds and signs survive
// every output form, not just equal-looking text.
TEST(JsonForms, DocumentsPassThroughValueForValue) {
  const std::string text =
      R"({"z":1,"a":{"y":[1.5,"x",null,true,{}],"b":-0.0},"m":"ü","big":18446744073709551615,"e":1e+16})";
  const Json parsed = parse_json_strict(text);
  EXPECT_EQ(json_compact(parsed), "{\"z\":1,\"a\":{\"y\":[1.5,\"x\",null,true,{}],\"b\":-0.0},\"m\":\"\xC3\xBC\","
                                  "\"big\":18446744073709551615,\"e\":1e+16}");
  EXPECT_EQ(parse_json_strict(json_compact(parsed)), parsed);
  EXPECT_EQ(parse_json_strict(json_plain(parsed)), parsed);
  EXPECT_EQ(parse_json_strict(json_indented(parsed, 2, true)), parsed);
}

// Null gives empty text and strings are trimmed. Integers print plainly, doubles in the layout
// above, booleans as words and containers as compact JSON. json_value_text, by contrast, returns a
// string untrimmed.
TEST(TextForm, NumbersInDecimalTrimmedNullEmpty) {
  struct Row { Json value; const char* expected; };
  const Row rows[] = {
      {Json(), ""},          {Json("  B12 "), "B12"},  {Json(7), "7"},          {Json(-3), "-3"},
      {Json(7.0), "7.0"},    {Json(2.5), "2.5"},       {Json(true), "true"},    {Json(false), "false"},
      {Json("  "), ""},      {Json::array({1, "a"}), "[1,\"a\"]"},               {Json::object(), "{}"},
      {Json(1e16), "1e+16"}, {Json(18446744073709551615ULL), "18446744073709551615"},
  };
  for (const Row& row : rows) EXPECT_EQ(kvt_text_form(row.value), row.expected) << row.value.dump();
  EXPECT_EQ(json_value_text(Json(" a ")), " a ");
}

// Numbers drop their fraction toward zero, so -2.7 gives -2. Trimmed integer text and booleans are
// read. Fraction text, blank or non-numeric text, null, arrays and non-finite values give no
// value. Anything above the long long range saturates to the maximum.
TEST(JsonReadInteger, ReadsLikeTheConsoleData) {
  struct Row { Json value; std::optional<long long> expected; };
  const long long max = std::numeric_limits<long long>::max();
  const Row rows[] = {
      {Json(3), 3},
      {Json(2.7), 2},
      {Json(-2.7), -2},
      {Json(" 4 "), 4},
      {Json("-1"), -1},
      {Json(true), 1},
      {Json(false), 0},
      {Json("2.5"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("two"), std::nullopt},
      {Json(), std::nullopt},
      {Json::array(), std::nullopt},
      {Json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Json(std::numeric_limits<double>::infinity()), std::nullopt},
      {Json(1e300), max},
      {Json("99999999999999999999999"), max},
      {Json(18446744073709551615ULL), max},
  };
  for (const Row& row : rows) EXPECT_EQ(json_read_integer(row.value), row.expected) << row.value.dump();
}

TEST(JsonIsEmptyLike, NullFalseZeroAndEmptyContainers) {
  // Only exact empties count; a single space, [0] and {"a":0} are all non-empty.
  for (const Json& v : {Json(), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
    EXPECT_TRUE(json_is_empty_like(v)) << v.dump();
  }
  for (const Json& v : {Json(true), Json(1), Json(-0.5), Json(" "), Json::array({0}), Json{{"a", 0}}}) {
    EXPECT_FALSE(json_is_empty_like(v)) << v.dump();
  }
}

// Appending to the copy must leave the original's nested array at two items, so nested containers
// are not shared.
TEST(JsonClone, DetachedDeepCopy) {
  Json original = parse_json_strict(R"({"a":{"b":[1,2]}})");
  Json copy = kvt_json_clone(original);
  copy["a"]["b"].push_back(3);
  EXPECT_EQ(json_compact(original), R"({"a":{"b":[1,2]}})");
  EXPECT_EQ(json_compact(copy), R"({"a":{"b":[1,2,3]}})");
}

// Every rejection must be a JsonParseError whose message names a position or reason and never
// contains json.exception. The rows cover empty input, truncation, trailing text, NaN and
// Infinity, a trailing comma, invalid UTF-8, a raw tab inside a string and 1001 levels of nesting.
TEST(ParseJsonStrict, RefusesMalformedInputWithOneErrorType) {
  struct Row { std::string text; const char* message_part; };
  const Row rows[] = {
      {"", "line 1, column 1"},
      {"{\"a\":", "unexpected end of input"},
      {"{\"a\":1}\n  x", "line 2, column 3"},
      {"[NaN]", "Invalid JSON"},
      {"[Infinity]", "Invalid JSON"},
      {"{\"a\":1,}", "Invalid JSON"},
      {"\"\xFF\"", "Invalid JSON"},
      {"\"a\tb\"", "Invalid JSON"},
      {std::string(1001, '['), "nested deeper than 1000 levels"},
  };
  for (const Row& row : rows) {
    try {
      parse_json_strict(row.text);
      // Reached only when a row was accepted; substr keeps the 1001-bracket input short in the
      // report.
      ADD_FAILURE() << "accepted: " << row.text.substr(0, 20);
    } catch (const JsonParseError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message_part), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos) << e.what();
    }
  }
}

// Exactly 1000 levels still parse. A leading UTF-8 byte order mark is skipped. A repeated key
// keeps its first position but takes the last value.
TEST(ParseJsonStrict, AcceptsDeepButBoundedNestingBomAndDuplicateKeys) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_NO_THROW(parse_json_strict(deep));
  // Brackets inside strings do not count as nesting.
  EXPECT_NO_THROW(parse_json_strict("[\"" + std::string(5000, '[') + "\\\"\"]"));
  EXPECT_EQ(parse_json_strict("\xEF\xBB\xBF{\"a\":1}")["a"], 1);
  EXPECT_EQ(json_compact(parse_json_strict(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
}

TEST(ParseJsonStrict, LargeObjectsKeepFirstPlaceAndLastValueOfRepeatedKeys) {
  // 50,000 keys, each repeated later with a new value (large objects find repeats by a hash index).
  std::string text = "{";
  // The second round repeats every key with value 100000 + i, so k31 must end as 100031 while the
  // keys keep first-round order.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 50000; ++i) {
      if (text.size() > 1) text += ',';
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(round * 100000 + i);
    }
  }
  text += "}";
  const Json parsed = parse_json_strict(text);
  // 50,000 entries rather than 100,000 show that repeats replace earlier entries instead of being
  // appended.
  ASSERT_EQ(parsed.size(), 50000u);
  EXPECT_EQ(parsed.begin().key(), "k0");
  EXPECT_EQ(parsed.begin().value(), 100000);
  EXPECT_EQ(std::prev(parsed.end()).key(), "k49999");
  EXPECT_EQ(parsed["k31"], 100031);
  EXPECT_EQ(parsed["k32"], 100032);
}

}  // namespace
}  // namespace kvt

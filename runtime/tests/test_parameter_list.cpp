/*
 * Tests TMV_ParseParameterList, which reads semicolon-separated name=value pairs, plain or quoted,
 * into a string map. Each row gives the text, the result and the map's contents in insertion
 * order, read back through PairsOf. The rows show that a later duplicate replaces the earlier
 * value, that pairs read before a syntax error stay in the map, and that parsing adds to existing
 * entries rather than clearing them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/text/TMV_ParameterList.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The entries are walked in map order, so the comparisons check order as well as contents.
Pairs PairsOf(const TMV_Map<TMV_String, TMV_String>& map) {
  Pairs pairs;
  for (const auto* entry : map.GetEntries()) {
    pairs.emplace_back(entry->GetKey().GetChars(), entry->GetValue().GetChars());
  }
  return pairs;
}

struct Row {
  int line;
  const char* text;
  TMV_Result result;
  Pairs pairs;  // what the map holds afterwards, in order
};

// Plain values lose their surrounding spaces but keep inner ones, and quoted values keep
// semicolons and backslash escapes. An empty or blank value is a syntax error, while an empty
// quoted value is not. A tab or space next to a name, or a tab inside a plain value, is rejected.
const Row kRows[] = {
    {__LINE__, "", TMV_SUCCESS, {}},
    {__LINE__, "   ", TMV_SUCCESS, {}},
    {__LINE__, "a=1", TMV_SUCCESS, {{"a", "1"}}},
    {__LINE__, "a=1;b=\"\\\"\"", TMV_SUCCESS, {{"a", "1"}, {"b", "\""}}},
    {__LINE__, " a = 1 ; b=two words  ;", TMV_SUCCESS, {{"a", "1"}, {"b", "two words"}}},
    {__LINE__, "a=1;a=2", TMV_SUCCESS, {{"a", "2"}}},
    {__LINE__, "a=\"x;y\" ; b=2", TMV_SUCCESS, {{"a", "x;y"}, {"b", "2"}}},
    {__LINE__, "a=\"\"", TMV_SUCCESS, {{"a", ""}}},
    {__LINE__, "a=\"q\\\\\"", TMV_SUCCESS, {{"a", "q\\"}}},
    {__LINE__, "a=\"x  \"", TMV_SUCCESS, {{"a", "x"}}},  // trailing blanks go
    {__LINE__, "a=1\r\n;b=2", TMV_SUCCESS, {{"a", "1"}, {"b", "2"}}},
    {__LINE__, "a=\"x\\\ny\"", TMV_SUCCESS, {{"a", "x\ny"}}},  // escaped line break kept
    {__LINE__, "a=x\ry", TMV_SUCCESS, {{"a", "xy"}}},          // bare one skipped
    {__LINE__, "Content-Type=text/html", TMV_SUCCESS, {{"Content-Type", "text/html"}}},
    {__LINE__, "a b=1", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a=", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a= ", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a=1;b", TMV_ERROR_INVALID_SYNTAX, {{"a", "1"}}},
    {__LINE__, "a\t=1", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a=1\t2", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a=\"1", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a=\"1\\", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "a=\"1\"x", TMV_ERROR_INVALID_SYNTAX, {{"a", "1"}}},
    {__LINE__, "a=\"1\x01\"", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "\xC3\xA9=1", TMV_ERROR_INVALID_SYNTAX, {}},
    {__LINE__, "n\xC3\xA9=caf\xC3\xA9", TMV_SUCCESS, {{"n\xC3\xA9", "caf\xC3\xA9"}}},
};

TEST(ParameterList, parses_plain_and_quoted_values_and_rejects_bad_syntax) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_Map<TMV_String, TMV_String> parameters;
    EXPECT_EQ(row.result, TMV_ParseParameterList(row.text, parameters));
    EXPECT_EQ(row.pairs, PairsOf(parameters));
  }
}

TEST(ParameterList, adds_to_what_the_map_holds) {
  TMV_Map<TMV_String, TMV_String> parameters;
  EXPECT_EQ(TMV_SUCCESS, parameters.Put("keep", "old"));
  EXPECT_EQ(TMV_SUCCESS, parameters.Put("b", "old"));
  // "b" takes its new value in its old position, and the new key "c" is appended after it.
  EXPECT_EQ(TMV_SUCCESS, TMV_ParseParameterList("b=new;c=3", parameters));
  EXPECT_EQ((Pairs{{"keep", "old"}, {"b", "new"}, {"c", "3"}}), PairsOf(parameters));
}

TEST(ParameterList, a_null_text_is_refused) {
  TMV_Map<TMV_String, TMV_String> parameters;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_ParseParameterList(nullptr, parameters));
}

}  // namespace

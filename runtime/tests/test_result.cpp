#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/TMV_Result.h"

namespace {

struct Row {
  TMV_Result value;
  const char* name;
};

#define TMV_RESULT_ROW(value, name, text) {name, #name},
const Row kRows[] = {TMV_RESULT_TABLE(TMV_RESULT_ROW)};
#undef TMV_RESULT_ROW

TEST(ResultTable, values_and_names_are_unique) {
  std::set<TMV_Result> values;
  std::set<std::string> names;
  for (const Row& row : kRows) {
    EXPECT_TRUE(values.insert(row.value).second) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
}

TEST(ResultTable, every_failure_is_negative_and_named) {
  for (const Row& row : kRows) {
    if (row.value != TMV_SUCCESS) {
      EXPECT_LT(row.value, 0) << row.name;
    }
    EXPECT_STREQ(row.name, TMV_ResultName(row.value));
    EXPECT_STRNE("unknown result", TMV_ResultText(row.value));
  }
}

TEST(ResultErrno, operating_system_errors_use_their_base) {
  EXPECT_EQ(-(22000 + 9), TMV_ErrnoResult(9));
  EXPECT_EQ(-(22000 + 11), TMV_ErrnoResult(11));
  EXPECT_EQ(-(20700 + 12), TMV_InterfaceErrnoResult(12));
  EXPECT_STREQ("TMV_ERROR_ERRNO_BASE", TMV_ResultName(TMV_ErrnoResult(5)));
  EXPECT_STREQ("TMV_ERROR_INTERFACE_ERRNO_BASE", TMV_ResultName(TMV_InterfaceErrnoResult(12)));
  EXPECT_STREQ("unknown", TMV_ResultName(static_cast<TMV_Result>(-20002)));
}

}  // namespace

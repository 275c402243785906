#include <gtest/gtest.h>

#include "runtime/TMV_Result.h"

namespace {

struct Row {
  TMV_Result value;
  const char* name;
};

#define TMV_RESULT_ROW(value, name, text) {value, #name},
constexpr Row kRows[] = {TMV_RESULT_TABLE(TMV_RESULT_ROW)};
#undef TMV_RESULT_ROW

constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr bool ValuesAndNamesAreUnique() {
  for (const Row& row : kRows) {
    for (const Row& other : kRows) {
      if (&row == &other) continue;
      if (row.value == other.value || SameName(row.name, other.name)) return false;
    }
  }
  return true;
}

constexpr bool FailuresAreNegative() {
  for (const Row& row : kRows) {
    if (row.value != TMV_SUCCESS && !(row.value < 0)) return false;
  }
  return true;
}

TEST(ResultTable, values_and_names_are_unique) {
  // The table is known at compile time, so it is checked there.
  static_assert(ValuesAndNamesAreUnique());
}

TEST(ResultTable, every_failure_is_negative_and_named) {
  static_assert(FailuresAreNegative());
  for (const Row& row : kRows) {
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
  EXPECT_STREQ("unknown", TMV_ResultName(-20002));
}

}  // namespace

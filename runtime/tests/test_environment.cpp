#include "runtime/system/TMV_Environment.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The test's own variable, removed before and after each test so that no
// value leaks between tests or out of the program.
class EnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "QUORBEL_TEST_ENVIRONMENT_VARIABLE";
  void SetUp() override { unsetenv(kName); }
  void TearDown() override { unsetenv(kName); }
};

TEST_F(EnvironmentTest, unset_variable_is_no_such_item_with_empty_value) {
  TMV_String value("stale");
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_Environment::Get(kName, value));
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(-20005, TMV_Environment::Get(kName, value));
}

TEST_F(EnvironmentTest, empty_value_counts_as_set) {
  ASSERT_EQ(0, setenv(kName, "", 1));
  TMV_String value("stale");
  EXPECT_EQ(TMV_SUCCESS, TMV_Environment::Get(kName, value));
  EXPECT_TRUE(value.IsEmpty());
}

TEST_F(EnvironmentTest, set_overwrites_and_get_reads_back) {
  TMV_String value;
  ASSERT_EQ(TMV_SUCCESS, TMV_Environment::Set(kName, "first"));
  ASSERT_EQ(TMV_SUCCESS, TMV_Environment::Get(kName, value));
  EXPECT_STREQ("first", value.GetChars());
  ASSERT_EQ(TMV_SUCCESS, TMV_Environment::Set(kName, "second value"));
  ASSERT_EQ(TMV_SUCCESS, TMV_Environment::Get(kName, value));
  EXPECT_STREQ("second value", value.GetChars());
  // The C library sees the same environment.
  EXPECT_STREQ("second value", getenv(kName));
}

TEST_F(EnvironmentTest, set_with_null_value_removes_the_variable) {
  ASSERT_EQ(TMV_SUCCESS, TMV_Environment::Set(kName, "x"));
  EXPECT_EQ(TMV_SUCCESS, TMV_Environment::Set(kName, nullptr));
  TMV_String value;
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_Environment::Get(kName, value));
  EXPECT_EQ(nullptr, getenv(kName));
  // Removing what is not there is not a failure.
  EXPECT_EQ(TMV_SUCCESS, TMV_Environment::Set(kName, nullptr));
}

TEST_F(EnvironmentTest, names_the_environment_cannot_hold_are_refused) {
  TMV_String value("stale");
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_Environment::Get(nullptr, value));
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_Environment::Set(nullptr, "x"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_Environment::Set("", "x"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_Environment::Set("A=B", "x"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_Environment::Set("A=B", nullptr));
  // A name holding "=" would otherwise have set a variable named "A".
  EXPECT_EQ(nullptr, getenv("A"));
}

}  // namespace

#include "runtime/system/TMV_PosixFile.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct ErrorRow {
  int line;
  int error;
  int32_t pathResult;  // MapError: the static path operations
  int32_t openResult;  // MapOpenError: opening and reading a file
};

TEST(PosixFileErrors, map_each_errno_to_its_result_in_both_tables) {
  const ErrorRow rows[] = {
      {__LINE__, EPERM, -20001, -20001},
      {__LINE__, EACCES, TMV_ERROR_PERMISSION_DENIED, TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, ENOENT, -20200, -20200},
      {__LINE__, EBUSY, TMV_ERROR_FILE_BUSY, TMV_ERROR_FILE_BUSY},
      {__LINE__, ENOTDIR, TMV_ERROR_NOT_A_DIRECTORY, -20206},
      {__LINE__, EROFS, TMV_ERROR_FILE_NOT_WRITABLE, -20205},
      {__LINE__, ENAMETOOLONG, TMV_ERROR_INVALID_PARAMETERS, -20000},
      // Rows of the path table only: opening keeps their numbers.
      {__LINE__, EEXIST, TMV_ERROR_FILE_EXISTS, -(22000 + EEXIST)},
      {__LINE__, ENOSPC, TMV_ERROR_FILESYSTEM_FULL, -(22000 + ENOSPC)},
      {__LINE__, ENOTEMPTY, TMV_ERROR_DIRECTORY_NOT_EMPTY, -(22000 + ENOTEMPTY)},
      // Everything else keeps its number in the errno family.
      {__LINE__, EISDIR, -(22000 + EISDIR), -(22000 + EISDIR)},
      {__LINE__, EIO, -(22000 + EIO), -(22000 + EIO)},
      {__LINE__, ELOOP, -(22000 + ELOOP), -(22000 + ELOOP)},
  };
  for (const ErrorRow& row : rows) {
    EXPECT_EQ(row.pathResult, TMV_PosixFile::MapError(row.error)) << "row at line " << row.line;
    EXPECT_EQ(row.openResult, TMV_PosixFile::MapOpenError(row.error)) << "row at line " << row.line;
  }
}

}  // namespace

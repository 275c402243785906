/*
 * Checks TMV_HexTextToBytes. It fills a TMV_DataBuffer from hex text in either case and replaces
 * whatever the buffer held. Odd-length or null text is reported as TMV_ERROR_INVALID_PARAMETERS,
 * and a non-digit, a space included, as TMV_ERROR_INVALID_SYNTAX. When the buffer itself refuses
 * the needed size, its own result is returned unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/text/TMV_Hex.h"

namespace {

TEST(HexTextToBytes, converts_pairs_of_either_case_or_names_the_fault) {
  struct Row {
    int line;
    const char* text;
    TMV_Result result;
    std::string bytes;  // checked on success
  } rows[] = {
      {__LINE__, "", TMV_SUCCESS, ""},
      {__LINE__, "00ff7F", TMV_SUCCESS, std::string("\x00\xff\x7f", 3)},
      {__LINE__, "DeadBeef", TMV_SUCCESS, "\xde\xad\xbe\xef"},
      {__LINE__, "abc", TMV_ERROR_INVALID_PARAMETERS, ""},
      {__LINE__, "0g", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "00 1", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, nullptr, TMV_ERROR_INVALID_PARAMETERS, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_DataBuffer buffer;
    // The buffer is prefilled with three bytes, so the empty-text row proves the old contents are
    // replaced by zero bytes.
    EXPECT_EQ(TMV_SUCCESS, buffer.SetData("old", 3));
    EXPECT_EQ(row.result, TMV_HexTextToBytes(row.text, buffer));
    if (row.result == TMV_SUCCESS) {
      ASSERT_EQ(row.bytes.size(), buffer.GetDataSize());
      if (!row.bytes.empty()) {
        EXPECT_EQ(row.bytes,
                  std::string(reinterpret_cast<const char*>(buffer.GetData()), row.bytes.size()));
      }
    }
  }
}

TEST(HexTextToBytes, the_buffers_own_refusal_is_returned_unchanged) {
  uint8_t memory[2];
  TMV_DataBuffer buffer;
  // The buffer wraps 2 bytes of caller memory. Three decoded bytes do not fit, and the buffer's
  // TMV_ERROR_NOT_SUPPORTED comes back as it is. Two bytes fit and land directly in that memory.
  EXPECT_EQ(TMV_SUCCESS, buffer.SetBuffer(memory, sizeof(memory)));
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, TMV_HexTextToBytes("010203", buffer));
  EXPECT_EQ(TMV_SUCCESS, TMV_HexTextToBytes("0102", buffer));
  EXPECT_EQ(2, memory[1]);
}

}  // namespace

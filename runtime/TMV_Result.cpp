/*
 * Maps a TMV_Result to its name and text: named codes are found by a linear scan of the table
 * built from TMV_RESULT_TABLE, the two computed families are recognised by range, and anything
 * else gets a fixed "unknown" string.
 */
#include "runtime/TMV_Result.h"

namespace {

struct ResultEntry {
  TMV_Result value;
  const char* name;
  const char* text;
};

// Each row becomes {enumerator, "enumerator", text}, so an entry's value is the enum constant
// itself and always matches the enum.
#define TMV_RESULT_ENTRY(value, name, text) {name, #name, text},
constexpr ResultEntry kEntries[] = {TMV_RESULT_TABLE(TMV_RESULT_ENTRY)};
#undef TMV_RESULT_ENTRY

const ResultEntry* FindEntry(TMV_Result result) {
  for (const ResultEntry& entry : kEntries) {
    if (entry.value == result) return &entry;
  }
  return nullptr;
}

// The interface family spans -20700 to -20799 apart from named codes; the
// errno family covers everything at or below its base.
bool IsInterfaceErrno(TMV_Result result) {
  return result < TMV_ERROR_INTERFACE_ERRNO_BASE && result > TMV_ERROR_INTERFACE_ERRNO_BASE - 100;
}

}  // namespace

const char* TMV_ResultName(TMV_Result result) {
  if (const ResultEntry* entry = FindEntry(result)) return entry->name;
  // The comparison is strict, so TMV_ErrnoResult(0) gives exactly -22000, which is not below the
  // base and ends as "unknown".
  if (result < TMV_ERROR_ERRNO_BASE) return "TMV_ERROR_ERRNO_BASE";
  if (IsInterfaceErrno(result)) return "TMV_ERROR_INTERFACE_ERRNO_BASE";
  return "unknown";
}

const char* TMV_ResultText(TMV_Result result) {
  if (const ResultEntry* entry = FindEntry(result)) return entry->text;
  if (result < TMV_ERROR_ERRNO_BASE) return "operating-system error";
  if (IsInterfaceErrno(result)) return "listing the network interfaces failed";
  return "unknown result";
}

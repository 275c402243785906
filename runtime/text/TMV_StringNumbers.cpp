// The number conversions and hashes of TMV_String, over the number parsers
// and hashes of the runtime.
#include "runtime/text/TMV_Hash.h"
#include "runtime/text/TMV_NumberText.h"
#include "runtime/text/TMV_String.h"

// A null string reads as the empty text, which the parsers refuse with
// TMV_ERROR_INVALID_PARAMETERS.

TMV_Result TMV_String::ToInteger(int& value, bool relaxed) const {
  return TMV_ParseInteger(GetChars(), value, relaxed);
}

TMV_Result TMV_String::ToInteger32(int32_t& value, bool relaxed) const {
  return TMV_ParseInteger32(GetChars(), value, relaxed);
}

TMV_Result TMV_String::ToIntegerU(unsigned int& value, bool relaxed) const {
  return TMV_ParseIntegerU(GetChars(), value, relaxed);
}

TMV_Result TMV_String::ToInteger32U(uint32_t& value, bool relaxed) const {
  return TMV_ParseInteger32U(GetChars(), value, relaxed);
}

TMV_Result TMV_String::ToInteger64(int64_t& value, bool relaxed) const {
  return TMV_ParseInteger64(GetChars(), value, relaxed);
}

TMV_Result TMV_String::ToInteger64U(uint64_t& value, bool relaxed) const {
  return TMV_ParseInteger64U(GetChars(), value, relaxed);
}

TMV_Result TMV_String::ToFloat(float& value, bool relaxed) const {
  return TMV_ParseFloat(GetChars(), value, relaxed);
}

uint32_t TMV_String::Hash32() const { return TMV_HashFnv1aText32(GetChars()); }

uint64_t TMV_String::Hash64() const { return TMV_HashFnv1aText64(GetChars()); }

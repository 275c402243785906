// Decimal numbers from NUL-terminated texts. Any thread may call them; they
// keep no state and allocate nothing.
//
// Every parser sets the value out (and the characters-used count, when one
// is given) to 0 first; both stay 0 on every failure, so no partial value
// escapes. Results:
//   TMV_ERROR_INVALID_PARAMETERS  null or empty text, a missing digit, a sign
//                                 the form does not allow, and in strict mode
//                                 any character after the number;
//   TMV_ERROR_OVERFLOW            a number outside the value's type.
// Strict mode (relaxed false) takes the whole text as the number. Relaxed
// mode skips leading spaces and TABs and stops at the first character that
// cannot continue the number; the count then says how many characters, the
// skipped blanks included, were used.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"

// Signed forms take one optional "+" or "-".
TMV_Result TMV_ParseInteger64(const char* text, int64_t& value, bool relaxed = false,
                              uint32_t* chars_used = nullptr);
TMV_Result TMV_ParseInteger32(const char* text, int32_t& value, bool relaxed = false,
                              uint32_t* chars_used = nullptr);
TMV_Result TMV_ParseInteger(const char* text, int& value, bool relaxed = false,
                            uint32_t* chars_used = nullptr);

// Unsigned forms take no sign at all: "+7" fails.
TMV_Result TMV_ParseInteger64U(const char* text, uint64_t& value, bool relaxed = false,
                               uint32_t* chars_used = nullptr);
TMV_Result TMV_ParseInteger32U(const char* text, uint32_t& value, bool relaxed = false,
                               uint32_t* chars_used = nullptr);
TMV_Result TMV_ParseIntegerU(const char* text, unsigned int& value, bool relaxed = false,
                             uint32_t* chars_used = nullptr);

// An optional sign, digits with at most one "." that a digit must follow, and
// optionally "e" or "E" with an optional sign and at least one digit. At least
// one mantissa digit is required. Values beyond the float range become
// infinite; there is no overflow failure.
TMV_Result TMV_ParseFloat(const char* text, float& value, bool relaxed = false,
                          uint32_t* chars_used = nullptr);

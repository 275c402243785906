// A parser of name=value parameter lists such as
//   a=1; b="quoted \"value\""
// Any thread may call it; it keeps no state.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_Map.h"
#include "runtime/text/TMV_String.h"

// Parses the parameters into the map; a repeated name keeps its last value.
// Parameters are separated by ";"; a value is plain (up to ";" or the end) or
// quoted in double quotes, where a backslash takes the next character
// literally. Names and values lose trailing CR, LF, TAB and space; CR and LF
// are skipped everywhere except right after a backslash inside quotes.
// TMV_SUCCESS; TMV_ERROR_INVALID_PARAMETERS for a null text;
// TMV_ERROR_INVALID_SYNTAX for a bad list, with the parameters before the
// fault already stored.
TMV_Result TMV_ParseParameterList(const char* text, TMV_Map<TMV_String, TMV_String>& parameters);

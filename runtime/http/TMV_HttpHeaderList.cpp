#include "runtime/http/TMV_HttpHeaderList.h"

#include <cstring>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpHeadReader.h"
#include "runtime/streams/TMV_OutputStream.h"

namespace {

bool HoldsLineBreak(const TMV_String& text) { return text.FindAnyOf("\r\n") >= 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls visit(start, length) for each element of a comma-separated list,
// with the blanks around it removed; stops when visit returns true.
template <typename Visit>
bool VisitTokens(const char* list, Visit&& visit) {
  if (list == nullptr) return false;
  const char* p = list;
  while (true) {
    const char* end = p;
    while (*end != '\0' && *end != ',') ++end;
    const char* first = p;
    const char* last = end;
    while (first < last && IsBlank(*first)) ++first;
    while (last > first && IsBlank(last[-1])) --last;
    if (visit(first, static_cast<size_t>(last - first), *end == '\0')) return true;
    if (*end == '\0') return false;
    p = end + 1;
  }
}

bool TokenEquals(const char* start, size_t length, const char* token) {
  return std::strlen(token) == length && TMV_String::CompareTextsN(start, token, length, true) == 0;
}

}  // namespace

bool TMV_HttpTokenListContains(const char* list, const char* token) {
  if (token == nullptr) return false;
  return VisitTokens(list, [token](const char* start, size_t length, bool) {
    return TokenEquals(start, length, token);
  });
}

bool TMV_HttpTokenListEndsWith(const char* list, const char* token) {
  if (token == nullptr) return false;
  bool last = false;
  VisitTokens(list, [&last, token](const char* start, size_t length, bool isLast) {
    if (isLast) last = TokenEquals(start, length, token);
    return false;
  });
  return last;
}

// ---- TMV_HttpHeader ----

TMV_Result TMV_HttpHeader::AppendTo(TMV_String& text) const {
  if (HoldsLineBreak(m_name) || HoldsLineBreak(m_value)) return TMV_ERROR_INVALID_PARAMETERS;
  uint32_t length = text.GetLength();
  TMV_Result result = text.Append(m_name);
  if (TMV_Succeeded(result)) result = text.Append(": ", 2);
  if (TMV_Succeeded(result)) result = text.Append(m_value);
  if (TMV_Succeeded(result)) result = text.Append("\r\n", 2);
  if (TMV_Failed(result)) text.EraseRange(length, SIZE_MAX);
  return result;
}

TMV_Result TMV_HttpHeader::Emit(TMV_OutputStream& out) const {
  TMV_String line;
  TMV_Result result = AppendTo(line);
  if (TMV_Failed(result)) return result;
  return out.WriteFully(line.GetChars(), line.GetLength());
}

// ---- TMV_HttpHeaderList ----

TMV_HttpHeaderList::TMV_HttpHeaderList(const TMV_HttpHeaderList& other) : TMV_HttpHeaderList() {
  *this = other;
}

TMV_HttpHeaderList& TMV_HttpHeaderList::operator=(const TMV_HttpHeaderList& other) {
  if (this == &other) return *this;
  TMV_HttpHeaderList copy;
  for (const TMV_HttpHeader* header : other.m_headers) {
    (void)copy.AddHeader(header->GetName().GetChars(),
                         header->GetValue().GetChars());  // names are never null: cannot fail
  }
  m_headers.Swap(copy.m_headers);
  return *this;
}

TMV_HttpHeader* TMV_HttpHeaderList::GetHeader(const char* name) const {
  if (name == nullptr) return nullptr;
  for (TMV_HttpHeader* header : m_headers) {
    if (header->GetName().Compare(name, true) == 0) return header;
  }
  return nullptr;
}

const TMV_String* TMV_HttpHeaderList::GetHeaderValue(const char* name) const {
  const TMV_HttpHeader* header = GetHeader(name);
  return header != nullptr ? &header->GetValue() : nullptr;
}

TMV_Result TMV_HttpHeaderList::SetHeader(const char* name, const char* value, bool replace) {
  if (name == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_HttpHeader* header = GetHeader(name);
  if (header == nullptr) return AddHeader(name, value);
  if (replace) return header->SetValue(value);
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpHeaderList::AddHeader(const char* name, const char* value) {
  if (name == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_HttpHeader* header = new TMV_HttpHeader(name, value);
  try {
    (void)m_headers.Add(header);  // a list add cannot fail
  } catch (...) {
    delete header;
    throw;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpHeaderList::RemoveHeader(const char* name) {
  if (name == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  bool removed = false;
  auto* node = m_headers.GetFirstNode();
  while (node != nullptr) {
    auto* next = node->GetNext();
    TMV_HttpHeader* header = node->GetItem();
    if (header->GetName().Compare(name, true) == 0) {
      (void)m_headers.Erase(node);  // a node of the list: cannot fail
      delete header;
      removed = true;
    }
    node = next;
  }
  return removed ? TMV_SUCCESS : TMV_ERROR_NO_SUCH_ITEM;
}

void TMV_HttpHeaderList::Clear() {
  for (TMV_HttpHeader* header : m_headers) delete header;
  m_headers.Clear();
}

bool TMV_HttpHeaderList::HasToken(const char* name, const char* token) const {
  if (name == nullptr) return false;
  for (const TMV_HttpHeader* header : m_headers) {
    if (header->GetName().Compare(name, true) == 0 &&
        TMV_HttpTokenListContains(header->GetValue().GetChars(), token)) {
      return true;
    }
  }
  return false;
}

TMV_Result TMV_HttpHeaderList::AppendTo(TMV_String& text) const {
  uint32_t length = text.GetLength();
  for (const TMV_HttpHeader* header : m_headers) {
    TMV_Result result = header->AppendTo(text);
    if (TMV_Failed(result)) {
      text.EraseRange(length, SIZE_MAX);
      return result;
    }
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpHeaderList::Emit(TMV_OutputStream& out) const {
  TMV_String text;
  TMV_Result result = AppendTo(text);
  if (TMV_Failed(result)) return result;
  return out.WriteFully(text.GetChars(), text.GetLength());
}

TMV_Result TMV_HttpHeaderList::Parse(TMV_BufferedInputStream& in) {
  TMV_HttpHeadReader reader(in);
  return reader.ReadHeaderBlock(*this);
}

// ---- TMV_HttpHeaderBlockParser ----

TMV_Result TMV_HttpHeaderBlockParser::AddLine(const char* chars, uint32_t length, bool& done) {
  done = m_done;
  if (m_done) return TMV_ERROR_INVALID_STATE;
  if (chars == nullptr) length = 0;
  if (length == 0) {
    AddPending();
    m_done = true;
    done = true;
    return TMV_SUCCESS;
  }
  // A NUL would cut the text short wherever it is read as a C text, so two
  // readers of the same header could disagree about its value.
  if (std::memchr(chars, '\0', length) != nullptr) return TMV_ERROR_INVALID_FORMAT;
  if (++m_lines > TMV_HTTP_MAX_HEADER_LINES) return TMV_ERROR_INVALID_FORMAT;

  if (IsBlank(chars[0])) {
    // A continuation without a header to continue (the first line, or one
    // after a dropped line) is dropped too: taken as a header, it would
    // carry a name that no writer can send back without it turning into a
    // continuation.
    if (!m_pending) return Dropped();
    uint32_t start = 1;
    while (start < length && IsBlank(chars[start])) ++start;
    // Lines and their number are bounded far below the length limit: the
    // appends and assignments here cannot fail.
    if (start < length) {
      (void)m_value.Append(' ');
      (void)m_value.Append(chars + start, length - start);
    }
    return TMV_SUCCESS;
  }
  AddPending();

  const void* colon = std::memchr(chars, ':', length);
  if (colon == nullptr || colon == chars) return Dropped();
  uint32_t nameLength = static_cast<uint32_t>(static_cast<const char*>(colon) - chars);
  uint32_t start = nameLength + 1;
  while (start < length && IsBlank(chars[start])) ++start;
  (void)m_name.Assign(chars, nameLength);
  (void)m_value.Assign(chars + start, length - start);
  m_pending = true;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpHeaderBlockParser::Dropped() const {
  // A reader on the way may make something else of the line (a header of
  // its own, part of the one before), and then the two disagree about the
  // request.
  return m_reading == TMV_HTTP_HEAD_STRICT ? TMV_ERROR_HTTP_INVALID_HEAD : TMV_SUCCESS;
}

void TMV_HttpHeaderBlockParser::AddPending() {
  if (!m_pending) return;
  m_pending = false;
  m_value.Trim(TMV_String::WHITESPACE);
  (void)m_headers.AddHeader(m_name.GetChars(),
                            m_value.GetChars());  // the name is never null: cannot fail
}

#include "runtime/system/TMV_File.h"

#include <utility>

#include "runtime/system/TMV_PosixFile.h"

namespace {

bool IsStandardStreamName(const TMV_String& path) {
  return path == TMV_FILE_STANDARD_INPUT || path == TMV_FILE_STANDARD_OUTPUT ||
         path == TMV_FILE_STANDARD_ERROR;
}

}  // namespace

TMV_File::TMV_File(const char* path, StandardStreams standard)
    : m_delegate(nullptr), m_path(path), m_standardStream(false) {
  m_standardStream = standard == STANDARD_STREAMS_ALLOWED && IsStandardStreamName(m_path);
  m_delegate = new TMV_StdcFile(*this);
}

TMV_File::TMV_File(const TMV_File& other)
    : m_delegate(nullptr), m_path(other.m_path), m_standardStream(other.m_standardStream) {
  m_delegate = new TMV_StdcFile(*this);
}

TMV_File& TMV_File::operator=(const TMV_File& other) {
  if (this == &other) return *this;
  // Everything that may throw comes first, so a failure leaves this file as
  // it was.
  TMV_String path(other.m_path);
  TMV_StdcFile* fresh = new TMV_StdcFile(*this);
  delete m_delegate;
  m_delegate = fresh;
  m_path = std::move(path);
  m_standardStream = other.m_standardStream;
  return *this;
}

TMV_File::~TMV_File() { delete m_delegate; }

TMV_Result TMV_File::Open(uint32_t mode) { return m_delegate->Open(mode); }
TMV_Result TMV_File::Close() { return m_delegate->Close(); }
TMV_Result TMV_File::GetInputStream(TMV_InputStreamReference& stream) {
  return m_delegate->GetInputStream(stream);
}
TMV_Result TMV_File::GetOutputStream(TMV_OutputStreamReference& stream) {
  return m_delegate->GetOutputStream(stream);
}

// ---- Operations on paths ----

TMV_Result TMV_File::GetInfo(const char* path, TMV_FileInfo* info) {
  if (path == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return TMV_PosixFile::GetInfo(path, info);
}

TMV_Result TMV_File::ListDir(const char* path, TMV_List<TMV_String>& names, uint32_t start,
                             uint32_t max) {
  names.Clear();
  if (path == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return TMV_PosixFile::ListDir(path, names, start, max);
}

TMV_Result TMV_File::CreateDir(const char* path) {
  if (path == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return TMV_PosixFile::CreateDir(path);
}

TMV_Result TMV_File::DeleteFile(const char* path) {
  if (path == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return TMV_PosixFile::DeleteFile(path);
}

TMV_Result TMV_File::DeleteDir(const char* path) {
  if (path == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return TMV_PosixFile::DeleteDir(path);
}

TMV_Result TMV_File::Rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return TMV_PosixFile::Rename(from, to);
}

TMV_Result TMV_File::GetWorkingDir(TMV_String& path) { return TMV_PosixFile::GetWorkingDir(path); }

TMV_Result TMV_File::GetRoots(TMV_List<TMV_String>& names) {
  names.Clear();
  return names.Add(TMV_String("/"));
}

TMV_Result TMV_File::ResolvePathUnderRoot(const char* root, const TMV_String& relative,
                                          TMV_String& resolved) {
  resolved.Clear();
  if (root == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // A NUL would cut the path short where the system reads it, and a
  // backslash is a separator to other systems: neither belongs in a name
  // served from here.
  const char* chars = relative.GetChars();
  for (uint32_t i = 0; i < relative.GetLength(); ++i) {
    if (chars[i] == '\0' || chars[i] == '\\') return TMV_ERROR_PERMISSION_DENIED;
  }
  TMV_String rootPath;
  TMV_Result result = TMV_PosixFile::GetRealPath(root, rootPath);
  if (result != TMV_SUCCESS) return result;
  TMV_String candidate(rootPath);
  for (const TMV_String& segment : relative.Split("/")) {
    if (segment.IsEmpty()) continue;
    // Refused rather than resolved: a request naming them is probing.
    if (segment == "." || segment == "..") return TMV_ERROR_PERMISSION_DENIED;
    if (!candidate.EndsWith("/")) result = candidate.Append('/');
    if (result == TMV_SUCCESS) result = candidate.Append(segment);
    if (result != TMV_SUCCESS) return result;
  }
  // The check is made on the canonical target, after every symbolic link on
  // the way has been followed, so a link inside the root that points out of
  // it is refused.
  TMV_String target;
  result = TMV_PosixFile::GetRealPath(candidate.GetChars(), target);
  if (result != TMV_SUCCESS) return result;
  bool inside = target == rootPath ||
                (target.StartsWith(rootPath.GetChars()) &&
                 (rootPath.EndsWith("/") || target.GetChars()[rootPath.GetLength()] == '/'));
  if (!inside) return TMV_ERROR_PERMISSION_DENIED;
  resolved = std::move(target);
  return TMV_SUCCESS;
}

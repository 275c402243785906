// The POSIX half of the file layer: the file-system calls behind TMV_File's
// static operations and the errno tables of files. Only the file layer
// includes this. Any thread may call any operation.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_File.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class TMV_PosixFile {
 public:
  // The file-system table: every static path operation maps its errno here.
  static TMV_Result MapError(int error);
  // The smaller table of opening and reading a file, in which EEXIST, ENOSPC
  // and ENOTEMPTY keep their numbers in the errno family.
  static TMV_Result MapOpenError(int error);

  // The operations of TMV_File of the same names; see there.
  static TMV_Result GetInfo(const char* path, TMV_FileInfo* info);
  static TMV_Result ListDir(const char* path, TMV_List<TMV_String>& names, uint32_t start,
                            uint32_t max);
  static TMV_Result CreateDir(const char* path);
  static TMV_Result DeleteFile(const char* path);
  static TMV_Result DeleteDir(const char* path);
  static TMV_Result Rename(const char* from, const char* to);
  static TMV_Result GetWorkingDir(TMV_String& path);
  // The canonical absolute form of an existing path: every symbolic link,
  // "." and ".." resolved.
  static TMV_Result GetRealPath(const char* path, TMV_String& real);

 private:
  TMV_PosixFile() = delete;
};

// The C-stream implementation of a file. Its handle record (the C stream and
// the path) is shared by the file and every stream made from it and closed
// with the last of them; the process's standard streams are never closed.
// One thread at a time, as its TMV_File.
class TMV_StdcFile : public TMV_FileInterface {
 public:
  struct Handle;  // defined with the streams
  typedef TMV_Reference<Handle> HandleReference;

  // The delegator owns this object and outlives it; its path and
  // standard-stream flag are read at Open.
  explicit TMV_StdcFile(const TMV_File& delegator);
  ~TMV_StdcFile() override;

  TMV_Result Open(uint32_t mode) override;
  TMV_Result Close() override;
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override;
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override;

 private:
  TMV_StdcFile(const TMV_StdcFile&) = delete;
  TMV_StdcFile& operator=(const TMV_StdcFile&) = delete;

  const TMV_File& m_delegator;
  uint32_t m_mode = 0;
  HandleReference m_handle;  // null while closed
};

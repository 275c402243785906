// The file layer: static operations on paths (information, directory
// listing, creating, deleting and renaming, the working directory, resolving
// a path inside a root) and TMV_File, a file named by a path and read and
// written through the stream interfaces.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class TMV_StdcFile;

// What a path names.
constexpr int32_t TMV_FILE_TYPE_REGULAR = 1;
constexpr int32_t TMV_FILE_TYPE_DIRECTORY = 2;
constexpr int32_t TMV_FILE_TYPE_OTHER = 4;

// Attribute bits.
constexpr uint32_t TMV_FILE_ATTRIBUTE_READ_ONLY = 1;  // the owner has no write permission

// Open modes, combined as bits.
constexpr uint32_t TMV_FILE_OPEN_MODE_READ = 1;         // input streams may be had
constexpr uint32_t TMV_FILE_OPEN_MODE_WRITE = 2;        // output streams may be had
constexpr uint32_t TMV_FILE_OPEN_MODE_CREATE = 4;       // with WRITE: made when missing
constexpr uint32_t TMV_FILE_OPEN_MODE_TRUNCATE = 8;     // with WRITE: emptied, made when missing
constexpr uint32_t TMV_FILE_OPEN_MODE_UNBUFFERED = 16;  // no buffer in the process
constexpr uint32_t TMV_FILE_OPEN_MODE_APPEND = 32;      // with WRITE: writes at the end
// Only a regular file reached through no symbolic link, and without waiting:
// for a path that a check resolved earlier, so that a link or FIFO put in
// its place since is refused rather than followed or waited on.
constexpr uint32_t TMV_FILE_OPEN_MODE_NO_LINKS = 64;

// The standard streams' names, recognised only by a TMV_File built with
// TMV_File::STANDARD_STREAMS_ALLOWED.
constexpr const char* TMV_FILE_STANDARD_INPUT = "@STDIN";
constexpr const char* TMV_FILE_STANDARD_OUTPUT = "@STDOUT";
constexpr const char* TMV_FILE_STANDARD_ERROR = "@STDERR";

struct TMV_FileInfo {
  int32_t type = 0;                // TMV_FILE_TYPE_*
  uint64_t size = 0;               // bytes
  uint32_t attributeMask = 0;      // which attribute bits are meaningful
  uint32_t attributes = 0;         // TMV_FILE_ATTRIBUTE_*
  TMV_TimeStamp creationTime;      // not kept by the system: always 0
  TMV_TimeStamp modificationTime;  // wall clock, whole seconds
};

class TMV_FileInterface {
 public:
  virtual ~TMV_FileInterface() = default;
  virtual TMV_Result Open(uint32_t mode) = 0;
  virtual TMV_Result Close() = 0;
  virtual TMV_Result GetInputStream(TMV_InputStreamReference& stream) = 0;
  virtual TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) = 0;
};

// A file named by a path. Open, Close and the stream getters forward to the
// C-stream implementation the file owns. The streams share the open file
// with the TMV_File and with each other and keep it open after Close until
// the last of them is released.
// One thread at a time uses a file and the streams made from it; distinct
// files may be used on different threads at once.
class TMV_File : public TMV_FileInterface {
 public:
  // Whether the names "@STDIN", "@STDOUT" and "@STDERR" mean the process's
  // standard streams. Only code that chose its path itself passes
  // STANDARD_STREAMS_ALLOWED: a path that comes from outside (a URL, a
  // request) must never reach the process's standard streams, so by
  // default those names are ordinary relative file names.
  enum StandardStreams { STANDARD_STREAMS_REFUSED, STANDARD_STREAMS_ALLOWED };

  explicit TMV_File(const char* path, StandardStreams standard = STANDARD_STREAMS_REFUSED);
  // Copies path and standard-stream flag; the copy starts closed.
  TMV_File(const TMV_File& other);
  // Closes this file (streams already handed out keep theirs), then copies
  // path and standard-stream flag; nothing on self-assignment.
  TMV_File& operator=(const TMV_File& other);
  ~TMV_File() override;

  // Opens with the TMV_FILE_OPEN_MODE_* bits. TMV_ERROR_FILE_ALREADY_OPEN
  // when open; the system's error (open table) when the file cannot be
  // opened. The file is opened close-on-exec. With WRITE it is opened for
  // reading and writing: alone, only an existing file; with CREATE a
  // missing one is made and an existing one keeps its content; with
  // TRUNCATE a missing one is made and an existing one emptied; with APPEND
  // a missing one is made and every write goes to the end. Without WRITE it
  // is opened for reading only. With NO_LINKS, a path with a symbolic link
  // anywhere in it, or one that names anything but a regular file, is
  // TMV_ERROR_PERMISSION_DENIED (a standard stream is then never taken).
  TMV_Result Open(uint32_t mode) override;
  // Always 0; the streams handed out stay usable.
  TMV_Result Close() override;
  // A new stream sharing the open file: TMV_ERROR_FILE_NOT_OPEN when closed,
  // TMV_ERROR_FILE_NOT_READABLE without READ (for an output stream
  // TMV_ERROR_FILE_NOT_WRITABLE without WRITE). The handle is released
  // first in every case.
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override;
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override;

  const TMV_String& GetPath() const { return m_path; }
  // Set when the path names one of the process's standard streams and they
  // were allowed.
  bool IsStandardStream() const { return m_standardStream; }

  // ---- Operations on paths; failures come from the file-system table ----

  // stat: fills the record when info is given, else only tells whether the
  // path exists. TMV_ERROR_INVALID_PARAMETERS for a null path.
  static TMV_Result GetInfo(const char* path, TMV_FileInfo* info);
  // Empties names, then lists the directory in the file system's order
  // without "." and ".." (other names beginning with "." stay): the first
  // start names are skipped and, with max not 0, at most max follow.
  // TMV_ERROR_INVALID_PARAMETERS for a null path, TMV_ERROR_NO_SUCH_ITEM for
  // a directory that cannot be opened.
  static TMV_Result ListDir(const char* path, TMV_List<TMV_String>& names, uint32_t start = 0,
                            uint32_t max = 0);
  // Mode 0755 before the process's umask.
  static TMV_Result CreateDir(const char* path);
  static TMV_Result DeleteFile(const char* path);
  static TMV_Result DeleteDir(const char* path);
  static TMV_Result Rename(const char* from, const char* to);
  static TMV_Result GetWorkingDir(TMV_String& path);
  // The single root "/".
  static TMV_Result GetRoots(TMV_List<TMV_String>& names);

  // Resolves a relative path from outside (a percent-decoded URL path, say)
  // against a root directory, refusing every way out of the root: resolved
  // is the canonical path of an existing file or directory inside the root
  // (or the root itself), with every symbolic link followed, for the caller
  // to open. The relative path is split at "/" (empty segments are skipped);
  // TMV_ERROR_PERMISSION_DENIED when it holds a NUL or a backslash, a
  // segment "." or "..", or when the target lies outside the root after
  // symbolic links are followed; TMV_ERROR_NO_SUCH_FILE (or another error
  // of the file-system table) when the root or the target cannot be
  // resolved. The result is absolute, so it never names a standard stream.
  // The caller opens it with a TMV_File that refuses the standard streams
  // and with TMV_FILE_OPEN_MODE_NO_LINKS: the check holds for the tree as it
  // was when made, and a root that others may write into can have a link
  // swapped in before the open, which that mode refuses.
  static TMV_Result ResolvePathUnderRoot(const char* root, const TMV_String& relative,
                                         TMV_String& resolved);

 private:
  TMV_StdcFile* m_delegate;  // owned; holds the open file, never null
  TMV_String m_path;
  bool m_standardStream;
};

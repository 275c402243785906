#include "runtime/system/TMV_PosixFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// getcwd's buffer: a working directory deeper than this gives ERANGE.
constexpr size_t kWorkingDirBufferSize = 1025;

}  // namespace

// ---- Error tables ----

TMV_Result TMV_PosixFile::MapError(int error) {
  switch (error) {
    case EEXIST:
      return TMV_ERROR_FILE_EXISTS;
    case ENOSPC:
      return TMV_ERROR_FILESYSTEM_FULL;
    case ENOTEMPTY:
      return TMV_ERROR_DIRECTORY_NOT_EMPTY;
    default:
      return MapOpenError(error);
  }
}

TMV_Result TMV_PosixFile::MapOpenError(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
      return TMV_ERROR_PERMISSION_DENIED;
    case ENOENT:
      return TMV_ERROR_NO_SUCH_FILE;
    case EBUSY:
      return TMV_ERROR_FILE_BUSY;
    case ENOTDIR:
      return TMV_ERROR_NOT_A_DIRECTORY;
    case EROFS:
      return TMV_ERROR_FILE_NOT_WRITABLE;
    case ENAMETOOLONG:
      return TMV_ERROR_INVALID_PARAMETERS;
    default:
      return TMV_ErrnoResult(error);
  }
}

// ---- Operations on paths ----

TMV_Result TMV_PosixFile::GetInfo(const char* path, TMV_FileInfo* info) {
  struct stat status;
  if (stat(path, &status) != 0) return MapError(errno);
  if (info == nullptr) return TMV_SUCCESS;
  if (S_ISREG(status.st_mode)) {
    info->type = TMV_FILE_TYPE_REGULAR;
  } else if (S_ISDIR(status.st_mode)) {
    info->type = TMV_FILE_TYPE_DIRECTORY;
  } else {
    info->type = TMV_FILE_TYPE_OTHER;
  }
  info->size = static_cast<uint64_t>(status.st_size);
  info->attributeMask = TMV_FILE_ATTRIBUTE_READ_ONLY;
  info->attributes = (status.st_mode & S_IWUSR) == 0 ? TMV_FILE_ATTRIBUTE_READ_ONLY : 0;
  info->creationTime = TMV_TimeStamp();
  info->modificationTime =
      TMV_TimeStamp::FromNanoseconds(static_cast<int64_t>(status.st_mtime) * kNanosecondsPerSecond);
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixFile::ListDir(const char* path, TMV_List<TMV_String>& names, uint32_t start,
                                  uint32_t max) {
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path), closedir);
  if (!directory) return TMV_ERROR_NO_SUCH_ITEM;
  uint32_t seen = 0;
  uint32_t listed = 0;
  for (;;) {
    // readdir tells the end from a failure only through errno.
    errno = 0;
    const struct dirent* entry = readdir(directory.get());
    if (entry == nullptr) return errno == 0 ? TMV_SUCCESS : MapError(errno);
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (seen++ < start) continue;
    (void)names.Add(TMV_String(name));  // a list add cannot fail
    if (max != 0 && ++listed == max) return TMV_SUCCESS;
  }
}

TMV_Result TMV_PosixFile::CreateDir(const char* path) {
  return mkdir(path, 0755) == 0 ? TMV_SUCCESS : MapError(errno);
}

TMV_Result TMV_PosixFile::DeleteFile(const char* path) {
  return unlink(path) == 0 ? TMV_SUCCESS : MapError(errno);
}

TMV_Result TMV_PosixFile::DeleteDir(const char* path) {
  return rmdir(path) == 0 ? TMV_SUCCESS : MapError(errno);
}

TMV_Result TMV_PosixFile::Rename(const char* from, const char* to) {
  return rename(from, to) == 0 ? TMV_SUCCESS : MapError(errno);
}

TMV_Result TMV_PosixFile::GetWorkingDir(TMV_String& path) {
  char buffer[kWorkingDirBufferSize];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) {
    path.Clear();
    return MapError(errno);
  }
  return path.Assign(buffer);
}

TMV_Result TMV_PosixFile::GetRealPath(const char* path, TMV_String& real) {
  real.Clear();
  std::unique_ptr<char, void (*)(void*)> canonical(realpath(path, nullptr), free);
  if (!canonical) return MapError(errno);
  return real.Assign(canonical.get());
}

// ---- The C-stream file and its streams ----

struct TMV_StdcFile::Handle {
  // Which way the stream moved bytes last, since C streams need a flush or a
  // seek between a write and a following read, and a seek between a read and
  // a following write; the input and output streams of one file share it.
  enum Transfer { NONE, READING, WRITING };

  Handle(FILE* file, const TMV_String& name) : stream(file), path(name) {}
  ~Handle() {
    // A failure to write out the last buffered bytes cannot be reported
    // here, the last holder being gone: writers that must know call Flush.
    if (stream != stdin && stream != stdout && stream != stderr) fclose(stream);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Switches the stream's direction as the C library requires.
  TMV_Result PrepareFor(Transfer next) {
    if (last == WRITING && next == READING && fflush(stream) != 0) {
      return TMV_PosixFile::MapError(errno);
    }
    if (last == READING && next == WRITING && fseeko(stream, 0, SEEK_CUR) != 0) {
      return TMV_PosixFile::MapError(errno);
    }
    last = next;
    return TMV_SUCCESS;
  }

  FILE* const stream;
  const TMV_String path;
  Transfer last = NONE;
};

namespace {

// The part the input and output streams share: the handle and positioning.
class TMV_StdcFileStream {
 public:
  explicit TMV_StdcFileStream(const TMV_StdcFile::HandleReference& handle) : m_handle(handle) {}

 protected:
  // From the start of the file; TMV_FAILURE when the system refuses.
  TMV_Result SeekTo(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return TMV_FAILURE;
    if (fseeko(m_handle->stream, static_cast<off_t>(offset), SEEK_SET) != 0) return TMV_FAILURE;
    // A seek satisfies the C library in both directions.
    m_handle->last = TMV_StdcFile::Handle::NONE;
    return TMV_SUCCESS;
  }

  TMV_Result TellPosition(uint64_t& offset) {
    off_t position = ftello(m_handle->stream);
    if (position < 0) {
      offset = 0;
      return TMV_FAILURE;
    }
    offset = static_cast<uint64_t>(position);
    return TMV_SUCCESS;
  }

  TMV_Result FlushStream() {
    return fflush(m_handle->stream) == 0 ? TMV_SUCCESS : TMV_PosixFile::MapError(errno);
  }

  TMV_StdcFile::HandleReference m_handle;
};

class TMV_StdcFileInputStream : public TMV_InputStream, private TMV_StdcFileStream {
 public:
  explicit TMV_StdcFileInputStream(const TMV_StdcFile::HandleReference& handle)
      : TMV_StdcFileStream(handle) {}

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead) override {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
    // fread cannot tell a request for nothing from a failure.
    if (count == 0) return TMV_SUCCESS;
    TMV_Result result = m_handle->PrepareFor(TMV_StdcFile::Handle::READING);
    if (result != TMV_SUCCESS) return result;
    FILE* stream = m_handle->stream;
    size_t got = fread(data, 1, count, stream);
    if (got > 0) {
      if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(got);
      return TMV_SUCCESS;
    }
    int error = errno;
    if (feof(stream)) {
      // Not sticky: data appended later is read by the next call.
      clearerr(stream);
      return TMV_ERROR_END_OF_STREAM;
    }
    clearerr(stream);
    return TMV_PosixFile::MapOpenError(error);
  }

  TMV_Result Seek(uint64_t offset) override { return SeekTo(offset); }
  TMV_Result Tell(uint64_t& offset) override { return TellPosition(offset); }

  // The size of the open file itself, so a file renamed or deleted since it
  // was opened still answers, with the bytes this process wrote included.
  TMV_Result GetSize(uint64_t& size) override {
    size = 0;
    if (m_handle->last == TMV_StdcFile::Handle::WRITING) {
      TMV_Result result = FlushStream();
      if (result != TMV_SUCCESS) return result;
    }
    struct stat status;
    if (fstat(fileno(m_handle->stream), &status) != 0) return TMV_PosixFile::MapError(errno);
    size = static_cast<uint64_t>(status.st_size);
    return TMV_SUCCESS;
  }

  TMV_Result GetAvailable(uint64_t& available) override {
    available = 0;
    uint64_t size;
    uint64_t position;
    if (GetSize(size) != TMV_SUCCESS || Tell(position) != TMV_SUCCESS || position > size) {
      return TMV_FAILURE;
    }
    available = size - position;
    return TMV_SUCCESS;
  }
};

class TMV_StdcFileOutputStream : public TMV_OutputStream, private TMV_StdcFileStream {
 public:
  explicit TMV_StdcFileOutputStream(const TMV_StdcFile::HandleReference& handle)
      : TMV_StdcFileStream(handle) {}

  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten) override {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (count == 0) return TMV_SUCCESS;
    if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
    TMV_Result result = m_handle->PrepareFor(TMV_StdcFile::Handle::WRITING);
    if (result != TMV_SUCCESS) return result;
    size_t written = fwrite(data, 1, count, m_handle->stream);
    if (written == 0) {
      clearerr(m_handle->stream);
      return TMV_ERROR_WRITE_FAILED;
    }
    if (bytesWritten != nullptr) *bytesWritten = static_cast<uint32_t>(written);
    return TMV_SUCCESS;
  }

  TMV_Result Seek(uint64_t offset) override { return SeekTo(offset); }
  TMV_Result Tell(uint64_t& offset) override { return TellPosition(offset); }
  // The C library's buffer goes to the system; a failure there (a full
  // disk, say) is the first news of lost bytes, so it is returned.
  TMV_Result Flush() override { return FlushStream(); }
};

// The open(2) flags and the matching fdopen mode of an open mode. open(2)
// rather than fopen, because fopen has no mode that creates a missing file
// and keeps an existing one's content.
struct OpenFlags {
  int flags;
  const char* text;
};

OpenFlags FlagsForMode(uint32_t mode) {
  if ((mode & TMV_FILE_OPEN_MODE_WRITE) == 0) return {O_RDONLY, "rb"};
  if ((mode & TMV_FILE_OPEN_MODE_APPEND) != 0) return {O_RDWR | O_CREAT | O_APPEND, "a+b"};
  if ((mode & TMV_FILE_OPEN_MODE_TRUNCATE) != 0) return {O_RDWR | O_CREAT | O_TRUNC, "r+b"};
  if ((mode & TMV_FILE_OPEN_MODE_CREATE) != 0) return {O_RDWR | O_CREAT, "r+b"};
  return {O_RDWR, "r+b"};
}

// Opens a path through no symbolic link, without waiting (on a FIFO, say),
// and keeps the descriptor only for a regular file. The kernel checks every
// component in the same walk that opens the file, so nothing can be swapped
// in between. -1 with errno on failure: ELOOP for a link on the way, EACCES
// for anything but a regular file.
int OpenWithoutLinks(const char* path, int flags) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_NONBLOCK);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int descriptor = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
  if (descriptor < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Kernels before 5.6 cannot refuse links on the way, and some sandboxes
    // refuse the call itself with EPERM; the last component, at least, is
    // not followed, and a real permission failure comes back from open.
    descriptor = open(path, flags | O_NONBLOCK | O_NOFOLLOW, 0666);
  }
  if (descriptor < 0) return -1;
  struct stat status;
  int error = 0;
  if (fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EACCES;
  } else if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

FILE* StandardStream(const TMV_String& name) {
  if (name == TMV_FILE_STANDARD_INPUT) return stdin;
  if (name == TMV_FILE_STANDARD_OUTPUT) return stdout;
  if (name == TMV_FILE_STANDARD_ERROR) return stderr;
  return nullptr;
}

}  // namespace

TMV_StdcFile::TMV_StdcFile(const TMV_File& delegator) : m_delegator(delegator) {}

TMV_StdcFile::~TMV_StdcFile() = default;

TMV_Result TMV_StdcFile::Open(uint32_t mode) {
  if (m_handle) return TMV_ERROR_FILE_ALREADY_OPEN;
  const TMV_String& path = m_delegator.GetPath();
  bool noLinks = (mode & TMV_FILE_OPEN_MODE_NO_LINKS) != 0;
  FILE* stream = m_delegator.IsStandardStream() && !noLinks ? StandardStream(path) : nullptr;
  if (stream == nullptr) {
    OpenFlags flags = FlagsForMode(mode);
    int descriptor;
    do {
      // Close-on-exec: a child the process starts must not inherit its files.
      descriptor = noLinks ? OpenWithoutLinks(path.GetChars(), flags.flags | O_CLOEXEC)
                           : open(path.GetChars(), flags.flags | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 && noLinks && (errno == ELOOP || errno == EACCES)) {
      return TMV_ERROR_PERMISSION_DENIED;
    }
    if (descriptor < 0) return TMV_PosixFile::MapOpenError(errno);
    stream = fdopen(descriptor, flags.text);
    if (stream == nullptr) {
      int error = errno;
      close(descriptor);
      return TMV_PosixFile::MapOpenError(error);
    }
    // Only for streams of its own: setvbuf on a standard stream that has
    // already been used is undefined.
    if ((mode & TMV_FILE_OPEN_MODE_UNBUFFERED) != 0) setvbuf(stream, nullptr, _IONBF, 0);
  }
  // The record owns the stream from here on, also when allocating the
  // counted handle throws.
  std::unique_ptr<Handle> handle(new Handle(stream, path));
  m_handle = HandleReference(handle.get());
  handle.release();
  m_mode = mode;
  return TMV_SUCCESS;
}

TMV_Result TMV_StdcFile::Close() {
  m_handle.Release();
  m_mode = 0;
  return TMV_SUCCESS;
}

TMV_Result TMV_StdcFile::GetInputStream(TMV_InputStreamReference& stream) {
  stream.Release();
  if (!m_handle) return TMV_ERROR_FILE_NOT_OPEN;
  if ((m_mode & TMV_FILE_OPEN_MODE_READ) == 0) return TMV_ERROR_FILE_NOT_READABLE;
  stream = TMV_InputStreamReference(new TMV_StdcFileInputStream(m_handle));
  return TMV_SUCCESS;
}

TMV_Result TMV_StdcFile::GetOutputStream(TMV_OutputStreamReference& stream) {
  stream.Release();
  if (!m_handle) return TMV_ERROR_FILE_NOT_OPEN;
  if ((m_mode & TMV_FILE_OPEN_MODE_WRITE) == 0) return TMV_ERROR_FILE_NOT_WRITABLE;
  stream = TMV_OutputStreamReference(new TMV_StdcFileOutputStream(m_handle));
  return TMV_SUCCESS;
}

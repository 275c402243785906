/*
 * Exercises TMV_File on the real filesystem: open modes, which streams an open file hands out,
 * close-on-exec, reads and writes through a shared position, standard streams, opens that refuse
 * links, path metadata, directory listing, creating, renaming and deleting, and confining a path
 * under a root. FileTest gives each test a fresh mkdtemp directory. PathOf builds paths inside it,
 * and WriteText and ReadText prepare and check file contents with std streams that do not use
 * TMV_File. ReadAll drains a TMV_InputStream. Table rows carry __LINE__ so a failure names its
 * row.
 */
#include "runtime/system/TMV_File.h"

// Everything else after the header under test, which must compile on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A fresh directory from mkdtemp for each test, removed with its content.
class FileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so pattern becomes the
  // created path. A null return fails SetUp, and gtest then skips the test body.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorbel-file-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;  // a leftover directory in /tmp is harmless
    // The error_code overload does not throw, so a failed removal never aborts the run from
    // teardown.
    fs::remove_all(m_dir, ignored);
  }

  // Names are joined with '/', so a name such as "d/f" reaches into a subdirectory.
  std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

  void WriteText(const std::string& name, const std::string& text) const {
    // The file is truncated and holds exactly text, with no newline translation. It is flushed and
    // closed when out leaves scope, before TMV_File touches it.
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::string ReadText(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::ostringstream text;
    // Copies the whole file. A file that cannot be opened gives no characters, so the result is an
    // empty string.
    text << in.rdbuf();
    return text.str();
  }

  std::string m_dir;
};

// Reads at most 7 bytes per call and appends what was read. An end of stream must come with got 0
// and returns the text, while any other result is recorded and also returns, so a failing stream
// cannot loop forever. For example, "world" takes one read of 5 bytes and then one end-of-stream
// read.
std::string ReadAll(TMV_InputStream& stream) {
  std::string text;
  char buffer[7];  // small on purpose: several reads per test
  for (;;) {
    uint32_t got = 0;
    TMV_Result result = stream.Read(buffer, sizeof(buffer), &got);
    if (result == TMV_ERROR_END_OF_STREAM) {
      EXPECT_EQ(0u, got);
      return text;
    }
    EXPECT_EQ(TMV_SUCCESS, result);
    if (result != TMV_SUCCESS) return text;
    text.append(buffer, got);
  }
}

// ---- Opening ----

TEST_F(FileTest, open_modes_create_keep_truncate_and_append_as_asked) {
  // Each row records its own __LINE__, used both in failure messages and in the file name.
  struct Row {
    int line;
    uint32_t mode;
    bool exists;  // the file holds "old" before opening
    TMV_Result openResult;
    const char* after;  // content after writing "XY", null when nothing opened
  };
  const uint32_t W = TMV_FILE_OPEN_MODE_WRITE;
  const Row rows[] = {
      // Creating keeps an existing file's content: XY overwrites the start.
      {__LINE__, W | TMV_FILE_OPEN_MODE_CREATE, true, TMV_SUCCESS, "XYd"},
      {__LINE__, W | TMV_FILE_OPEN_MODE_CREATE, false, TMV_SUCCESS, "XY"},
      {__LINE__, W | TMV_FILE_OPEN_MODE_TRUNCATE, true, TMV_SUCCESS, "XY"},
      {__LINE__, W | TMV_FILE_OPEN_MODE_TRUNCATE, false, TMV_SUCCESS, "XY"},
      {__LINE__, W | TMV_FILE_OPEN_MODE_CREATE | TMV_FILE_OPEN_MODE_TRUNCATE, true, TMV_SUCCESS,
       "XY"},
      {__LINE__, W | TMV_FILE_OPEN_MODE_APPEND, true, TMV_SUCCESS, "oldXY"},
      {__LINE__, W | TMV_FILE_OPEN_MODE_APPEND, false, TMV_SUCCESS, "XY"},
      {__LINE__, W, true, TMV_SUCCESS, "XYd"},
      // Writing alone never makes a file.
      {__LINE__, W, false, TMV_ERROR_NO_SUCH_FILE, nullptr},
      {__LINE__, TMV_FILE_OPEN_MODE_READ, false, TMV_ERROR_NO_SUCH_FILE, nullptr},
  };
  // Each row gets a file named after its line, so no row sees another row's file.
  for (const Row& row : rows) {
    std::string name = "mode-" + std::to_string(row.line);
    if (row.exists) WriteText(name, "old");
    TMV_File file(PathOf(name).c_str());
    ASSERT_EQ(row.openResult, file.Open(row.mode)) << "row at line " << row.line;
    // A row with no expected content is a failed open. The path must still be missing, which shows
    // a failed open created nothing.
    if (row.after == nullptr) {
      EXPECT_FALSE(fs::exists(PathOf(name))) << "row at line " << row.line;
      continue;
    }
    TMV_OutputStreamReference out;
    ASSERT_EQ(TMV_SUCCESS, file.GetOutputStream(out)) << "row at line " << row.line;
    EXPECT_EQ(TMV_SUCCESS, out->WriteFully("XY", 2)) << "row at line " << row.line;
    // The flush is needed before ReadText because written bytes may still sit in the C library's
    // buffer. For example, CREATE on "old" writes XY over bytes 0 and 1 and leaves "XYd", while
    // APPEND gives "oldXY".
    EXPECT_EQ(TMV_SUCCESS, out->Flush()) << "row at line " << row.line;
    EXPECT_EQ(row.after, ReadText(name)) << "row at line " << row.line;
  }
}

TEST_F(FileTest, opening_an_open_file_again_is_refused) {
  TMV_File file(PathOf("f").c_str());
  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_WRITE | TMV_FILE_OPEN_MODE_CREATE));
  // A second Open while open is refused. After Close, the same object opens again, here in another
  // mode.
  EXPECT_EQ(TMV_ERROR_FILE_ALREADY_OPEN, file.Open(TMV_FILE_OPEN_MODE_READ));
  EXPECT_EQ(TMV_SUCCESS, file.Close());
  EXPECT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_READ));
}

TEST_F(FileTest, streams_need_an_open_file_with_the_matching_mode) {
  WriteText("f", "data");
  TMV_File file(PathOf("f").c_str());
  TMV_InputStreamReference in;
  TMV_OutputStreamReference out;
  // Before any Open, both stream getters fail with FILE_NOT_OPEN.
  EXPECT_EQ(TMV_ERROR_FILE_NOT_OPEN, file.GetInputStream(in));
  EXPECT_EQ(TMV_ERROR_FILE_NOT_OPEN, file.GetOutputStream(out));

  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_WRITE));
  // A file opened only for writing hands out no input stream, and one opened for reading (below)
  // hands out no output stream.
  EXPECT_EQ(TMV_ERROR_FILE_NOT_READABLE, file.GetInputStream(in));
  EXPECT_EQ(TMV_SUCCESS, file.GetOutputStream(out));
  EXPECT_EQ(TMV_SUCCESS, file.Close());

  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_READ));
  // The handle given in is released even when the call fails.
  EXPECT_FALSE(out.IsNull());
  EXPECT_EQ(TMV_ERROR_FILE_NOT_WRITABLE, file.GetOutputStream(out));
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(TMV_SUCCESS, file.GetInputStream(in));
}

TEST_F(FileTest, files_are_opened_close_on_exec) {
  WriteText("f", "data");
  TMV_File file(PathOf("f").c_str());
  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_READ));
  // Find the descriptor through /proc, since the file does not show it.
  std::string target = fs::canonical(PathOf("f")).string();
  int found = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    fs::path link = fs::read_symlink(entry.path(), error);
    if (error || link.string() != target) continue;
    int descriptor = std::stoi(entry.path().filename().string());
    // FD_CLOEXEC set means the descriptor is not inherited across exec.
    EXPECT_NE(0, fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Exactly one descriptor points at the file, so opening did not leave a second one behind.
  EXPECT_EQ(1, found);
}

// ---- Reading, writing and positions ----

TEST_F(FileTest, streams_read_write_seek_and_tell_size_and_availability) {
  TMV_File file(PathOf("f").c_str());
  // Both streams come from one file opened for reading and writing, and the steps below show they
  // share one position.
  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_READ | TMV_FILE_OPEN_MODE_WRITE |
                                   TMV_FILE_OPEN_MODE_CREATE));
  TMV_OutputStreamReference out;
  TMV_InputStreamReference in;
  ASSERT_EQ(TMV_SUCCESS, file.GetOutputStream(out));
  ASSERT_EQ(TMV_SUCCESS, file.GetInputStream(in));

  uint32_t written = 0;
  // Writing 11 bytes from offset 0 leaves the position at 11, the end.
  EXPECT_EQ(TMV_SUCCESS, out->Write("hello world", 11, &written));
  EXPECT_EQ(11u, written);
  uint64_t position = 0;
  EXPECT_EQ(TMV_SUCCESS, out->Tell(position));
  EXPECT_EQ(11u, position);

  // Size and reads see the bytes still in the C library's buffer.
  uint64_t size = 0;
  EXPECT_EQ(TMV_SUCCESS, in->GetSize(size));
  EXPECT_EQ(11u, size);
  ASSERT_EQ(TMV_SUCCESS, in->Seek(6));
  uint64_t available = 0;
  // After seeking to 6 of 11 bytes, 5 remain, which spell "world".
  EXPECT_EQ(TMV_SUCCESS, in->GetAvailable(available));
  EXPECT_EQ(5u, available);
  EXPECT_EQ("world", ReadAll(*in));

  // A read at the end gives the end with nothing read.
  char byte;
  // Preset to 99 to show that the call sets got to 0 at the end.
  uint32_t got = 99;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, in->Read(&byte, 1, &got));
  EXPECT_EQ(0u, got);

  // Writing right after reading, and reading right after writing, without a
  // seek between.
  ASSERT_EQ(TMV_SUCCESS, in->Seek(0));
  char first[5];
  ASSERT_EQ(TMV_SUCCESS, in->ReadFully(first, 5));
  // The write follows the read of "hello" and lands at offset 5, replacing the space. The next
  // read gets 'w' at offset 6, and skipping 2 passes "or", leaving "ld". The file ends as
  // "hello!world".
  EXPECT_EQ(TMV_SUCCESS, out->WriteFully("!", 1));
  EXPECT_EQ(TMV_SUCCESS, in->ReadFully(&byte, 1));
  EXPECT_EQ('w', byte);
  EXPECT_EQ(TMV_SUCCESS, in->Skip(2));
  EXPECT_EQ("ld", ReadAll(*in));
  EXPECT_EQ(TMV_SUCCESS, out->Flush());
  EXPECT_EQ("hello!world", ReadText("f"));
}

TEST_F(FileTest, data_appended_after_the_end_is_read_by_the_next_read) {
  TMV_File file(PathOf("f").c_str());
  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_READ | TMV_FILE_OPEN_MODE_WRITE |
                                   TMV_FILE_OPEN_MODE_APPEND));
  TMV_OutputStreamReference out;
  TMV_InputStreamReference in;
  ASSERT_EQ(TMV_SUCCESS, file.GetOutputStream(out));
  ASSERT_EQ(TMV_SUCCESS, file.GetInputStream(in));
  char byte;
  // The empty file gives end of stream at once. After "ab" is appended, seeking to 1 reads "b", so
  // the earlier end does not stick.
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, in->Read(&byte, 1));
  ASSERT_EQ(TMV_SUCCESS, out->WriteFully("ab", 2));
  ASSERT_EQ(TMV_SUCCESS, in->Seek(1));
  EXPECT_EQ("b", ReadAll(*in));
}

TEST_F(FileTest, unbuffered_writes_reach_the_file_at_once) {
  TMV_File file(PathOf("f").c_str());
  ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_WRITE | TMV_FILE_OPEN_MODE_CREATE |
                                   TMV_FILE_OPEN_MODE_UNBUFFERED));
  TMV_OutputStreamReference out;
  ASSERT_EQ(TMV_SUCCESS, file.GetOutputStream(out));
  // No Flush comes before ReadText, so the bytes must be in the file as soon as WriteFully
  // returns.
  ASSERT_EQ(TMV_SUCCESS, out->WriteFully("abc", 3));
  EXPECT_EQ("abc", ReadText("f"));
}

TEST_F(FileTest, streams_keep_the_file_open_after_close_and_after_the_file_is_gone) {
  WriteText("f", "kept");
  TMV_InputStreamReference in;
  {
    TMV_File file(PathOf("f").c_str());
    ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_READ));
    ASSERT_EQ(TMV_SUCCESS, file.GetInputStream(in));
    // The file object is closed and destroyed before the read, so only the stream holds the file
    // open.
    EXPECT_EQ(TMV_SUCCESS, file.Close());
  }
  // Even removed from the directory, the open file still answers.
  ASSERT_EQ(TMV_SUCCESS, TMV_File::DeleteFile(PathOf("f").c_str()));
  uint64_t size = 0;
  EXPECT_EQ(TMV_SUCCESS, in->GetSize(size));
  // The size 4 of "kept" still comes from the open file after the directory entry is gone.
  EXPECT_EQ(4u, size);
  EXPECT_EQ("kept", ReadAll(*in));
}

TEST_F(FileTest, a_copy_names_the_same_file_and_starts_closed) {
  WriteText("a", "A");
  WriteText("b", "B");
  TMV_File a(PathOf("a").c_str());
  ASSERT_EQ(TMV_SUCCESS, a.Open(TMV_FILE_OPEN_MODE_READ));
  // A copy takes the path but not the open state, so it hands out no stream until opened.
  TMV_File copy(a);
  EXPECT_EQ(a.GetPath(), copy.GetPath());
  TMV_InputStreamReference in;
  EXPECT_EQ(TMV_ERROR_FILE_NOT_OPEN, copy.GetInputStream(in));

  TMV_File b(PathOf("b").c_str());
  ASSERT_EQ(TMV_SUCCESS, b.Open(TMV_FILE_OPEN_MODE_READ));
  // Assignment over an open file drops its open state and its path B. Reopening then reads a's
  // content "A".
  b = a;
  EXPECT_EQ(a.GetPath(), b.GetPath());
  EXPECT_EQ(TMV_ERROR_FILE_NOT_OPEN, b.GetInputStream(in));
  ASSERT_EQ(TMV_SUCCESS, b.Open(TMV_FILE_OPEN_MODE_READ));
  ASSERT_EQ(TMV_SUCCESS, b.GetInputStream(in));
  EXPECT_EQ("A", ReadAll(*in));
}

// ---- Standard streams ----

TEST_F(FileTest, standard_output_is_reached_only_when_allowed_and_never_closed) {
  // Standard output goes to a file for the test, so the bytes can be read.
  fflush(stdout);
  // saved keeps the real standard output so it can be restored. Descriptor 1 is then pointed at
  // the capture file, and the extra descriptor is closed because descriptor 1 now holds the file.
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  int capture = open(PathOf("captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(capture, 0);
  ASSERT_EQ(STDOUT_FILENO, dup2(capture, STDOUT_FILENO));
  close(capture);
  {
    // With STANDARD_STREAMS_ALLOWED, this name means the process's own standard output, not a
    // file.
    TMV_File file(TMV_FILE_STANDARD_OUTPUT, TMV_File::STANDARD_STREAMS_ALLOWED);
    EXPECT_TRUE(file.IsStandardStream());
    ASSERT_EQ(TMV_SUCCESS, file.Open(TMV_FILE_OPEN_MODE_WRITE));
    TMV_OutputStreamReference out;
    ASSERT_EQ(TMV_SUCCESS, file.GetOutputStream(out));
    EXPECT_EQ(TMV_SUCCESS, out->WriteString("to stdout"));
    EXPECT_EQ(TMV_SUCCESS, out->Flush());
  }
  // Released everywhere, yet standard output is still open.
  EXPECT_EQ(0, fflush(stdout));
  // F_GETFD returns -1 for a closed descriptor, so this shows that releasing the file and stream
  // left descriptor 1 open. Standard output is restored before the capture is read.
  EXPECT_NE(-1, fcntl(STDOUT_FILENO, F_GETFD));
  ASSERT_EQ(STDOUT_FILENO, dup2(saved, STDOUT_FILENO));
  close(saved);
  EXPECT_EQ("to stdout", ReadText("captured"));
}

TEST_F(FileTest, standard_stream_names_are_plain_file_names_by_default) {
  for (const char* name :
       {TMV_FILE_STANDARD_INPUT, TMV_FILE_STANDARD_OUTPUT, TMV_FILE_STANDARD_ERROR}) {
    // Without the flag, none of the three names is taken as a standard stream.
    TMV_File file(name);
    EXPECT_FALSE(file.IsStandardStream()) << name;
  }
  // A name that only ends like one is a path even when allowed.
  TMV_File nested(("dir/" + std::string(TMV_FILE_STANDARD_INPUT)).c_str(),
                  TMV_File::STANDARD_STREAMS_ALLOWED);
  EXPECT_FALSE(nested.IsStandardStream());

  // Relative to the working directory, moved into the test's directory for
  // the test (nothing else runs on another thread here).
  std::string previous = fs::current_path().string();
  // chdir changes the whole process. Results are stored and checked only after changing back,
  // because a fatal assertion here would return with the working directory still changed.
  ASSERT_EQ(0, chdir(m_dir.c_str()));
  TMV_Result opened;
  // Starts as a failure, so an output stream that was never handed out shows as a failure too.
  TMV_Result wrote = TMV_FAILURE;
  {
    TMV_File file(TMV_FILE_STANDARD_OUTPUT);
    opened = file.Open(TMV_FILE_OPEN_MODE_WRITE | TMV_FILE_OPEN_MODE_CREATE);
    TMV_OutputStreamReference out;
    if (file.GetOutputStream(out) == TMV_SUCCESS) wrote = out->WriteString("in a file");
  }
  ASSERT_EQ(0, chdir(previous.c_str()));
  EXPECT_EQ(TMV_SUCCESS, opened);
  EXPECT_EQ(TMV_SUCCESS, wrote);
  // The file named like standard output was created in m_dir, and ReadText finds it there by that
  // name.
  EXPECT_EQ("in a file", ReadText(TMV_FILE_STANDARD_OUTPUT));
}

TEST_F(FileTest, no_links_mode_opens_only_a_regular_file_reached_through_no_link) {
  WriteText("plain", "plain");
  ASSERT_EQ(0, mkdir(PathOf("dir").c_str(), 0755));
  WriteText("dir/inner", "inner");
  ASSERT_EQ(0, symlink("plain", PathOf("to-plain").c_str()));
  ASSERT_EQ(0, symlink("dir", PathOf("to-dir").c_str()));
  ASSERT_EQ(0, mkfifo(PathOf("fifo").c_str(), 0644));
  // R is a read-only open that also refuses links.
  const uint32_t R = TMV_FILE_OPEN_MODE_READ | TMV_FILE_OPEN_MODE_NO_LINKS;
  struct Row {
    int line;
    std::string path;
    uint32_t mode;
    TMV_Result result;
    const char* content;  // read back after a successful open
  };
  const Row rows[] = {
      {__LINE__, PathOf("plain"), R, TMV_SUCCESS, "plain"},
      {__LINE__, PathOf("dir/inner"), R, TMV_SUCCESS, "inner"},
      {__LINE__, PathOf("to-plain"), R, TMV_ERROR_PERMISSION_DENIED, nullptr},
      {__LINE__, PathOf("to-dir/inner"), R, TMV_ERROR_PERMISSION_DENIED, nullptr},
      // Without the mode, links are followed.
      {__LINE__, PathOf("to-dir/inner"), TMV_FILE_OPEN_MODE_READ, TMV_SUCCESS, "inner"},
      // Neither waits for a writer nor reads a directory.
      {__LINE__, PathOf("fifo"), R, TMV_ERROR_PERMISSION_DENIED, nullptr},
      {__LINE__, PathOf("dir"), R, TMV_ERROR_PERMISSION_DENIED, nullptr},
      {__LINE__, PathOf("missing"), R, TMV_ERROR_NO_SUCH_FILE, nullptr},
      {__LINE__, PathOf("made"), R | TMV_FILE_OPEN_MODE_WRITE | TMV_FILE_OPEN_MODE_CREATE,
       TMV_SUCCESS, ""},
  };
  // The rows work as follows. "plain" and "dir/inner" open. "to-plain" is a link and is refused.
  // "to-dir/inner" shows that a link in a middle component is refused as well. The fifo and the
  // directory are refused without blocking. "missing" gives NO_SUCH_FILE, and "made" is created
  // empty and reads back "".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_File file(row.path.c_str());
    ASSERT_EQ(row.result, file.Open(row.mode));
    if (row.content == nullptr) continue;
    TMV_InputStreamReference in;
    ASSERT_EQ(TMV_SUCCESS, file.GetInputStream(in));
    EXPECT_EQ(row.content, ReadAll(*in));
  }
  // A standard stream's name is then a file name like any other.
  TMV_File standard(TMV_FILE_STANDARD_INPUT, TMV_File::STANDARD_STREAMS_ALLOWED);
  // The name is looked up as a relative file in the working directory, where the test expects no
  // such file.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE, standard.Open(R));
}

// ---- Operations on paths ----

TEST_F(FileTest, info_tells_type_size_read_only_and_modification_second) {
  TMV_FileInfo info;
  // A missing path fails the same way with or without an info to fill. With an existing path, a
  // null info only checks existence.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE, TMV_File::GetInfo(PathOf("missing").c_str(), &info));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE, TMV_File::GetInfo(PathOf("missing").c_str(), nullptr));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::GetInfo(nullptr, &info));

  EXPECT_EQ(TMV_SUCCESS, TMV_File::GetInfo(m_dir.c_str(), &info));
  EXPECT_EQ(TMV_FILE_TYPE_DIRECTORY, info.type);

  WriteText("f", "12345");
  ASSERT_EQ(0, chmod(PathOf("f").c_str(), 0644));
  EXPECT_EQ(TMV_SUCCESS, TMV_File::GetInfo(PathOf("f").c_str(), nullptr));
  ASSERT_EQ(TMV_SUCCESS, TMV_File::GetInfo(PathOf("f").c_str(), &info));
  EXPECT_EQ(TMV_FILE_TYPE_REGULAR, info.type);
  EXPECT_EQ(5u, info.size);
  // The mask says read-only is the attribute reported. Mode 0644 leaves it clear, and 0444 below
  // sets it.
  EXPECT_EQ(TMV_FILE_ATTRIBUTE_READ_ONLY, info.attributeMask);
  EXPECT_EQ(0u, info.attributes);
  // No creation time is given. The modification time is whole seconds (a multiple of 1e9 ns) and
  // lies within 60 s of the wall clock.
  EXPECT_EQ(0, info.creationTime.ToNanoseconds());
  int64_t mtime = info.modificationTime.ToNanoseconds();
  EXPECT_EQ(0, mtime % 1000000000);
  EXPECT_LE(std::llabs(mtime / 1000000000 - static_cast<int64_t>(time(nullptr))), 60);

  ASSERT_EQ(0, chmod(PathOf("f").c_str(), 0444));
  ASSERT_EQ(TMV_SUCCESS, TMV_File::GetInfo(PathOf("f").c_str(), &info));
  EXPECT_EQ(TMV_FILE_ATTRIBUTE_READ_ONLY, info.attributes);

  ASSERT_EQ(0, mkfifo(PathOf("fifo").c_str(), 0600));
  ASSERT_EQ(TMV_SUCCESS, TMV_File::GetInfo(PathOf("fifo").c_str(), &info));
  // A fifo is neither regular file nor directory, so it reports OTHER.
  EXPECT_EQ(TMV_FILE_TYPE_OTHER, info.type);
}

TEST_F(FileTest, directory_listing_skips_dot_entries_and_honours_start_and_max) {
  for (const char* name : {"a", "b", "c", ".hidden"}) WriteText(name, "");
  TMV_List<TMV_String> names;
  // Start 0 and max 0 list every entry, ".hidden" included. The order is whatever the listing
  // gives, so it is compared as a set.
  ASSERT_EQ(TMV_SUCCESS, TMV_File::ListDir(m_dir.c_str(), names, 0, 0));
  std::set<std::string> all;
  for (const TMV_String& name : names) all.insert(name.GetChars());
  EXPECT_EQ((std::set<std::string>{"a", "b", "c", ".hidden"}), all);

  // The window is taken from the same order the full listing gave.
  std::string second = names.GetFirstNode()->GetNext()->GetItem().GetChars();
  ASSERT_EQ(TMV_SUCCESS, TMV_File::ListDir(m_dir.c_str(), names, 1, 1));
  ASSERT_EQ(1, names.GetItemCount());
  EXPECT_EQ(second, names.GetFirstNode()->GetItem().GetChars());

  // Start 2 of 4 entries with max 0 leaves 2. A start past the end gives an empty list rather than
  // a failure.
  ASSERT_EQ(TMV_SUCCESS, TMV_File::ListDir(m_dir.c_str(), names, 2, 0));
  EXPECT_EQ(2, names.GetItemCount());
  ASSERT_EQ(TMV_SUCCESS, TMV_File::ListDir(m_dir.c_str(), names, 10, 0));
  EXPECT_EQ(0, names.GetItemCount());

  EXPECT_EQ(TMV_SUCCESS, names.Add("stale"));
  // The stale entry is cleared even when listing fails. A regular file and a missing path both
  // give NO_SUCH_ITEM.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_File::ListDir(PathOf("a").c_str(), names));
  EXPECT_EQ(0, names.GetItemCount());
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_File::ListDir(PathOf("missing").c_str(), names));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::ListDir(nullptr, names));
}

TEST_F(FileTest, directories_and_files_are_made_renamed_and_deleted) {
  std::string dir = PathOf("d");
  ASSERT_EQ(TMV_SUCCESS, TMV_File::CreateDir(dir.c_str()));
  struct stat status;
  ASSERT_EQ(0, stat(dir.c_str(), &status));
  // umask can only be read by setting it, so it is restored at once. CreateDir must give 0755 less
  // the mask, for example 0755 under umask 022.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0755u & ~mask, status.st_mode & 0777u);
  EXPECT_EQ(TMV_ERROR_FILE_EXISTS, TMV_File::CreateDir(dir.c_str()));
  // A missing parent gives NO_SUCH_FILE, while a file in the middle of the path gives
  // NOT_A_DIRECTORY.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE, TMV_File::CreateDir(PathOf("x/y").c_str()));

  WriteText("d/f", "x");
  EXPECT_EQ(TMV_ERROR_DIRECTORY_NOT_EMPTY, TMV_File::DeleteDir(dir.c_str()));
  EXPECT_EQ(TMV_ERROR_NOT_A_DIRECTORY, TMV_File::DeleteDir(PathOf("d/f").c_str()));
  EXPECT_EQ(TMV_ERROR_NOT_A_DIRECTORY, TMV_File::CreateDir(PathOf("d/f/g").c_str()));

  // Rename moves a file into another directory. The old path then no longer exists.
  ASSERT_EQ(TMV_SUCCESS, TMV_File::Rename(PathOf("d/f").c_str(), PathOf("g").c_str()));
  EXPECT_EQ("x", ReadText("g"));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE, TMV_File::Rename(PathOf("d/f").c_str(), PathOf("h").c_str()));

  // The rename emptied d, so DeleteDir now succeeds where it failed before.
  EXPECT_EQ(TMV_SUCCESS, TMV_File::DeleteDir(dir.c_str()));
  EXPECT_EQ(TMV_SUCCESS, TMV_File::DeleteFile(PathOf("g").c_str()));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE, TMV_File::DeleteFile(PathOf("g").c_str()));
  EXPECT_FALSE(fs::exists(dir));

  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::CreateDir(nullptr));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::DeleteFile(nullptr));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::DeleteDir(nullptr));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::Rename(nullptr, "x"));
}

TEST(FilePaths, working_directory_and_roots) {
  TMV_String cwd;
  // The result must match std::filesystem's current path. GetRoots replaces the stale entry with
  // the single root "/".
  ASSERT_EQ(TMV_SUCCESS, TMV_File::GetWorkingDir(cwd));
  EXPECT_EQ(fs::current_path().string(), cwd.GetChars());
  TMV_List<TMV_String> roots;
  EXPECT_EQ(TMV_SUCCESS, roots.Add("stale"));
  ASSERT_EQ(TMV_SUCCESS, TMV_File::GetRoots(roots));
  ASSERT_EQ(1, roots.GetItemCount());
  EXPECT_STREQ("/", roots.GetFirstNode()->GetItem().GetChars());
}

// ---- Resolving a path inside a root ----

TEST_F(FileTest, paths_resolve_inside_the_root_and_every_escape_is_refused) {
  // root/a.txt, root/sub/b.txt, outside/secret, rootother/file, and links:
  // in -> sub/b.txt (inside), out -> the secret, up -> the parent, sibling
  // -> a directory whose name begins with the root's name.
  fs::create_directories(PathOf("root/sub"));
  fs::create_directories(PathOf("outside"));
  fs::create_directories(PathOf("rootother"));
  WriteText("root/a.txt", "a");
  WriteText("root/sub/b.txt", "b");
  WriteText("outside/secret", "s");
  WriteText("rootother/file", "o");
  fs::create_symlink("sub/b.txt", PathOf("root/in"));
  fs::create_symlink(PathOf("outside/secret"), PathOf("root/out"));
  fs::create_symlink("..", PathOf("root/up"));
  fs::create_symlink("../rootother/file", PathOf("root/sibling"));
  // The root is canonicalized because m_dir may lie behind a link. Expected results are this
  // canonical root plus the row's suffix.
  const std::string root = fs::canonical(PathOf("root")).string();

  struct Row {
    int line;
    std::string relative;
    TMV_Result result;
    std::string resolved;  // below the root, for a success
  };
  const Row rows[] = {
      {__LINE__, "a.txt", TMV_SUCCESS, "/a.txt"},
      {__LINE__, "/a.txt", TMV_SUCCESS, "/a.txt"},
      {__LINE__, "sub//b.txt", TMV_SUCCESS, "/sub/b.txt"},
      {__LINE__, "sub/", TMV_SUCCESS, "/sub"},
      {__LINE__, "", TMV_SUCCESS, ""},
      {__LINE__, "/", TMV_SUCCESS, ""},
      {__LINE__, "in", TMV_SUCCESS, "/sub/b.txt"},
      {__LINE__, "missing", TMV_ERROR_NO_SUCH_FILE, ""},
      {__LINE__, "a.txt/x", TMV_ERROR_NOT_A_DIRECTORY, ""},
      {__LINE__, "@STDIN", TMV_ERROR_NO_SUCH_FILE, ""},
      {__LINE__, "../outside/secret", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "..", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "sub/../a.txt", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "./a.txt", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "sub/.", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "sub\\b.txt", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "..\\outside\\secret", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, std::string("a.txt\0.jpg", 10), TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "out", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "up/outside/secret", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "up", TMV_ERROR_PERMISSION_DENIED, ""},
      {__LINE__, "sibling", TMV_ERROR_PERMISSION_DENIED, ""},
  };
  // "" and "/" resolve to the root itself. "." and ".." components are refused even when they
  // would stay inside, as are backslashes and an embedded NUL. Links are followed but refused when
  // the target leaves the root, including "sibling", whose target path begins with the root's name
  // yet is another directory. A failure must also empty the stale result.
  for (const Row& row : rows) {
    TMV_String relative;
    // Appending with an explicit size keeps the embedded NUL of the "a.txt\0.jpg" row, which a C
    // string would cut.
    EXPECT_EQ(TMV_SUCCESS, relative.Append(row.relative.data(), row.relative.size()));
    TMV_String resolved("stale");
    EXPECT_EQ(row.result,
              TMV_File::ResolvePathUnderRoot(PathOf("root").c_str(), relative, resolved))
        << "row at line " << row.line;
    std::string expected = row.result == TMV_SUCCESS ? root + row.resolved : "";
    EXPECT_EQ(expected, resolved.GetChars()) << "row at line " << row.line;
  }
}

TEST_F(FileTest, a_root_given_through_a_link_or_as_slash_still_confines) {
  fs::create_directories(PathOf("real"));
  WriteText("real/f", "f");
  fs::create_directory_symlink(PathOf("real"), PathOf("link"));
  TMV_String resolved;
  // A root given through a directory link resolves to the path under the real directory.
  ASSERT_EQ(TMV_SUCCESS, TMV_File::ResolvePathUnderRoot(PathOf("link").c_str(), "f", resolved));
  EXPECT_EQ(fs::canonical(PathOf("real/f")).string(), resolved.GetChars());

  // Under the root "/", the absolute m_dir is taken like "/a.txt" and resolves to its canonical
  // form.
  ASSERT_EQ(TMV_SUCCESS, TMV_File::ResolvePathUnderRoot("/", m_dir.c_str(), resolved));
  EXPECT_EQ(fs::canonical(m_dir).string(), resolved.GetChars());

  // A root that does not exist gives NO_SUCH_FILE, and a null root is refused as invalid.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_FILE,
            TMV_File::ResolvePathUnderRoot(PathOf("missing").c_str(), "f", resolved));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_File::ResolvePathUnderRoot(nullptr, "f", resolved));
}

}  // namespace

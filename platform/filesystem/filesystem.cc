// DOS-style paths and safe writes over POSIX.
#include "platform/filesystem/filesystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/automation/spool.h"

namespace dorvak::fs {

namespace {

struct DriveMap {
  std::mutex mutex;
  std::map<char16_t, std::string> drives;
};

DriveMap& Drives() {
  static DriveMap map;
  return map;
}

char16_t UpperLetter(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsSeparator(char c) { return c == '/'; }
bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Absolute: the first ":\" begins at the second character, whatever the first one is.
bool IsDrivePath(TextView path) { return path.size() >= 3 && path[1] == u':' && path[2] == u'\\'; }

// The rest of a drive path after "X:\" as POSIX bytes, its "." and ".." segments resolved
// within the drive: ".." at the drive's root stays at the root, so that no path on a
// mapped drive names anything outside the drive's folder. A trailing separator stays.
std::string InsideDrive(TextView rest) {
  std::vector<TextView> segments;
  bool trailing = false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsPathSeparator(rest[end])) ++end;
    TextView segment = rest.substr(start, end - start);
    trailing = segment.empty() || segment == u"." || segment == u"..";
    if (segment == u"..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != u".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += ToUtf8(segments[i]);
  }
  if (trailing && !segments.empty()) out += '/';
  return out;
}

[[noreturn]] void RaiseErrno(int error, bool creating = false) { throw ErrnoFailure(error, creating); }

std::string PosixOrMissing(TextView path, bool* missing) {
  std::optional<std::string> posix = ToPosix(path);
  *missing = !posix.has_value();
  return posix.value_or(std::string());
}

struct Parts {
  std::string directory;  // with its trailing "/" (or "" for the current directory)
  std::string name;
};

Parts Split(const std::string& posix) {
  size_t slash = posix.rfind('/');
  if (slash == std::string::npos) return {"", posix};
  return {posix.substr(0, slash + 1), posix.substr(slash + 1)};
}

std::string TemporaryName(const std::string& directory) {
  uint8_t random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<uint8_t>(rand());
  }
  char hex[17];
  for (size_t i = 0; i < sizeof random; ++i) snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return directory + ".dorvak-" + hex + ".part";
}

// The write-back of a file being written, started every 8 MiB rather than left to the
// closing sync: the disk works while the rest is still being copied, and the sync waits
// only for the last stretch.
class WriteBehind {
 public:
  explicit WriteBehind(int fd) : fd_(fd) {}
  void Wrote(size_t n) {
    written_ += n;
    if (written_ - started_ < kStretch) return;
    // Advice only: where the kernel will not, the closing sync does it all.
    sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }

 private:
  static constexpr size_t kStretch = 8 << 20;
  int fd_;
  size_t written_ = 0;
  size_t started_ = 0;
};

// In pieces: one write of a large buffer fills the page cache in one go and leaves the
// kernel's write-back behind; pieces keep it going beside the writing.
void WriteAll(int fd, const uint8_t* data, size_t size, size_t piece) {
  WriteBehind behind(fd);
  while (size > 0) {
    ssize_t n = write(fd, data, std::min(size, piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, true);
    }
    data += n;
    size -= static_cast<size_t>(n);
    behind.Wrote(static_cast<size_t>(n));
  }
}

// Puts the finished temporary file at `target`, in place of what is there. The file it
// replaces is held open across the rename and closed on another thread: as its last name
// goes, its pages are dropped from the cache, which for a large file would hold the save.
void ReplaceWith(const std::string& temporary, const std::string& target) {
  const int replaced = open(target.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    if (replaced >= 0) close(replaced);
    RaiseErrno(error, true);
  }
  if (replaced >= 0) spool::CloseLater(replaced);
}

// Puts the finished temporary file at `target` only when nothing is there.
bool LinkNoReplace(const std::string& temporary, const std::string& target) {
  if (link(temporary.c_str(), target.c_str()) == 0) {
    unlink(temporary.c_str());
    return true;
  }
  int error = errno;
  if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV) {
    // File systems without hard links: an atomic rename that refuses to replace.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errno;
  }
  if (error == EEXIST) return false;
  RaiseErrno(error, true);
}

// An unnamed file in `directory` (O_TMPFILE): if the process dies before it is linked,
// nothing of it is left. -1 where the file system does not offer such files.
int OpenUnnamed(const std::string& directory) {
  const std::string where = directory.empty() ? "." : directory;
  int fd = open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
  RaiseErrno(errno, true);
}

// Gives the unnamed file behind `fd` the name `name`; false when that name is taken.
bool LinkUnnamed(int fd, const std::string& name) {
  // Straight from the descriptor where the process may (it needs CAP_DAC_READ_SEARCH),
  // else through its /proc entry.
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == ENOENT) {
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  }
  if (errno == EEXIST) return false;
  RaiseErrno(errno, true);
}

// Memory in pieces of 1 MiB. A spooled buffer is written from its mapping too, so that
// the kernel copies from the spool file's cached pages to the target's, in pieces of
// 64 KiB: measured, that is a fifth faster than copy_file_range (which, on a file system
// that cannot share blocks between files, goes through a pipe a few pages at a time) and
// steadier than 1 MiB pieces, whose large page-cache allocations were at times several
// times slower.
void WriteAndSync(int fd, const uint8_t* data, size_t size) {
  const bool spooled = size > 0 && spool::Locate(data, size);
  WriteAll(fd, data, size, spooled ? size_t{64} << 10 : size_t{1} << 20);
  if (fdatasync(fd) != 0 && errno != EINVAL) RaiseErrno(errno, true);
}

// The write through an unnamed file: nothing but the finished target (or, when a kill
// falls between the link and the rename of a replacing write, one hidden temporary
// name) can ever be seen. False when the file system offers no unnamed files.
bool WriteUnnamed(const Parts& parts, const std::string& target, const uint8_t* data, size_t size, bool replace,
                  WriteResult* result) {
  const int fd = OpenUnnamed(parts.directory);
  if (fd < 0) return false;
  std::string temporary;
  try {
    WriteAndSync(fd, data, size);
    if (!replace) {
      *result = LinkUnnamed(fd, target) ? WriteResult::kWritten : WriteResult::kExists;
    } else {
      for (int attempt = 0; temporary.empty(); ++attempt) {
        std::string name = TemporaryName(parts.directory);
        if (LinkUnnamed(fd, name)) {
          temporary = name;
        } else if (attempt > 8) {
          RaiseErrno(EEXIST, true);
        }
      }
      ReplaceWith(temporary, target);
      temporary.clear();
      *result = WriteResult::kWritten;
    }
  } catch (...) {
    close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
    throw;
  }
  if (close(fd) != 0) RaiseErrno(errno, true);
  return true;
}

}  // namespace

void MapDrive(char16_t letter, std::string directory) {
  DriveMap& map = Drives();
  std::lock_guard<std::mutex> lock(map.mutex);
  map.drives[UpperLetter(letter)] = std::move(directory);
}

void ClearDrives() {
  DriveMap& map = Drives();
  std::lock_guard<std::mutex> lock(map.mutex);
  map.drives.clear();
}

bool IsDriveFlag(const std::string& flag) {
  return flag.size() >= 3 && flag[1] == '=' && IsLetter(static_cast<char16_t>(flag[0]));
}

bool ReplaceDrives(const std::vector<std::string>& flags) {
  std::map<char16_t, std::string> drives;
  for (const std::string& flag : flags) {
    if (!IsDriveFlag(flag)) return false;
    drives[UpperLetter(static_cast<char16_t>(flag[0]))] = flag.substr(2);
  }
  DriveMap& map = Drives();
  std::lock_guard<std::mutex> lock(map.mutex);
  map.drives = std::move(drives);
  return true;
}

std::optional<std::string> ToPosix(TextView path) {
  if (path.find(u'\0') != TextView::npos) Raise(failures::kBadFileName);
  std::string raw;
  if (IsDrivePath(path)) {
    DriveMap& map = Drives();
    std::lock_guard<std::mutex> lock(map.mutex);
    // Only letters are ever mapped: "1:\" is a drive that does not exist.
    auto hit = map.drives.find(UpperLetter(path[0]));
    if (hit == map.drives.end()) return std::nullopt;
    raw = hit->second + "/" + InsideDrive(path.substr(3));
  } else {
    raw = ToUtf8(path);
  }
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\\') c = '/';
    if (IsSeparator(c) && !out.empty() && IsSeparator(out.back())) continue;
    out.push_back(c);
  }
  return out;
}

bool Exists(TextView path, Kind kind) {
  bool missing = false;
  std::string posix = PosixOrMissing(path, &missing);
  if (missing || posix.empty()) return false;
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    RaiseErrno(errno);
  }
  bool directory = S_ISDIR(st.st_mode);
  switch (kind) {
    case Kind::kFile: return !directory;
    case Kind::kDirectory: return directory;
    case Kind::kEither: return true;
  }
  return false;
}

void RemoveFile(TextView path) {
  bool missing = false;
  std::string posix = PosixOrMissing(path, &missing);
  if (missing) Raise(failures::kPathNotFound);
  if (unlink(posix.c_str()) != 0) RaiseErrno(errno);
}

WriteResult WriteFile(TextView path, const uint8_t* data, size_t size, bool replace) {
  bool missing = false;
  std::string target = PosixOrMissing(path, &missing);
  if (missing) Raise(failures::kPathNotFound);
  Parts parts = Split(target);
  struct stat st;
  // A target that names a directory cannot be written as a file; nothing is touched.
  if (parts.name.empty() || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) RaiseErrno(EISDIR);

  WriteResult result = WriteResult::kWritten;
  if (WriteUnnamed(parts, target, data, size, replace, &result)) {
    if (result == WriteResult::kExists && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RaiseErrno(EISDIR);
    return result;
  }

  // A file system without unnamed files: a named temporary, removed on any failure.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = TemporaryName(parts.directory);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 8)) RaiseErrno(errno, true);
  }
  try {
    WriteAndSync(fd, data, size);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) RaiseErrno(errno, true);
    if (replace) {
      ReplaceWith(temporary, target);
      return WriteResult::kWritten;
    }
    if (LinkNoReplace(temporary, target)) return WriteResult::kWritten;
    unlink(temporary.c_str());
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RaiseErrno(EISDIR);
    return WriteResult::kExists;
  } catch (...) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    throw;
  }
}

Failure ErrnoFailure(int error, bool creating) {
  struct Entry {
    int error;
    const FailureCode* code;
  };
  static const Entry kTable[] = {
      {EACCES, &failures::kPermissionDenied},  {EPERM, &failures::kPermissionDenied},
      {ENOSPC, &failures::kDiskFull},          {EDQUOT, &failures::kDiskFull},
      {EEXIST, &failures::kFileExists},        {ENOTDIR, &failures::kPathNotFound},
      {ENAMETOOLONG, &failures::kBadFileName}, {EILSEQ, &failures::kBadFileName},
      {EINVAL, &failures::kBadFileName},       {EMFILE, &failures::kTooManyFiles},
      {ENFILE, &failures::kTooManyFiles},      {EIO, &failures::kDeviceIo},
      {EISDIR, &failures::kPathFileAccess},    {EROFS, &failures::kPathFileAccess},
      {ELOOP, &failures::kPathFileAccess},     {EBUSY, &failures::kPathFileAccess},
  };
  if (error == ENOENT) return MakeFailure(creating ? failures::kPathNotFound : failures::kFileNotFound);
  for (const Entry& e : kTable) {
    if (e.error == error) return MakeFailure(*e.code);
  }
  return MakeFailure(failures::kPathFileAccess);
}

}  // namespace dorvak::fs

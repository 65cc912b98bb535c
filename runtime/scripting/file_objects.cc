// File, Folder, Drive and their collections over POSIX. An item keeps the path the page
// reached it by (made absolute) and asks the disk each time a property is read, as the
// classic items do. Attributes map as: ReadOnly when the owner may not write, Hidden for a
// dot-name, Directory, Archive for every file, Alias for a symbolic link.
#include "runtime/scripting/file_objects.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/automation/dates.h"
#include "platform/automation/object.h"
#include "platform/collection/keyed_list.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/collections/values.h"
#include "runtime/scripting/file_access.h"
#include "runtime/scripting/text_stream.h"
#include "runtime/settings.h"

namespace dorvak::runtime {

// Gives scripts file, folder and drive objects and carries out the copies, moves and deletions
// they ask for. GetFileAt, GetFolderAt and GetDriveAt build the objects, and the member tables
// route script calls to their methods through S. Copy, Move and Delete on an object use the same
// free functions that accept wildcard patterns: Expand lists the sources, TargetOf and TargetPath
// settle where each goes, and CopyOne, CopyTree or MoveOne does the work. Objects hold a path, not
// an open handle, so the disk may have changed between two calls.
double LocalSerial(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&t, &local);
  return CombineSerial(SerialOfDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                       SerialOfTime(local.tm_hour, local.tm_min, local.tm_sec));
}

namespace {

// The bits add up in one Long: a dot-file its owner may not write gives 1 + 2 + 32 = 35.
constexpr Long kReadOnly = 1;
constexpr Long kHidden = 2;
constexpr Long kDirectory = 16;
constexpr Long kArchive = 32;
constexpr Long kAlias = 1024;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
// The empty test comes first because back() on an empty view is undefined.
bool EndsWithSep(TextView p) { return !p.empty() && IsSep(p.back()); }

// When directory is true, exists is true as well, so callers that need a folder test directory
// alone.
struct Found {
  bool exists = false;
  bool directory = false;
};
// Follows symbolic links, so a link to a folder counts as a folder. Whatever makes stat fail, a
// missing entry or a folder that may not be searched, the answer is the same: not there.
Found Look(const std::string& posix) {
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

// The folder flag only picks which failure is raised; it does not check that the path really is a
// folder. GetFileAt and GetFolderAt test the kind when they build an object.
struct stat StatOrFail(const std::string& posix, bool folder) {
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) Raise(folder ? failures::kPathNotFound : failures::kFileNotFound);
  return st;
}

// Sizes up to 2147483647 stay a Long and larger ones become a double, so 2147483648 comes back as
// a floating value instead of wrapping round.
Variant SizeValue(int64_t size) {
  if (size <= INT32_MAX) return Variant(static_cast<Long>(size));
  return Variant(static_cast<double>(size));
}

// Not every file system records a birth time, so the mask must be tested even when statx succeeds.
// The fallback, st_ctime, is the time of the last change to the inode, which a chmod or rename can
// move forward.
double CreatedSerial(const std::string& posix, const struct stat& st) {
  struct statx sx;
  if (statx(AT_FDCWD, posix.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    return LocalSerial(sx.stx_btime.tv_sec);
  }
  return LocalSerial(st.st_ctime);
}

// Takes the name apart from the path because Hidden goes by the name the page used, while posix is
// the resolved path and may end in another name.
Long AttributesOf(const std::string& posix, TextView name, bool folder) {
  struct stat st = StatOrFail(posix, folder);
  Long a = S_ISDIR(st.st_mode) ? kDirectory : kArchive;
  if (!(st.st_mode & S_IWUSR)) a |= kReadOnly;
  if (!name.empty() && name[0] == u'.') a |= kHidden;
  struct stat link;
  if (lstat(posix.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) a |= kAlias;
  return a;
}

// Only the read-only bit can be set; the others follow from the file itself.
void SetAttributes(const std::string& posix, Long attributes, bool folder) {
  struct stat st = StatOrFail(posix, folder);
  // Keeps the permission, set-id and sticky bits and drops the file type, which chmod does not
  // take.
  mode_t mode = st.st_mode & 07777;
  // Setting takes write permission from everyone, but clearing gives it back to the owner alone:
  // 0664 becomes 0444 and then 0644, not 0664 again.
  mode = (attributes & kReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(posix.c_str(), mode) != 0) throw fs::ErrnoFailure(errno);
}

// "notes.txt" gives "Text Document", "run.Log" gives "LOG File", and a name with no dot, or with
// nothing after its last dot, gives plain "File". Only the letters a to z are raised.
Text TypeOf(TextView name) {
  Text ext = ExtensionOf(name);
  if (ext.empty()) return u"File";
  for (char16_t& c : ext) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  if (ext == u"TXT") return u"Text Document";
  return ext + u" File";
}

// The names in a folder (without "." and ".."), of folders or of files.
std::vector<std::string> Names(const std::string& posix, bool folders) {
  std::vector<std::string> out;
  DIR* dir = opendir(posix.c_str());
  if (dir == nullptr) throw fs::ErrnoFailure(errno, true);
  // An entry that Look cannot reach has directory false, so a dangling link is listed among the
  // files.
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (Look(posix + "/" + name).directory == folders) out.push_back(std::move(name));
  }
  closedir(dir);
  // readdir gives entries in no set order; sorting makes listings and wildcard operations
  // repeatable. The order is by bytes, so "B" comes before "a".
  std::sort(out.begin(), out.end());
  return out;
}

// Adds up the regular files at every depth. The iterator does not enter linked folders by default,
// which also keeps a link cycle from running forever. If the walk fails, the sum so far is
// returned and nothing is raised.
int64_t FolderSize(const std::string& posix) {
  int64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(posix, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) total += static_cast<int64_t>(it->file_size(e2));
  }
  return total;
}

// One file copied whole into place (never half written).
void CopyOne(const std::string& from, const std::string& to, bool overwrite) {
  int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::ErrnoFailure(errno);
  struct stat st;
  // open succeeds on a folder when reading only, so the kind has to be tested here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    Raise(failures::kPermissionDenied);
  }
  Found there = Look(to);
  // A folder at the destination is refused even with overwrite, and so is an existing file this
  // process may not write. An existing file without overwrite passes this test and is reported as
  // kFileExists after the write attempt.
  if (there.directory || (there.exists && overwrite && access(to.c_str(), W_OK) != 0)) {
    close(fd);
    Raise(failures::kPermissionDenied);
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* map = nullptr;
  // mmap refuses a length of zero, so an empty file goes on with a null map and size 0, and the
  // unmapping below is skipped for it.
  if (size > 0) {
    map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      // close may change errno, so its value is kept first.
      int e = errno;
      close(fd);
      throw fs::ErrnoFailure(e);
    }
  }
  // The mapping stays valid after its descriptor is closed, so from here on only the map needs
  // releasing.
  close(fd);
  fs::WriteResult result;
  // WriteFile may throw, and the map has no owner that would release it, hence the unmapping on
  // both ways out.
  try {
    result = fs::WriteFile(FromUtf8(to), static_cast<const uint8_t*>(map), size, overwrite);
  } catch (...) {
    if (map) munmap(map, size);
    throw;
  }
  if (map) munmap(map, size);
  if (result == fs::WriteResult::kExists) Raise(failures::kFileExists);
}

// One source item in two forms: display is the path as the page writes it and supplies the name at
// the destination, posix is what the system calls get.
struct Match {
  Text display;
  std::string posix;
};

// The items a source names: with a wildcard in its last part, every file (or folder) of
// its folder that matches; else the one it names, if it is there.
std::vector<Match> Expand(TextView source, bool folders) {
  std::vector<Match> out;
  if (!HasWildcard(source)) {
    // Without a wildcard the result has at most one entry. A missing item, or one of the other
    // kind, gives an empty list instead of a failure, and the callers turn that into the "not
    // found" that suits them.
    std::string posix = AllowedPath(source);
    Found f = Look(posix);
    if (f.exists && f.directory == folders) out.push_back({AbsolutePath(source), posix});
    return out;
  }
  Text parent = ParentOf(source);
  Text pattern = FileNameOf(source);
  // A bare pattern such as "*.txt" has no parent, so it is looked up in the current directory.
  Text parent_display = AbsolutePath(parent.empty() ? u"." : TextView(parent));
  std::string parent_posix = AllowedPath(parent_display);
  // A missing folder is an error of its own here, separate from a folder in which nothing matches.
  if (!Look(parent_posix).directory) Raise(failures::kPathNotFound);
  for (const std::string& name : Names(parent_posix, folders)) {
    Text n = FromUtf8(name);
    if (MatchesWildcard(pattern, n)) out.push_back({JoinPath(parent_display, n), parent_posix + "/" + name});
  }
  return out;
}

// Where each source goes: into the destination folder when the source has a wildcard or
// the destination ends with a separator, else to the destination itself.
struct Target {
  bool into;
  Text display;
};
// The separator must be read from the text as given, since AbsolutePath drops it: "D:\out\" gives
// into = true and "D:\out", while "D:\out" gives into = false with the same display. An existing
// folder named without the separator is therefore not treated as a place to put things into.
Target TargetOf(TextView source, TextView destination) {
  return {HasWildcard(source) || EndsWithSep(destination), AbsolutePath(destination)};
}

// With into set, the folder must already exist; it is not created. The item keeps its own name:
// "C:\a\x.txt" into "D:\out" goes to "D:\out\x.txt", and that full path is checked again after
// joining.
std::string TargetPath(const Target& t, const Match& m) {
  if (!t.into) return AllowedPath(t.display);
  std::string folder = AllowedPath(t.display);
  if (!Look(folder).directory) Raise(failures::kPathNotFound);
  return AllowedPath(JoinPath(t.display, FileNameOf(m.display)));
}

// Merges into a folder that is already there, even without overwrite; only a file that exists at
// the destination then stops it. Files of a level go before its subfolders, and a failure part way
// leaves what has been copied so far. The destination must not lie inside the source, or the
// listing would find the copy itself; CopyFolders checks that.
void CopyTree(const std::string& from, const std::string& to, bool overwrite) {
  Found there = Look(to);
  if (there.exists && !there.directory) Raise(failures::kFileExists);
  if (!there.exists && mkdir(to.c_str(), 0777) != 0) throw fs::ErrnoFailure(errno, true);
  for (const std::string& name : Names(from, false)) {
    std::string dest = to + "/" + name;
    if (!overwrite && Look(dest).exists) Raise(failures::kFileExists);
    CopyOne(from + "/" + name, dest, overwrite);
  }
  for (const std::string& name : Names(from, true)) CopyTree(from + "/" + name, to + "/" + name, overwrite);
}

void MoveOne(const std::string& from, const std::string& to, bool folder) {
  // rename silently replaces an existing file, so the destination has to be looked at first.
  if (Look(to).exists) Raise(failures::kFileExists);
  if (rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) throw fs::ErrnoFailure(errno, true);
  // Another file system: a copy, then the original goes.
  std::error_code ec;
  // The original is removed only after the copy has returned. A failed copy raises out of here and
  // leaves the source in place.
  if (folder) {
    CopyTree(from, to, false);
    std::filesystem::remove_all(from, ec);
  } else {
    CopyOne(from, to, false);
    if (unlink(from.c_str()) != 0) throw fs::ErrnoFailure(errno);
  }
}

// Tests the owner's write bit, the same one that Attributes reports, and not whether this process
// could write. A path that cannot be read counts as not read-only, so the deletion that follows
// reports the real error.
bool ReadOnly(const std::string& posix) {
  struct stat st;
  return stat(posix.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

using FileInterface = DispatchInterface<Guid{0xC7C3F5A4, 0x88A3, 0x11D0, {0xAB, 0xCB, 0x00, 0xA0, 0xC9, 0x0F, 0xFF, 0xC0}}>;
using FolderInterface = DispatchInterface<Guid{0xC7C3F5A2, 0x88A3, 0x11D0, {0xAB, 0xCB, 0x00, 0xA0, 0xC9, 0x0F, 0xFF, 0xC0}}>;
using DriveInterface = DispatchInterface<Guid{0xC7C3F5A0, 0x88A3, 0x11D0, {0xAB, 0xCB, 0x00, 0xA0, 0xC9, 0x0F, 0xFF, 0xC0}}>;
using ItemsInterface = DispatchInterface<Guid{0xC7C3F5A5, 0x88A3, 0x11D0, {0xAB, 0xCB, 0x00, 0xA0, 0xC9, 0x0F, 0xFF, 0xC0}}>;

// What File and Folder share: the path and the properties read from the disk.
class Item {
 public:
  // Does not look at the disk. Whoever builds an item passes an absolute path and has already
  // checked that it exists and is of the right kind.
  Item(Text path, bool folder) : path_(std::move(path)), folder_(folder) {}

  const Text& Path() const { return path_; }
  Text Name() const { return FileNameOf(path_); }
  // Resolved and checked again on each call, so a change in the drive map or in the links along
  // the path takes effect on items a page already holds.
  std::string Posix() const { return AllowedPath(path_); }
  double DateCreated() const {
    std::string p = Posix();
    return CreatedSerial(p, StatOrFail(p, folder_));
  }
  double DateLastModified() const { return LocalSerial(StatOrFail(Posix(), folder_).st_mtime); }
  double DateLastAccessed() const { return LocalSerial(StatOrFail(Posix(), folder_).st_atime); }
  Long Attributes() const { return AttributesOf(Posix(), Name(), folder_); }
  void SetAttributes(Long a) { runtime::SetAttributes(Posix(), a, folder_); }
  Ref<Dispatch> ParentFolder() const {
    Text parent = ParentOf(path_);
    // The root has no parent: ParentOf gives "" for "C:\" and for "/", and the script gets an
    // empty object reference.
    if (parent.empty()) return nullptr;
    return GetFolderAt(parent);
  }
  Ref<Dispatch> Drive() const {
    Text drive = DriveOf(path_);
    // An item reached by a POSIX path has no drive letter and so no drive object.
    if (drive.empty()) return nullptr;
    return GetDriveAt(drive);
  }
  void Rename(const Text& name) {
    // A new name with a separator would turn the rename into a move to another folder.
    if (name.empty() || name.find_first_of(u"\\/") != Text::npos) Raise(failures::kInvalidCall);
    Text fresh = JoinPath(ParentOf(path_), name);
    std::string from = Posix();
    StatOrFail(from, folder_);
    std::string to = AllowedPath(fresh);
    if (Look(to).exists) Raise(failures::kFileExists);
    if (rename(from.c_str(), to.c_str()) != 0) throw fs::ErrnoFailure(errno, true);
    // Changed only after the disk has accepted the new name, so a failed rename leaves the item
    // pointing at the file it had.
    path_ = fresh;
  }

 protected:
  Text path_;
  bool folder_;
};

// A snapshot of a folder's files (Files) or subfolders (Folders), by name.
template <bool kFolders>
class ItemsCollection final : public DispatchImpl<ItemsCollection<kFolders>, ItemsInterface> {
 public:
  static const TypeInfo& Type();
  explicit ItemsCollection(Text folder) : folder_(std::move(folder)) {
    for (const std::string& name : Names(AllowedPath(folder_), folders_)) names_.push_back(FromUtf8(name));
  }
  Long Count() const { return static_cast<Long>(names_.size()); }
  Ref<Dispatch> Item(const Text& name) const {
    for (const Text& n : names_) {
      // Matches without regard to letter case and returns the first hit in list order, so of
      // "A.txt" and "a.txt" the former wins.
      if (CaseFoldEqual()(n, name)) return Make(n);
    }
    Raise(folders_ ? failures::kPathNotFound : failures::kFileNotFound);
  }
  Ref<Dispatch> Add(const Text& name) {
    // Files and Folders share one member table, so Add is reachable on Files as well and has to
    // refuse at run time.
    if (!folders_) Raise(failures::kNoSuchMember);
    Ref<Dispatch> made = CreateFolderAt(JoinPath(folder_, name));
    // Added at the end, outside the sorted order, and only once the folder has been made.
    names_.push_back(name);
    return made;
  }
  Ref<Unknown> NewEnum() const {
    std::vector<Variant> items;
    // Builds all the objects before the loop in the script starts, so a single item that has
    // vanished since the snapshot fails the whole enumeration.
    for (const Text& n : names_) items.emplace_back(Make(n));
    return Ref<Unknown>(EnumerateValues(std::move(items)));
  }

 private:
  Ref<Dispatch> Make(const Text& name) const {
    Text path = JoinPath(folder_, name);
    return folders_ ? GetFolderAt(path) : GetFileAt(path);
  }
  static constexpr bool folders_ = kFolders;
  Text folder_;
  std::vector<Text> names_;
};

class FileObject final : public DispatchImpl<FileObject, FileInterface>, public Item {
 public:
  static const TypeInfo& Type();
  explicit FileObject(Text path) : Item(std::move(path), false) {}

  Variant Size() const { return SizeValue(StatOrFail(Posix(), false).st_size); }
  Text TypeName() const { return TypeOf(Name()); }
  void Copy(const Text& destination, bool overwrite) { CopyFiles(path_, destination, overwrite); }
  void Move(const Text& destination) {
    // The new path is worked out first, by the same rule as TargetPath, but stored only after
    // MoveFiles returns. MoveFiles holds a view of path_, so changing it earlier would pull the
    // source text away, and a failed move must leave the object as it was.
    Target t = TargetOf(path_, destination);
    Text moved = t.into ? JoinPath(t.display, Name()) : t.display;
    MoveFiles(path_, destination);
    path_ = moved;
  }
  void Delete(bool force) { DeleteFiles(path_, force); }
  Ref<Dispatch> OpenAsTextStream(Long mode, Long format) { return OpenTextFile(path_, mode, false, format); }
};

class FolderObject final : public DispatchImpl<FolderObject, FolderInterface>, public Item {
 public:
  static const TypeInfo& Type();
  explicit FolderObject(Text path) : Item(std::move(path), true) {}

  // Walks the whole tree on each read, so this property costs more the larger the folder is.
  Variant Size() const { return SizeValue(FolderSize(Posix())); }
  // True for "C:\" and "/", the paths for which ParentOf finds no last part.
  bool IsRootFolder() const { return ParentOf(path_).empty(); }
  Ref<Dispatch> Files() const { return Ref<Dispatch>(MakeRef<ItemsCollection<false>>(path_)); }
  Ref<Dispatch> SubFolders() const { return Ref<Dispatch>(MakeRef<ItemsCollection<true>>(path_)); }
  void Copy(const Text& destination, bool overwrite) { CopyFolders(path_, destination, overwrite); }
  // Follows the same order as FileObject::Move: target first, then the move, then path_. File or
  // folder objects already handed out for things inside keep their old paths.
  void Move(const Text& destination) {
    Target t = TargetOf(path_, destination);
    Text moved = t.into ? JoinPath(t.display, Name()) : t.display;
    MoveFolders(path_, destination);
    path_ = moved;
  }
  void Delete(bool force) { DeleteFolders(path_, force); }
  Ref<Dispatch> CreateTextFile(const Text& name, bool overwrite, bool unicode) {
    return runtime::CreateTextFile(JoinPath(path_, name), overwrite, unicode);
  }
};

class DriveObject final : public DispatchImpl<DriveObject, DriveInterface> {
 public:
  static const TypeInfo& Type();
  // Takes an upper-case letter and the mapped POSIX path, both settled by GetDriveAt. The mapping
  // is kept from then on, unlike the path of a file or folder, which is resolved anew.
  DriveObject(char16_t letter, std::string posix) : letter_(letter), posix_(std::move(posix)) {}

  Text Letter() const { return Text(1, letter_); }
  Text Path() const { return Text{letter_, u':'}; }
  Ref<Dispatch> RootFolder() const { return GetFolderAt(Path() + u"\\"); }
  struct statvfs Space() const {
    struct statvfs v;
    // Raises when the mapped folder cannot be queried. Ready makes the same call but answers
    // false, so a script can ask it first.
    if (statvfs(posix_.c_str(), &v) != 0) Raise(kDeviceUnavailable);
    return v;
  }
  double Available() const {
    auto v = Space();
    // Blocks open to ordinary users, where Free also counts those reserved for the superuser. Both
    // factors are made double before multiplying, so a large volume cannot overflow: 1000 blocks
    // of 4096 bytes give 4096000.
    return static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
  }
  double Free() const {
    auto v = Space();
    return static_cast<double>(v.f_bfree) * static_cast<double>(v.f_frsize);
  }
  double Total() const {
    auto v = Space();
    return static_cast<double>(v.f_blocks) * static_cast<double>(v.f_frsize);
  }
  // Keeps the low 32 bits of the file system's id, so two drives mapped onto one file system
  // report the same number.
  Long Serial() const { return static_cast<Long>(static_cast<uint32_t>(Space().f_fsid)); }
  bool Ready() const {
    struct statvfs v;
    return statvfs(posix_.c_str(), &v) == 0;
  }

 private:
  char16_t letter_;
  std::string posix_;
};

class DrivesCollection final : public DispatchImpl<DrivesCollection, ItemsInterface> {
 public:
  static const TypeInfo& Type();
  // Probes the letters A to Z and keeps the mapped ones, in alphabetical order. The list is fixed
  // from then on, but Item goes straight to GetDriveAt and sees the map as it is at that moment.
  DrivesCollection() {
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
      Text root{c, u':', u'\\'};
      if (fs::ToPosix(root)) letters_.push_back(c);
    }
  }
  Long Count() const { return static_cast<Long>(letters_.size()); }
  Ref<Dispatch> Item(const Text& drive) const { return GetDriveAt(drive); }
  Ref<Unknown> NewEnum() const {
    std::vector<Variant> items;
    for (char16_t c : letters_) items.emplace_back(GetDriveAt(Text(1, c)));
    return Ref<Unknown>(EnumerateValues(std::move(items)));
  }

 private:
  std::vector<char16_t> letters_;
};

template <class T>
T* S(Dispatch* s) {
  // An unchecked cast: it holds only because each member table is attached to the one class its
  // lambdas name. It must go through Dispatch*, since File and Folder have a second base.
  return static_cast<T*>(s);
}
Variant Obj(Ref<Dispatch> d) { return Variant(std::move(d)); }

constexpr ParamInfo kName[] = {{u"Name", V::kString}};
constexpr ParamInfo kAttributes[] = {{u"Attributes", V::kLong}};
// Optional arguments are declared as kVariant, not as their real type, so that Flag and Number can
// tell a missing one from one that was given.
constexpr ParamInfo kCopy[] = {{u"Destination", V::kString}, {u"OverWriteFiles", V::kVariant, false, true}};
constexpr ParamInfo kMove[] = {{u"Destination", V::kString}};
constexpr ParamInfo kForce[] = {{u"Force", V::kVariant, false, true}};
constexpr ParamInfo kOpenAs[] = {{u"IOMode", V::kVariant, false, true}, {u"Format", V::kVariant, false, true}};
constexpr ParamInfo kCreateText[] = {
    {u"FileName", V::kString}, {u"Overwrite", V::kVariant, false, true}, {u"Unicode", V::kVariant, false, true}};
constexpr ParamInfo kKey[] = {{u"Key", V::kString}};

// Only a missing argument takes the default; one that is given is converted, even if it is empty.
// Copy overwrites when nothing is said, and Delete does not force.
bool Flag(const Variant& v, bool otherwise) { return v.IsMissing() ? otherwise : v.ToBoolean() != 0; }
Long Number(const Variant& v, Long otherwise) { return v.IsMissing() ? otherwise : v.ToLong(); }

// The members File and Folder share, for item class C.
#define DORVAK_ITEM_MEMBERS(C)                                                                                    \
  {u"Path", kDispIdValue, K::kGet, {}, V::kString, {}, 1, false,                                               \
   [](Dispatch* s, Args, Variant* r) { *r = S<C>(s)->Path(); }},                                               \
      {u"Name", 1000, K::kGet, {}, V::kString, {}, 2, false,                                                   \
       [](Dispatch* s, Args, Variant* r) { *r = S<C>(s)->Name(); }},                                           \
      {u"Name", 1000, K::kLet, kName, V::kEmpty, {}, 3, false,                                                 \
       [](Dispatch* s, Args a, Variant*) { S<C>(s)->Rename(a[0].text_value()); }},                             \
      {u"ShortPath", 1002, K::kGet, {}, V::kString, {}, 4, false,                                              \
       [](Dispatch* s, Args, Variant* r) { *r = S<C>(s)->Path(); }},                                           \
      {u"ShortName", 1001, K::kGet, {}, V::kString, {}, 5, false,                                              \
       [](Dispatch* s, Args, Variant* r) { *r = S<C>(s)->Name(); }},                                           \
      {u"Drive", 1004, K::kGet, {}, V::kObject, u"Drive", 6, false,                                           \
       [](Dispatch* s, Args, Variant* r) { *r = Obj(S<C>(s)->Drive()); }},                                     \
      {u"ParentFolder", 1005, K::kGet, {}, V::kObject, u"Folder", 7, false,                                   \
       [](Dispatch* s, Args, Variant* r) { *r = Obj(S<C>(s)->ParentFolder()); }},                              \
      {u"Attributes", 1003, K::kGet, {}, V::kLong, {}, 8, false,                                               \
       [](Dispatch* s, Args, Variant* r) { *r = S<C>(s)->Attributes(); }},                                     \
      {u"Attributes", 1003, K::kLet, kAttributes, V::kEmpty, {}, 9, false,                                     \
       [](Dispatch* s, Args a, Variant*) { S<C>(s)->SetAttributes(a[0].long_value()); }},                      \
      {u"DateCreated", 1006, K::kGet, {}, V::kDate, {}, 10, false,                                             \
       [](Dispatch* s, Args, Variant* r) { *r = Variant::Date(S<C>(s)->DateCreated()); }},                     \
      {u"DateLastModified", 1007, K::kGet, {}, V::kDate, {}, 11, false,                                        \
       [](Dispatch* s, Args, Variant* r) { *r = Variant::Date(S<C>(s)->DateLastModified()); }},                \
      {u"DateLastAccessed", 1008, K::kGet, {}, V::kDate, {}, 12, false,                                        \
       [](Dispatch* s, Args, Variant* r) { *r = Variant::Date(S<C>(s)->DateLastAccessed()); }},                \
      {u"Size", 1009, K::kGet, {}, V::kVariant, {}, 13, false,                                                 \
       [](Dispatch* s, Args, Variant* r) { *r = S<C>(s)->Size(); }},                                           \
      {u"Copy", 1100, K::kMethod, kCopy, V::kEmpty, {}, 15, false,                                             \
       [](Dispatch* s, Args a, Variant*) { S<C>(s)->Copy(a[0].text_value(), Flag(a[1], true)); }},             \
      {u"Move", 1101, K::kMethod, kMove, V::kEmpty, {}, 16, false,                                             \
       [](Dispatch* s, Args a, Variant*) { S<C>(s)->Move(a[0].text_value()); }},                               \
      {u"Delete", 1102, K::kMethod, kForce, V::kEmpty, {}, 17, false,                                          \
       [](Dispatch* s, Args a, Variant*) { S<C>(s)->Delete(Flag(a[0], false)); }}

// The shared rows skip number 14, which this table and the folder's fill with their own Type row.
// Name and Attributes appear twice under one id, once to read and once to write. An omitted mode
// opens the file for reading.
constexpr MemberInfo kFileMembers[] = {
    DORVAK_ITEM_MEMBERS(FileObject),
    {u"Type", 1010, K::kGet, {}, V::kString, {}, 14, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<FileObject>(s)->TypeName(); }},
    {u"OpenAsTextStream", 1103, K::kMethod, kOpenAs, V::kObject, u"TextStream", 18, false,
     [](Dispatch* s, Args a, Variant* r) {
       *r = Obj(S<FileObject>(s)->OpenAsTextStream(Number(a[0], kForReading), Number(a[1], kTristateFalse)));
     }},
};

constexpr MemberInfo kFolderMembers[] = {
    DORVAK_ITEM_MEMBERS(FolderObject),
    {u"Type", 1010, K::kGet, {}, V::kString, {}, 14, false, [](Dispatch*, Args, Variant* r) { *r = u"File folder"; }},
    {u"IsRootFolder", 10000, K::kGet, {}, V::kBoolean, {}, 18, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(S<FolderObject>(s)->IsRootFolder()); }},
    {u"SubFolders", 10002, K::kGet, {}, V::kObject, u"Folders", 19, false,
     [](Dispatch* s, Args, Variant* r) { *r = Obj(S<FolderObject>(s)->SubFolders()); }},
    {u"Files", 10003, K::kGet, {}, V::kObject, u"Files", 20, false,
     [](Dispatch* s, Args, Variant* r) { *r = Obj(S<FolderObject>(s)->Files()); }},
    {u"CreateTextFile", 10004, K::kMethod, kCreateText, V::kObject, u"TextStream", 21, false,
     [](Dispatch* s, Args a, Variant* r) {
       *r = Obj(S<FolderObject>(s)->CreateTextFile(a[0].text_value(), Flag(a[1], true), Flag(a[2], false)));
     }},
};
#undef DORVAK_ITEM_MEMBERS

// One table serves both collections; the flag selects the class that the lambdas cast to, so it
// must agree with the Type() that uses the table.
template <bool kFolders>
constexpr MemberInfo kItemsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kObject, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Obj(S<ItemsCollection<kFolders>>(s)->Item(a[0].text_value())); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<ItemsCollection<kFolders>>(s)->Count(); }},
    {u"Add", 2, K::kMethod, kName, V::kObject, u"Folder", 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Obj(S<ItemsCollection<kFolders>>(s)->Add(a[0].text_value())); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 4, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(S<ItemsCollection<kFolders>>(s)->NewEnum()); }},
};

constexpr MemberInfo kDrivesMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kObject, u"Drive", 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Obj(S<DrivesCollection>(s)->Item(a[0].text_value())); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DrivesCollection>(s)->Count(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 3, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(S<DrivesCollection>(s)->NewEnum()); }},
};

// ShareName, DriveType, VolumeName and FileSystem are constants that never ask the disk:
// FileSystem says "NTFS" whatever lies underneath. The space figures and SerialNumber query it on
// each read and can raise.
constexpr MemberInfo kDriveMembers[] = {
    {u"Path", kDispIdValue, K::kGet, {}, V::kString, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DriveObject>(s)->Path(); }},
    {u"DriveLetter", 10000, K::kGet, {}, V::kString, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DriveObject>(s)->Letter(); }},
    {u"ShareName", 10001, K::kGet, {}, V::kString, {}, 3, false, [](Dispatch*, Args, Variant* r) { *r = Text(); }},
    {u"DriveType", 10002, K::kGet, {}, V::kLong, {}, 4, false, [](Dispatch*, Args, Variant* r) { *r = Long{2}; }},
    {u"RootFolder", 10003, K::kGet, {}, V::kObject, u"Folder", 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = Obj(S<DriveObject>(s)->RootFolder()); }},
    {u"AvailableSpace", 10005, K::kGet, {}, V::kVariant, {}, 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DriveObject>(s)->Available(); }},
    {u"FreeSpace", 10004, K::kGet, {}, V::kVariant, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DriveObject>(s)->Free(); }},
    {u"TotalSize", 10006, K::kGet, {}, V::kVariant, {}, 8, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DriveObject>(s)->Total(); }},
    {u"VolumeName", 10007, K::kGet, {}, V::kString, {}, 9, false, [](Dispatch*, Args, Variant* r) { *r = Text(); }},
    {u"FileSystem", 10008, K::kGet, {}, V::kString, {}, 10, false, [](Dispatch*, Args, Variant* r) { *r = u"NTFS"; }},
    {u"SerialNumber", 10009, K::kGet, {}, V::kLong, {}, 11, false,
     [](Dispatch* s, Args, Variant* r) { *r = S<DriveObject>(s)->Serial(); }},
    {u"IsReady", 10010, K::kGet, {}, V::kBoolean, {}, 12, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(S<DriveObject>(s)->Ready()); }},
};

}  // namespace

const TypeInfo& FileObject::Type() {
  // Built on the first call and shared by all objects of the class; initialising a local static is
  // thread-safe. It refers to the member table without owning it, which holds because the table
  // has static storage.
  static const TypeInfo info{u"File", FileInterface::kIid, kFileMembers};
  return info;
}
const TypeInfo& FolderObject::Type() {
  static const TypeInfo info{u"Folder", FolderInterface::kIid, kFolderMembers};
  return info;
}
// Files and Folders answer to the same interface id and differ in type name and in the table's
// flag.
template <>
const TypeInfo& ItemsCollection<false>::Type() {
  static const TypeInfo info{u"Files", ItemsInterface::kIid, kItemsMembers<false>};
  return info;
}
template <>
const TypeInfo& ItemsCollection<true>::Type() {
  static const TypeInfo info{u"Folders", ItemsInterface::kIid, kItemsMembers<true>};
  return info;
}
const TypeInfo& DrivesCollection::Type() {
  static const TypeInfo info{u"Drives", ItemsInterface::kIid, kDrivesMembers};
  return info;
}
const TypeInfo& DriveObject::Type() {
  static const TypeInfo info{u"Drive", DriveInterface::kIid, kDriveMembers};
  return info;
}

Ref<Dispatch> GetFileAt(TextView path) {
  Text display = AbsolutePath(path);
  Found f = Look(AllowedPath(display));
  // A folder at this path counts as not found, so a File object never starts out on a directory.
  if (!f.exists || f.directory) Raise(failures::kFileNotFound);
  return Ref<Dispatch>(MakeRef<FileObject>(display));
}

Ref<Dispatch> GetFolderAt(TextView path) {
  Text display = AbsolutePath(path);
  // A missing path and a plain file raise the same failure, since directory is false for both.
  if (!Look(AllowedPath(display)).directory) Raise(failures::kPathNotFound);
  return Ref<Dispatch>(MakeRef<FolderObject>(display));
}

Ref<Dispatch> GetDriveAt(TextView drive) {
  // Accepts "c", "C:" and "C:\x" alike, as nothing after the second character is looked at; "CD"
  // is refused. Testing for letters first is what makes the subtraction of 32 below correct.
  if (drive.empty() || !((drive[0] >= u'A' && drive[0] <= u'Z') || (drive[0] >= u'a' && drive[0] <= u'z'))) {
    Raise(failures::kInvalidCall);
  }
  if (drive.size() > 1 && drive[1] != u':') Raise(failures::kInvalidCall);
  char16_t letter = drive[0] >= u'a' ? static_cast<char16_t>(drive[0] - 32) : drive[0];
  std::optional<std::string> posix = fs::ToPosix(Text{letter, u':', u'\\'});
  if (!posix) Raise(kDeviceUnavailable);
  return Ref<Dispatch>(MakeRef<DriveObject>(letter, *posix));
}

Ref<Dispatch> MakeDrives() { return Ref<Dispatch>(MakeRef<DrivesCollection>()); }

Ref<Dispatch> CreateFolderAt(TextView path) {
  Text display = AbsolutePath(path);
  std::string posix = AllowedPath(display);
  // Anything of that name, file or folder, stops it. mkdir makes a single level, so the parent
  // folder must already exist.
  if (Look(posix).exists) Raise(failures::kFileExists);
  if (mkdir(posix.c_str(), 0777) != 0) throw fs::ErrnoFailure(errno, true);
  return Ref<Dispatch>(MakeRef<FolderObject>(display));
}

void CopyFiles(TextView source, TextView destination, bool overwrite) {
  std::vector<Match> found = Expand(source, false);
  // The source is examined before the destination, so when both are wrong the script hears about
  // the source.
  if (found.empty()) Raise(failures::kFileNotFound);
  Target t = TargetOf(source, destination);
  // Goes one by one without undoing: if the third of five files fails, the first two stay copied.
  for (const Match& m : found) CopyOne(m.posix, TargetPath(t, m), overwrite);
}

void MoveFiles(TextView source, TextView destination) {
  std::vector<Match> found = Expand(source, false);
  if (found.empty()) Raise(failures::kFileNotFound);
  Target t = TargetOf(source, destination);
  // There is no overwrite choice here: MoveOne refuses a destination that exists, and files moved
  // before the refusal stay moved.
  for (const Match& m : found) MoveOne(m.posix, TargetPath(t, m), false);
}

void DeleteFiles(TextView pattern, bool force) {
  std::vector<Match> found = Expand(pattern, false);
  if (found.empty()) Raise(failures::kFileNotFound);
  // All matches are tested before the first one goes, so a single read-only file stops the
  // deletion with nothing lost.
  for (const Match& m : found) {
    if (!force && ReadOnly(m.posix)) Raise(failures::kPermissionDenied);
  }
  for (const Match& m : found) {
    if (unlink(m.posix.c_str()) != 0) throw fs::ErrnoFailure(errno);
  }
}

void CopyFolders(TextView source, TextView destination, bool overwrite) {
  std::vector<Match> found = Expand(source, true);
  if (found.empty()) Raise(failures::kPathNotFound);
  Target t = TargetOf(source, destination);
  for (const Match& m : found) {
    std::string to = TargetPath(t, m);
    // Copying a folder into itself would keep finding its own copy. The added "/" makes the prefix
    // end at a whole name: from "/srv/a", "/srv/a/b" is refused but "/srv/ab" is allowed.
    if (to == m.posix || to.rfind(m.posix + "/", 0) == 0) Raise(failures::kPermissionDenied);
    CopyTree(m.posix, to, overwrite);
  }
}

void MoveFolders(TextView source, TextView destination) {
  std::vector<Match> found = Expand(source, true);
  if (found.empty()) Raise(failures::kPathNotFound);
  Target t = TargetOf(source, destination);
  // A folder goes by rename where it can, which takes the whole tree in one step; only a move to
  // another file system copies it file by file.
  for (const Match& m : found) MoveOne(m.posix, TargetPath(t, m), true);
}

void DeleteFolders(TextView pattern, bool force) {
  std::vector<Match> found = Expand(pattern, true);
  if (found.empty()) Raise(failures::kPathNotFound);
  for (const Match& m : found) {
    // Looks at the folder's own write bit, not at the files inside. The tests run match by match,
    // so folders ahead of a refused one are already gone.
    if (!force && ReadOnly(m.posix)) Raise(failures::kPermissionDenied);
    // The allowed folders themselves stay: a page may empty the site's upload folder, not
    // remove it.
    std::shared_ptr<const Settings> settings = Current();
    for (const std::string& root : settings->file_roots) {
      if (m.posix == root) Raise(failures::kPermissionDenied);
    }
    std::error_code ec;
    std::filesystem::remove_all(m.posix, ec);
    if (ec) throw fs::ErrnoFailure(ec.value());
  }
}

}  // namespace dorvak::runtime

// FileSystemObject: the path functions (texts only, the disk untouched), the existence
// checks (a path outside the allowed folders is simply not there), and the operations,
// which file_objects and text_stream carry out.
#include "runtime/scripting/file_system.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/automation/object.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/scripting/dictionary.h"
#include "runtime/scripting/file_access.h"
#include "runtime/scripting/file_objects.h"
#include "runtime/scripting/text_stream.h"

namespace dorvak::runtime {
namespace {

// The one number GetSpecialFolder accepts; every other value is refused there before any path is
// built.
constexpr Long kTemporaryFolder = 2;

using FileSystemInterface = DispatchInterface<Guid{0x0AB5A3D0, 0xE5B6, 0x11D0, {0xAB, 0xF5, 0x00, 0xA0, 0xC9, 0x0F, 0xFF, 0xC0}}>;

// A path that TryAllowedPath turns down gives false instead of a failure, so a script can't tell a
// forbidden path from a missing one. The same check serves both kinds: `folder` says which answer
// from S_ISDIR counts as a match, so with false anything that is not a directory passes, a device
// or a pipe included.
bool Exists(TextView path, bool folder) {
  std::string posix;
  if (!TryAllowedPath(path, &posix)) return false;
  struct stat st;
  // `st` is filled only when stat succeeds, so that test must come first. stat follows symbolic
  // links: a link to a directory counts as a folder, and a dangling link as nothing.
  return stat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == folder;
}

// Makes a name only: no file is created and none is looked up, so a caller that needs an unused
// name must check for itself.
Text TempName() {
  uint8_t bytes[3];
  // A failed call returns -1, which becomes a huge unsigned value in this comparison, so an error
  // and a short read both raise.
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) Raise(failures::kInternal);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  Text name = u"rad";
  // Keeps 20 of the 24 random bits, which is five hex digits: bytes 12 34 56 give 0x123456, masked
  // to 0x23456, and the name is "rad23456.tmp".
  uint32_t n = (bytes[0] << 16 | bytes[1] << 8 | bytes[2]) & 0xFFFFF;
  // Highest digit first, with leading zeros kept, so the name is always 12 characters long.
  for (int shift = 16; shift >= 0; shift -= 4) name += kHex[(n >> shift) & 0xF];
  return name + u".tmp";
}

// Holds no state: the handlers in kMembers ignore the object they are called on and work from
// their arguments alone.
class FileSystemObject final : public DispatchImpl<FileSystemObject, FileSystemInterface> {
 public:
  static const TypeInfo& Type();
};

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// The default for an omitted argument is chosen at each call, not in the parameter tables:
// CopyFile without its third argument overwrites, while DeleteFile without its second does not
// force.
bool Flag(const Variant& v, bool otherwise) { return v.IsMissing() ? otherwise : v.ToBoolean() != 0; }
// Converts without checking the range; OpenTextFile itself rejects unknown modes and formats.
Long Number(const Variant& v, Long otherwise) { return v.IsMissing() ? otherwise : v.ToLong(); }
// Borrows the text inside the argument, so the result must not outlive the call. Use it only on
// parameters declared kString.
const Text& T(const Variant& v) { return v.text_value(); }

constexpr ParamInfo kPath[] = {{u"Path", V::kString}};
constexpr ParamInfo kPathName[] = {{u"Path", V::kString}, {u"Name", V::kString}};
// The optional last parameter is a kVariant because Flag has to see whether it was left out.
constexpr ParamInfo kCopy[] = {
    {u"Source", V::kString}, {u"Destination", V::kString}, {u"OverWriteFiles", V::kVariant, false, true}};
constexpr ParamInfo kMove[] = {{u"Source", V::kString}, {u"Destination", V::kString}};
constexpr ParamInfo kDelete[] = {{u"FileSpec", V::kString}, {u"Force", V::kVariant, false, true}};
constexpr ParamInfo kCreateText[] = {
    {u"FileName", V::kString}, {u"Overwrite", V::kVariant, false, true}, {u"Unicode", V::kVariant, false, true}};
// The order here fixes the indexes the handler uses: a[1] is the mode, a[2] Create and a[3] the
// format.
constexpr ParamInfo kOpenText[] = {{u"FileName", V::kString},
                                   {u"IOMode", V::kVariant, false, true},
                                   {u"Create", V::kVariant, false, true},
                                   {u"Format", V::kVariant, false, true}};
constexpr ParamInfo kSpecial[] = {{u"SpecialFolder", V::kLong}};

// Each row joins a name to its parameters, its result type and a handler without captures. A
// handler finds its arguments by their position in the row's parameter array, so reordering an
// array means changing the handlers of all rows that share it. Rows with a kEmpty result leave the
// result variant untouched.
constexpr MemberInfo kMembers[] = {
    {u"Drives", 10010, K::kGet, {}, V::kObject, u"Drives", 1, false,
     [](Dispatch*, Args, Variant* r) { *r = Variant(MakeDrives()); }},
    {u"BuildPath", 10000, K::kMethod, kPathName, V::kString, {}, 2, false,
     [](Dispatch*, Args a, Variant* r) { *r = JoinPath(T(a[0]), T(a[1])); }},
    {u"GetDriveName", 10004, K::kMethod, kPath, V::kString, {}, 3, false,
     [](Dispatch*, Args a, Variant* r) { *r = DriveOf(T(a[0])); }},
    {u"GetParentFolderName", 10005, K::kMethod, kPath, V::kString, {}, 4, false,
     [](Dispatch*, Args a, Variant* r) { *r = ParentOf(T(a[0])); }},
    {u"GetFileName", 10006, K::kMethod, kPath, V::kString, {}, 5, false,
     [](Dispatch*, Args a, Variant* r) { *r = FileNameOf(T(a[0])); }},
    {u"GetBaseName", 10007, K::kMethod, kPath, V::kString, {}, 6, false,
     [](Dispatch*, Args a, Variant* r) { *r = BaseNameOf(T(a[0])); }},
    {u"GetExtensionName", 10008, K::kMethod, kPath, V::kString, {}, 7, false,
     [](Dispatch*, Args a, Variant* r) { *r = ExtensionOf(T(a[0])); }},
    {u"GetAbsolutePathName", 10002, K::kMethod, kPath, V::kString, {}, 8, false,
     [](Dispatch*, Args a, Variant* r) { *r = AbsolutePath(T(a[0])); }},
    {u"GetTempName", 10003, K::kMethod, {}, V::kString, {}, 9, false,
     [](Dispatch*, Args, Variant* r) { *r = TempName(); }},
    {u"DriveExists", 10015, K::kMethod, kPath, V::kBoolean, {}, 10, false,
     [](Dispatch*, Args a, Variant* r) {
       Text drive = T(a[0]);
       bool there = false;
       // The length is tested before drive[1] is read. "C", "C:" and "C:\Data" go on to the
       // lookup; an empty text, "CD" or "\\host\share" is simply false.
       if (!drive.empty() && (drive.size() == 1 || drive[1] == u':')) {
         // Only the root is looked up, so "C:\Missing" still reports whether C: is mapped.
         there = fs::ToPosix(Text{drive[0], u':', u'\\'}).has_value();
       }
       *r = Variant::Bool(there);
     }},
    {u"FileExists", 10016, K::kMethod, kPath, V::kBoolean, {}, 11, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant::Bool(Exists(T(a[0]), false)); }},
    {u"FolderExists", 10017, K::kMethod, kPath, V::kBoolean, {}, 12, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant::Bool(Exists(T(a[0]), true)); }},
    {u"GetDrive", 10011, K::kMethod, kPath, V::kObject, u"Drive", 13, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant(GetDriveAt(T(a[0]))); }},
    {u"GetFile", 10012, K::kMethod, kPath, V::kObject, u"File", 14, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant(GetFileAt(T(a[0]))); }},
    {u"GetFolder", 10013, K::kMethod, kPath, V::kObject, u"Folder", 15, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant(GetFolderAt(T(a[0]))); }},
    {u"GetSpecialFolder", 10014, K::kMethod, kSpecial, V::kObject, u"Folder", 16, false,
     [](Dispatch*, Args a, Variant* r) {
       // long_value needs no conversion here, since kSpecial declares the parameter as a kLong.
       if (a[0].long_value() != kTemporaryFolder) Raise(failures::kPermissionDenied);
       // A TMPDIR that is set but empty counts as unset, and "/tmp" is used.
       const char* tmp = std::getenv("TMPDIR");
       *r = Variant(GetFolderAt(FromUtf8(tmp != nullptr && *tmp ? tmp : "/tmp")));
     }},
    {u"DeleteFile", 10018, K::kMethod, kDelete, V::kEmpty, {}, 17, false,
     [](Dispatch*, Args a, Variant*) { DeleteFiles(T(a[0]), Flag(a[1], false)); }},
    {u"DeleteFolder", 10019, K::kMethod, kDelete, V::kEmpty, {}, 18, false,
     [](Dispatch*, Args a, Variant*) { DeleteFolders(T(a[0]), Flag(a[1], false)); }},
    {u"MoveFile", 10020, K::kMethod, kMove, V::kEmpty, {}, 19, false,
     [](Dispatch*, Args a, Variant*) { MoveFiles(T(a[0]), T(a[1])); }},
    {u"MoveFolder", 10021, K::kMethod, kMove, V::kEmpty, {}, 20, false,
     [](Dispatch*, Args a, Variant*) { MoveFolders(T(a[0]), T(a[1])); }},
    {u"CopyFile", 10022, K::kMethod, kCopy, V::kEmpty, {}, 21, false,
     [](Dispatch*, Args a, Variant*) { CopyFiles(T(a[0]), T(a[1]), Flag(a[2], true)); }},
    {u"CopyFolder", 10023, K::kMethod, kCopy, V::kEmpty, {}, 22, false,
     [](Dispatch*, Args a, Variant*) { CopyFolders(T(a[0]), T(a[1]), Flag(a[2], true)); }},
    {u"CreateFolder", 10024, K::kMethod, kPath, V::kObject, u"Folder", 23, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant(CreateFolderAt(T(a[0]))); }},
    {u"CreateTextFile", 10025, K::kMethod, kCreateText, V::kObject, u"TextStream", 24, false,
     [](Dispatch*, Args a, Variant* r) { *r = Variant(CreateTextFile(T(a[0]), Flag(a[1], true), Flag(a[2], false))); }},
    {u"OpenTextFile", 10026, K::kMethod, kOpenText, V::kObject, u"TextStream", 25, false,
     [](Dispatch*, Args a, Variant* r) {
       *r = Variant(OpenTextFile(T(a[0]), Number(a[1], kForReading), Flag(a[2], false), Number(a[3], kTristateFalse)));
     }},
};

// Pairs each class name with the function that makes an instance. The table must keep static
// storage, because ScriptingClasses hands out a view of it.
constexpr BuiltinClass kClasses[] = {
    {u"Scripting.Dictionary", &MakeDictionary},
    {u"Scripting.FileSystemObject", &MakeFileSystemObject},
};

}  // namespace

// Built on the first call and shared by every instance; it stands below kMembers because it needs
// the finished table.
const TypeInfo& FileSystemObject::Type() {
  static const TypeInfo info{u"FileSystemObject", FileSystemInterface::kIid, kMembers};
  return info;
}

// Each call makes a new object.
Ref<Dispatch> MakeFileSystemObject() { return Ref<Dispatch>(MakeRef<FileSystemObject>()); }

// The span copies nothing and stays valid for the life of the program.
std::span<const BuiltinClass> ScriptingClasses() { return kClasses; }

}  // namespace dorvak::runtime

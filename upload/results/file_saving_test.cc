// File.SaveAs against real directories: the worked resolutions, every outcome code and
// its order, overwriting, names from the client, and file-system failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/asp/intrinsics.h"
#include "platform/filesystem/filesystem.h"
#include "tests/fixtures/temp_dir.h"
#include "upload/frame/err_record.h"
#include "upload/results/items.h"

namespace dorvak::upload {
namespace {

using testing::TempDir;

class SaveAsTest : public ::testing::Test {
 protected:
  SaveAsTest() {
    std::filesystem::create_directories(c_drive / "site/upload");
    std::filesystem::create_directories(c_drive / "site/share/x");
    fs::ClearDrives();
    fs::MapDrive(u'C', c_drive.path());
    fs::MapDrive(u'D', d_drive.path());
  }
  ~SaveAsTest() override { fs::ClearDrives(); }

  static Ref<File> Item(const std::string& content, const Text& base = u"C:\\site\\", bool size_ok = true,
                        bool ext_ok = true) {
    Ref<File> file = MakeRef<File>();
    file->SetFileName(u"a.txt");
    file->SetExtName(u"txt");
    file->SetData(Variant(ByteString::Copy(content + "\r")));
    file->SetFileSize(static_cast<Long>(content.size()));
    file->SetBasePath(base);
    file->SetSizeAllowed(ToBooleanValue(size_ok));
    file->SetExtAllowed(ToBooleanValue(ext_ok));
    return file;
  }
  static Text Outcome() { return ThreadErrRecord().Description; }

  TempDir c_drive;
  TempDir d_drive;
};

TEST_F(SaveAsTest, WorkedResolutions) {
  c_drive.Write("site/note", "a file");
  std::filesystem::create_directory(c_drive / "site/ab:");
  struct Case {
    const char16_t* path;
    const char16_t* resolved;  // the directory text
    std::string stored_at;     // under the C: drive
  };
  const Case cases[] = {
      {u"", u"C:\\site\\", "site/a.txt"},
      {u"   ", u"C:\\site\\", "site/a.txt"},
      {u"upload/", u"C:\\site\\upload\\", "site/upload/a.txt"},
      {u"upload\\", u"C:\\site\\upload\\", "site/upload/a.txt"},
      {u"\\upload\\", u"C:\\site\\upload\\", "site/upload/a.txt"},
      {u"/upload/", u"C:\\site\\\\upload\\", "site/upload/a.txt"},  // the "/" after "\" stays doubled
      {u"upload", u"C:\\site\\upload", "site/uploada.txt"},         // a file beside the directory
      {u"note", u"C:\\site\\note", "site/notea.txt"},               // an existing file counts as existing
      {u"\\\\share\\x\\", u"C:\\site\\\\share\\x\\", "site/share/x/a.txt"},  // three "\" become two
      {u"ab:\\", u"C:\\site\\ab:\\", "site/ab:/a.txt"},  // ":\" past the second character: relative
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(Item("XYZ")->ResolveSaveDir(c.path), c.resolved);
    EXPECT_EQ(Item("XYZ")->SaveAs(kFalse, c.path, u""), kTrue);
    EXPECT_EQ(Outcome(), u"0");
    EXPECT_EQ(c_drive.Read(c.stored_at), "XYZ");
    std::filesystem::remove(c_drive / c.stored_at);
  }
  EXPECT_EQ(Item("XYZ")->SaveAs(kFalse, u"D:\\", u""), kTrue);
  EXPECT_EQ(d_drive.Read("a.txt"), "XYZ");
}

TEST_F(SaveAsTest, DrivePathsStayOnTheirDrive) {
  // "1:\" is a drive that no map can name; the same folder relative to the working
  // directory must not be used.
  std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(c_drive.path());
  std::filesystem::create_directories("1:/x");
  EXPECT_EQ(Item("x")->SaveAs(kTrue, u"1:\\x\\", u""), kFalse);
  EXPECT_EQ(Outcome(), u"1 C:\\site\\ ");
  EXPECT_EQ(c_drive.EntryCount("1:/x"), 0u);
  std::filesystem::current_path(was);

  // ".." at a drive's root stays at the root: the C: drive's folder beside D:'s is not
  // reachable through D:.
  const Text beside = u"D:\\..\\..\\" + FromUtf8(std::filesystem::path(c_drive.path()).filename().string()) +
                      u"\\site\\";
  EXPECT_EQ(Item("x")->SaveAs(kTrue, beside, u""), kFalse);
  EXPECT_EQ(Outcome(), u"1 C:\\site\\ ");
  EXPECT_FALSE(c_drive.Has("site/a.txt"));
  std::filesystem::create_directory(d_drive / "up");
  EXPECT_EQ(Item("in")->SaveAs(kTrue, u"d:\\..\\up\\..\\..\\up\\", u""), kTrue);
  EXPECT_EQ(d_drive.Read("up/a.txt"), "in");
}

TEST_F(SaveAsTest, DotsInsideADrivePathDropOneFolderEach) {
  std::filesystem::create_directories(d_drive / "a/c");
  std::filesystem::create_directories(d_drive / "c");
  EXPECT_EQ(Item("in")->SaveAs(kTrue, u"D:\\a\\b\\..\\c\\", u""), kTrue);
  EXPECT_EQ(d_drive.Read("a/c/a.txt"), "in");
  EXPECT_FALSE(d_drive.Has("c/a.txt"));
}

// Only ":\" after the first character makes a path absolute: "C:/x/" is a folder named
// "C:" under BasePath, as the outcome "1 " says when it is not there.
TEST_F(SaveAsTest, ADriveLetterWithAForwardSlashIsRelative) {
  EXPECT_EQ(Item("x")->ResolveSaveDir(u"C:/upload/"), u"");
  std::filesystem::create_directories(c_drive / "site/C:/upload");
  EXPECT_EQ(Item("x")->ResolveSaveDir(u"C:/upload/"), u"C:\\site\\C:\\upload\\");
  EXPECT_EQ(Item("rel")->SaveAs(kTrue, u"C:/upload/", u""), kTrue);
  EXPECT_EQ(c_drive.Read("site/C:/upload/a.txt"), "rel");
  EXPECT_FALSE(c_drive.Has("site/upload/a.txt"));
}

// A BasePath without its closing separator still gets one before a relative path.
TEST_F(SaveAsTest, ABasePathWithoutItsSeparator) {
  EXPECT_EQ(Item("x", u"C:\\site")->ResolveSaveDir(u"upload\\"), u"C:\\site\\upload\\");
  EXPECT_EQ(Item("x", u"C:\\site")->ResolveSaveDir(u""), u"C:\\site");
  EXPECT_EQ(Item("nosep", u"C:\\site")->SaveAs(kTrue, u"upload/", u""), kTrue);
  EXPECT_EQ(c_drive.Read("site/upload/a.txt"), "nosep");
}

// The existence test and the write are two steps: a name taken between them, or a link
// that leads nowhere (which the test does not see as a file), is found by the write
// itself and reported as taken; the link is left as it was.
TEST_F(SaveAsTest, ANameTakenAtTheWriteIsReportedTaken) {
  const std::filesystem::path link = c_drive / "site/upload/a.txt";
  std::filesystem::create_symlink(c_drive / "nowhere", link);
  EXPECT_EQ(Item("new")->SaveAs(kFalse, u"upload\\", u""), kFalse);
  EXPECT_EQ(Outcome(), u"2");
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
  EXPECT_FALSE(std::filesystem::exists(c_drive / "nowhere"));
  EXPECT_EQ(c_drive.EntryCount("site/upload"), 1u);  // no temporary left either
}

TEST_F(SaveAsTest, PosixBasePathWorksUnchanged) {
  Text base = FromUtf8(c_drive / "site") + u"/";
  EXPECT_EQ(Item("posix", base)->SaveAs(kTrue, u"upload/", u"p.txt"), kTrue);
  EXPECT_EQ(c_drive.Read("site/upload/p.txt"), "posix");
}

TEST_F(SaveAsTest, OutcomeCodesInTheirOrder) {
  Ref<File> empty = MakeRef<File>();
  EXPECT_EQ(empty->SaveAs(kTrue, u"nowhere\\", u""), kFalse);
  EXPECT_EQ(Outcome(), u"5");  // the content test comes before the directory

  EXPECT_EQ(Item("x")->SaveAs(kTrue, u"nowhere\\", u""), kFalse);
  EXPECT_EQ(Outcome(), u"1 C:\\site\\ ");

  // The directory comes before the verdicts.
  EXPECT_EQ(Item("x", u"C:\\site\\", false, false)->SaveAs(kTrue, u"nowhere\\", u""), kFalse);
  EXPECT_EQ(Outcome(), u"1 C:\\site\\ ");

  EXPECT_EQ(Item("x", u"C:\\site\\", false, false)->SaveAs(kTrue, u"", u""), kFalse);
  EXPECT_EQ(Outcome(), u"4");  // size before extension
  EXPECT_EQ(Item("x", u"C:\\site\\", true, false)->SaveAs(kTrue, u"", u""), kFalse);
  EXPECT_EQ(Outcome(), u"3");
  EXPECT_EQ(c_drive.EntryCount("site"), 2u);  // nothing was written

  // The verdicts come before the existence test.
  c_drive.Write("site/taken.txt", "old");
  EXPECT_EQ(Item("x", u"C:\\site\\", false, true)->SaveAs(kFalse, u"", u"taken.txt"), kFalse);
  EXPECT_EQ(Outcome(), u"4");
  EXPECT_EQ(Item("x", u"C:\\site\\", true, false)->SaveAs(kFalse, u"", u"taken.txt"), kFalse);
  EXPECT_EQ(Outcome(), u"3");
  EXPECT_EQ(c_drive.Read("site/taken.txt"), "old");
  std::filesystem::remove(c_drive / "site/taken.txt");

  EXPECT_EQ(Item("")->SaveAs(kFalse, u"", u"empty.txt"), kTrue);  // a zero-byte upload
  EXPECT_EQ(Outcome(), u"0");
  EXPECT_EQ(c_drive.Read("site/empty.txt"), "");
}

TEST_F(SaveAsTest, ExistingTargets) {
  c_drive.Write("site/.dot", "old");
  chmod((c_drive / "site/.dot").c_str(), 0444);
  EXPECT_EQ(Item("new")->SaveAs(kFalse, u"", u".dot"), kFalse);
  EXPECT_EQ(Outcome(), u"2");
  EXPECT_EQ(c_drive.Read("site/.dot"), "old");
  // OverWrite given as 1, not -1, replaces too; read-only is no obstacle.
  EXPECT_EQ(Item("new")->SaveAs(1, u"", u".dot"), kTrue);
  EXPECT_EQ(Outcome(), u"0");
  EXPECT_EQ(c_drive.Read("site/.dot"), "new");
  EXPECT_EQ(c_drive.EntryCount("site"), 3u);  // upload, share, .dot: no temporary left
}

TEST_F(SaveAsTest, NamesFromTheClient) {
  EXPECT_EQ(Item("sep")->SaveAs(kFalse, u"", u"upload\\b.txt"), kTrue);
  EXPECT_EQ(c_drive.Read("site/upload/b.txt"), "sep");
  // A name of blanks is a name: it is not trimmed and does not fall back to FileName.
  EXPECT_EQ(Item("blank")->SaveAs(kFalse, u"upload\\", u"  "), kTrue);
  EXPECT_EQ(c_drive.Read("site/upload/  "), "blank");
  EXPECT_FALSE(c_drive.Has("site/upload/a.txt"));
  std::filesystem::remove(c_drive / "site/upload/  ");

  Text nul_name(u"a.asp\0.jpg", 10);
  EXPECT_EQ(Item("<%evil%>")->SaveAs(kTrue, u"upload\\", nul_name), kFalse);
  EXPECT_EQ(Outcome(), u"SaveAs: Err 52 Bad file name or number");
  EXPECT_FALSE(c_drive.Has("site/upload/a.asp"));

  // An empty name makes the target the directory itself: a failure, and nothing in the
  // directory is touched.
  Ref<File> nameless = Item("x");
  nameless->SetFileName(u"");
  EXPECT_EQ(nameless->SaveAs(kTrue, u"upload\\", u""), kFalse);
  EXPECT_EQ(Outcome(), u"SaveAs: Err 75 Path/File access error");
  EXPECT_EQ(c_drive.EntryCount("site/upload"), 1u);
}

TEST_F(SaveAsTest, FileSystemFailures) {
  EXPECT_EQ(Item("x")->SaveAs(kTrue, u"", u"missing\\a.txt"), kFalse);
  EXPECT_EQ(Outcome(), u"SaveAs: Err 76 Path not found");
  // A directory under the target name is no existing file: without OverWrite too, the
  // write is tried and fails.
  for (Boolean overwrite : {kTrue, kFalse}) {
    EXPECT_EQ(Item("x")->SaveAs(overwrite, u"", u"upload"), kFalse);
    EXPECT_EQ(Outcome(), u"SaveAs: Err 75 Path/File access error");
    EXPECT_EQ(ThreadErrRecord().Number, 75);
  }
}

TEST_F(SaveAsTest, NoPermission) {
  std::filesystem::create_directory(c_drive / "site/locked");
  chmod((c_drive / "site/locked").c_str(), 0555);
  chmod(c_drive.path().c_str(), 0755);
  // Root may write anywhere; the save then runs in a child that has given root up.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    bool ok = Item("x")->SaveAs(kTrue, u"locked\\", u"") == kFalse &&
              Outcome() == u"SaveAs: Err 70 Permission denied";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(c_drive.EntryCount("site/locked"), 0u);
}

TEST_F(SaveAsTest, EverySaveIsNotedWithItsOutcome) {
  static std::vector<asp::SaveOutcome> noted;
  noted.clear();
  asp::SetSaveHook([](asp::SaveOutcome outcome) { noted.push_back(outcome); });
  MakeRef<File>()->SaveAs(kTrue, u"", u"");
  Item("x")->SaveAs(kTrue, u"nowhere\\", u"");
  Item("x", u"C:\\site\\", false)->SaveAs(kTrue, u"", u"");
  Item("x")->SaveAs(kTrue, u"", u"noted.txt");
  Item("x")->SaveAs(kFalse, u"", u"noted.txt");
  Item("x")->SaveAs(kTrue, u"", u"missing\\a.txt");
  asp::SetSaveHook(nullptr);
  using enum asp::SaveOutcome;
  EXPECT_EQ(noted, (std::vector<asp::SaveOutcome>{kNoContent, kNoDirectory, kTooLarge, kSaved, kExists, kFailed}));
}

}  // namespace
}  // namespace dorvak::upload

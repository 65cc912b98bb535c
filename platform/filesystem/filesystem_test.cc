// DOS-style paths over POSIX, existence by kind, and the safe write.
#include "platform/filesystem/filesystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "tests/fixtures/failure_number.h"
#include "tests/fixtures/temp_dir.h"

namespace dorvak::fs {
namespace {

using testing::TempDir;

TEST(FileSystemTest, PathsBecomePosixBytes) {
  ClearDrives();
  MapDrive(u'c', "/data/site");
  struct Case {
    const char16_t* path;
    std::optional<std::string> posix;
  };
  const Case cases[] = {
      {u"\\srv\\x", "/srv/x"},
      {u"/srv/site/\\upload/", "/srv/site/upload/"},
      {u"C:\\up\\\\a.txt", "/data/site/up/a.txt"},
      {u"c:\\", "/data/site/"},
      {u"D:\\files\\", std::nullopt},
      {u"\\\\share\\dir", "/share/dir"},
      {u"rel\\\u4E2D.txt", "rel/\xE4\xB8\xAD.txt"},
      // Any first character makes a drive path; only letters are ever mapped.
      {u"1:\\x\\", std::nullopt},
      {u"\u4E2D:\\x", std::nullopt},
      {u"c:/x", "c:/x"},
      // Dot segments resolve within the drive; ".." at its root stays there.
      {u"c:\\..\\..\\etc\\", "/data/site/etc/"},
      {u"C:\\a\\.\\b\\..\\..\\..\\x", "/data/site/x"},
      {u"c:\\up/..", "/data/site/"},
      {u"c:\\up\\.", "/data/site/up/"},
      {u"c:\\..x\\...\\", "/data/site/..x/.../"},
      // Paths off the drives are taken as they come.
      {u"/srv/site/../x", "/srv/site/../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToPosix(c.path), c.posix) << ToUtf8(c.path);
  EXPECT_THROW(ToPosix(Text(u"a.asp\0.jpg", 10)), Failure);
  ClearDrives();
  EXPECT_TRUE(ReplaceDrives({"X=/tmp"}));
  EXPECT_FALSE(IsDriveFlag("X:/tmp"));
  EXPECT_FALSE(IsDriveFlag("1=/tmp"));
  EXPECT_FALSE(IsDriveFlag("X="));
  EXPECT_EQ(ToPosix(u"x:\\a"), "/tmp/a");
  // Replaced whole, or not at all.
  EXPECT_TRUE(ReplaceDrives({"d=/one", "E=/two"}));
  EXPECT_EQ(ToPosix(u"x:\\a"), std::nullopt);
  EXPECT_EQ(ToPosix(u"D:\\a"), "/one/a");
  EXPECT_FALSE(ReplaceDrives({"F=/three", "bad"}));
  EXPECT_EQ(ToPosix(u"E:\\a"), "/two/a");
  EXPECT_EQ(ToPosix(u"F:\\a"), std::nullopt);
  ClearDrives();
}

TEST(FileSystemTest, ExistenceByKind) {
  TempDir dir;
  dir.Write(".hidden", "x");
  std::filesystem::create_directory(dir / "sub");
  Text file = FromUtf8(dir / ".hidden");
  Text sub = FromUtf8(dir / "sub");
  EXPECT_TRUE(Exists(file, Kind::kFile));
  EXPECT_FALSE(Exists(file, Kind::kDirectory));
  EXPECT_FALSE(Exists(file + u"\\", Kind::kEither));
  EXPECT_TRUE(Exists(sub + u"\\", Kind::kDirectory));
  EXPECT_FALSE(Exists(sub, Kind::kFile));
  EXPECT_FALSE(Exists(FromUtf8(dir / "none"), Kind::kEither));
  EXPECT_FALSE(Exists(u"Q:\\anything", Kind::kEither));
  EXPECT_FALSE(Exists(u"", Kind::kEither));
}

TEST(FileSystemTest, SafeWriteReplacesOrRefusesAndLeavesNoTemporaryFile) {
  TempDir dir;
  Text target = FromUtf8(dir / "a.bin");
  const uint8_t one[] = {1, 2, 3};
  EXPECT_EQ(WriteFile(target, one, 3, false), WriteResult::kWritten);
  EXPECT_EQ(dir.Read("a.bin"), "\x01\x02\x03");
  const uint8_t two[] = {9};
  EXPECT_EQ(WriteFile(target, two, 1, false), WriteResult::kExists);
  EXPECT_EQ(dir.Read("a.bin"), "\x01\x02\x03");
  chmod((dir / "a.bin").c_str(), 0444);
  EXPECT_EQ(WriteFile(target, two, 1, true), WriteResult::kWritten);
  EXPECT_EQ(dir.Read("a.bin"), "\x09");
  EXPECT_EQ(dir.EntryCount(), 1u);
  struct stat st;
  ASSERT_EQ(stat((dir / "a.bin").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // The file replaced is let go of by another thread, soon: no descriptor keeps it.
  auto holds_replaced = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string to = std::filesystem::read_symlink(entry.path(), error).string();
      if (to.starts_with(dir.path()) && to.ends_with(" (deleted)")) return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && holds_replaced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(holds_replaced());
}

// A write killed at any moment leaves the old file or the new one, whole, and no partial
// file: the bytes go to an unnamed file that gets its name only when complete. Half the
// rounds run without root (on older kernels the name is then given through /proc).
TEST(FileSystemTest, AKilledWriteLeavesWholeFilesOnly) {
  constexpr size_t kSize = 2 << 20;
  std::mt19937 random(7);
  for (bool replace : {false, true}) {
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE((replace ? "replacing, round " : "new names, round ") + std::to_string(round));
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (round % 2 == 1 && geteuid() == 0 && setuid(65534) != 0) _exit(3);
        std::vector<uint8_t> bytes(kSize);
        for (unsigned i = 1;; ++i) {
          std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(i % 251));
          const std::string name = replace ? "target" : "f" + std::to_string(i % 251);
          try {
            WriteFile(FromUtf8(dir / name), bytes.data(), bytes.size(), replace);
          } catch (...) {
            _exit(4);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
      int hidden = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".dorvak-", 0) == 0) {
          // Linked once complete, then renamed: a kill between the two leaves it whole.
          ++hidden;
          EXPECT_TRUE(replace) << name;
        } else {
          EXPECT_TRUE(replace ? name == "target" : name[0] == 'f') << name;
        }
        const std::string content = dir.Read(name);
        ASSERT_EQ(content.size(), kSize) << name << " is partial";
        EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << name << " is mixed";
        if (name.rfind(".dorvak-", 0) == 0) std::filesystem::remove(entry.path());
      }
      EXPECT_LE(hidden, 1);
    }
  }
}

TEST(FileSystemTest, FailuresComeFromTheTable) {
  TempDir dir;
  const uint8_t b[] = {1};
  auto number = [](auto&& f) { return testing::FailureNumber(f); };
  EXPECT_EQ(number([&] { WriteFile(FromUtf8(dir / "missing/a"), b, 1, true); }), 76);
  std::filesystem::create_directory(dir / "d");
  EXPECT_EQ(number([&] { WriteFile(FromUtf8(dir / "d"), b, 1, true); }), 75);
  EXPECT_EQ(number([&] { WriteFile(FromUtf8(dir / "d") + u"\\", b, 1, false); }), 75);
  EXPECT_EQ(dir.EntryCount("d"), 0u);
  EXPECT_EQ(number([&] { RemoveFile(FromUtf8(dir / "none")); }), 53);
  EXPECT_EQ(number([&] { WriteFile(u"Z:\\a", b, 1, true); }), 76);
  EXPECT_EQ(ErrnoFailure(ENOSPC).Description, u"Disk full");
  EXPECT_EQ(ErrnoFailure(EACCES).Number, 70);
}

}  // namespace
}  // namespace dorvak::fs

// The site's names as the classic host found them: a path matches a file whose name
// differs only in letter case. Each folder is read once, when a lookup first goes into it,
// and read again only after inotify reports a change in it, so that a request costs no
// realpath or stat of its path. Lookups share the index under a shared lock; the events are
// read outside it (and taken at all only when some wait), and a count of them tells the page cache when a file may have changed.
#ifndef DORVAK_HOST_PAGES_SITE_INDEX_H_
#define DORVAK_HOST_PAGES_SITE_INDEX_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dorvak::host {

class SiteIndex {
 public:
  enum Kind { kNone, kFile, kFolder, kOther, kOutside };
  struct Found {
    Kind kind = kNone;
    std::string real;  // the real path of what was found (for kFile, kFolder, kOther)
  };

  // The index of the site at `root` (a real path), made on first use; one per root.
  static SiteIndex& Of(const std::string& root);

  explicit SiteIndex(std::string root);
  ~SiteIndex();
  SiteIndex(const SiteIndex&) = delete;
  SiteIndex& operator=(const SiteIndex&) = delete;

  // What the path of `segments` under the root names: each segment the entry of that name
  // in its folder, else those whose names fold to the same, in byte order, the first that
  // leads to the rest of the path; a symbolic link whose target lies outside the root is
  // kOutside.
  Found Find(const std::vector<std::string>& segments);
  // The file path of `segments` under the root with each name as on disk, as far as the
  // folders exist (a folder before a file of the same folded name), the rest as given.
  std::string OnDisk(const std::vector<std::string>& segments);

  // Has inotify report the changes of the folder at `real_dir` (inside the root or not),
  // so that a change of a file in it moves Changes() on; false where it cannot.
  bool Watch(const std::string& real_dir);
  // How many changes inside the watched folders the lookups have taken so far (an event
  // queue that overflowed counts as a change everywhere). A file whose folder stayed
  // watched is as it was when this count was last the same.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    std::string name;  // as on disk
    Kind kind;
    std::string real;
  };
  struct Folder {
    bool current = false;  // read since its last change
    bool watched = false;  // inotify reports its changes (else it is read at every lookup)
    std::map<std::string, Entry> entries;           // by name as on disk
    // Folded name -> the names on disk that fold to it, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> folded;
  };

  Folder& Read(const std::string& real_dir);
  void AddWatch(const std::string& real_dir, Folder& folder);
  // The folder at `real_dir` if it is current, else nullptr; under the shared lock.
  const Folder* Current(const std::string& real_dir) const;
  Found FindFrom(const std::string& real_dir, const std::vector<std::string>& segments, size_t i);
  // FindFrom under the shared lock: nothing when a folder on the way must be read first.
  std::optional<Found> Look(const std::string& real_dir, const std::vector<std::string>& segments, size_t i) const;
  std::optional<std::string> OnDiskFrom(const std::vector<std::string>& segments, bool may_read);
  void TakeEvents();
  void Apply(const char* events, size_t length);

  const std::string root_;
  std::shared_mutex mutex_;
  std::mutex drain_mutex_;             // held by the lookup that reads the events
  std::atomic<bool> draining_{false};  // events were read that may not be applied yet
  std::atomic<uint64_t> changes_{0};
  int inotify_ = -1;
  std::unordered_map<std::string, Folder> folders_;  // by real path
  std::unordered_map<int, std::string> watches_;     // inotify watch -> real path
};

// A name with its letters folded for matching without regard to case (simple Unicode
// lower case of UTF-8; bytes that are no UTF-8 stay as they are).
std::string FoldName(const std::string& name);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_SITE_INDEX_H_

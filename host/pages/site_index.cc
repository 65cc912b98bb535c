// Reading the site's folders, matching names without regard to case, and keeping the
// listings current through inotify.
#include "host/pages/site_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <memory>

#include "platform/automation/text.h"

namespace dorvak::host {

namespace {

// The events that change a folder's listing, and those that change a file in it.
constexpr uint32_t kListingMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWatchMask = kListingMask | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;


locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool Inside(const std::string& root, const std::string& real) {
  return real == root || real.compare(0, root.size() + 1, root + "/") == 0;
}

}  // namespace

std::string FoldName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  const locale_t locale = Utf8Locale();
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    uint32_t cp = length == 4 ? b & 0x07u : length == 3 ? b & 0x0Fu : b & 0x1Fu;
    bool whole = length > 1 && i + length <= name.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto c = static_cast<unsigned char>(name[i + k]);
      whole = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (!whole || locale == static_cast<locale_t>(nullptr)) {
      out.push_back(name[i]);
      ++i;
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale)));
    i += length;
  }
  return out;
}

SiteIndex& SiteIndex::Of(const std::string& root) {
  // Each thread remembers the last it was given (indexes live as long as the process), so
  // that a lookup takes no lock shared by every thread to find its index.
  thread_local std::string last_root;
  thread_local SiteIndex* last = nullptr;
  if (last != nullptr && last_root == root) return *last;
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SiteIndex>> indexes;
  std::lock_guard lock(mutex);
  std::unique_ptr<SiteIndex>& index = indexes[root];
  if (!index) index = std::make_unique<SiteIndex>(root);
  last_root = root;
  last = index.get();
  return *index;
}

SiteIndex::SiteIndex(std::string root) : root_(std::move(root)) {
  // Without inotify (no more instances allowed) every lookup reads its folders again.
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

SiteIndex::~SiteIndex() {
  if (inotify_ >= 0) close(inotify_);
}

// The events queued since the last lookup. A change reaches the queue before the call
// that made it returns, so a lookup after a file's creation sees the file. A lookup asks
// the kernel how many bytes of events wait, without a lock; only when some wait, or
// another lookup has taken some and not yet applied them, does it take the drain's lock
// (and wait for that one), so that lookups of a site that does not change never queue.
void SiteIndex::TakeEvents() {
  if (inotify_ < 0) return;
  int queued = 0;
  if (ioctl(inotify_, FIONREAD, &queued) == 0 && queued == 0 && !draining_.load()) return;
  std::lock_guard drain(drain_mutex_);
  draining_.store(true);
  alignas(inotify_event) char buffer[16384];
  while (true) {
    const ssize_t n = read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    std::unique_lock lock(mutex_);
    Apply(buffer, static_cast<size_t>(n));
  }
  draining_.store(false);
}

void SiteIndex::Apply(const char* events, size_t length) {
  for (size_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    at += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      for (auto& [path, folder] : folders_) folder.current = false;
      continue;
    }
    auto watch = watches_.find(event->wd);
    if (watch == watches_.end()) continue;
    // A file written or its times or modes set leaves the listing as it was.
    if ((event->mask & (kListingMask | IN_IGNORED)) == 0) continue;
    const std::string path = watch->second;
    auto folder = folders_.find(path);
    if (folder != folders_.end()) folder->second.current = false;
    if (event->len > 0 && (event->mask & IN_ISDIR)) {
      // A folder moved or removed: what is known under its old path is no longer so.
      auto child = folders_.find(path + "/" + event->name);
      if (child != folders_.end()) child->second = Folder();
    }
    if (event->mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) {
      if (folder != folders_.end()) folder->second = Folder();
      if (event->mask & IN_IGNORED) watches_.erase(event->wd);
    }
  }
  // Counted once the listings are marked, so that whoever sees the count sees them too.
  changes_.fetch_add(1, std::memory_order_release);
}

void SiteIndex::AddWatch(const std::string& real_dir, Folder& folder) {
  if (folder.watched || inotify_ < 0) return;
  const int wd = inotify_add_watch(inotify_, real_dir.c_str(), kWatchMask);
  if (wd < 0) return;
  // The same folder under another path (moved, or reached through a link) shares the
  // watch; the other path is read again when next used.
  auto old = watches_.find(wd);
  if (old != watches_.end() && old->second != real_dir) {
    auto other = folders_.find(old->second);
    if (other != folders_.end()) other->second = Folder();
  }
  watches_[wd] = real_dir;
  folder.watched = true;
}

bool SiteIndex::Watch(const std::string& real_dir) {
  if (inotify_ < 0) return false;
  {
    std::shared_lock lock(mutex_);
    auto known = folders_.find(real_dir);
    if (known != folders_.end() && known->second.watched) return true;
  }
  std::unique_lock lock(mutex_);
  Folder& folder = folders_[real_dir];
  AddWatch(real_dir, folder);
  return folder.watched;
}

const SiteIndex::Folder* SiteIndex::Current(const std::string& real_dir) const {
  auto folder = folders_.find(real_dir);
  if (folder == folders_.end() || !folder->second.current || !folder->second.watched) return nullptr;
  return &folder->second;
}

SiteIndex::Folder& SiteIndex::Read(const std::string& real_dir) {
  Folder& folder = folders_[real_dir];
  if (folder.current && folder.watched) return folder;
  // Watched before it is read, so that no change between the two goes unseen.
  AddWatch(real_dir, folder);
  folder.entries.clear();
  folder.folded.clear();
  folder.current = true;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(real_dir.c_str()), closedir);
  if (!dir) return folder;
  while (const dirent* d = readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, kOther, real_dir + "/" + name};
    if (d->d_type == DT_REG) {
      entry.kind = kFile;
    } else if (d->d_type == DT_DIR) {
      entry.kind = kFolder;
    } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      char* real = realpath(entry.real.c_str(), nullptr);
      if (real == nullptr) continue;  // a link to nothing
      entry.real = real;
      free(real);
      struct stat st;
      if (!Inside(root_, entry.real)) {
        entry.kind = kOutside;
      } else if (stat(entry.real.c_str(), &st) == 0) {
        entry.kind = S_ISREG(st.st_mode) ? kFile : S_ISDIR(st.st_mode) ? kFolder : kOther;
      }
    }
    folder.entries.emplace(name, std::move(entry));
  }
  // In byte order, so that of names that fold alike the same one always wins.
  for (const auto& [name, entry] : folder.entries) folder.folded[FoldName(name)].push_back(name);
  return folder;
}

SiteIndex::Found SiteIndex::Find(const std::vector<std::string>& segments) {
  TakeEvents();
  if (segments.empty()) return {kFolder, root_};
  {
    std::shared_lock lock(mutex_);
    std::optional<Found> found = Look(root_, segments, 0);
    if (found) return *found;
  }
  std::unique_lock lock(mutex_);
  return FindFrom(root_, segments, 0);
}

std::string SiteIndex::OnDisk(const std::vector<std::string>& segments) {
  TakeEvents();
  {
    std::shared_lock lock(mutex_);
    std::optional<std::string> path = OnDiskFrom(segments, false);
    if (path) return *path;
  }
  std::unique_lock lock(mutex_);
  return *OnDiskFrom(segments, true);
}

std::optional<std::string> SiteIndex::OnDiskFrom(const std::vector<std::string>& segments, bool may_read) {
  std::string path = root_;
  std::string real = root_;
  size_t i = 0;
  for (; i < segments.size(); ++i) {
    const Folder* folder = may_read ? &Read(real) : Current(real);
    if (folder == nullptr) return std::nullopt;
    const Entry* chosen = nullptr;
    auto exact = folder->entries.find(segments[i]);
    if (exact != folder->entries.end()) chosen = &exact->second;
    auto folded = folder->folded.find(FoldName(segments[i]));
    if (folded != folder->folded.end()) {
      for (const std::string& name : folded->second) {
        const Entry& e = folder->entries.at(name);
        if (chosen == nullptr || (i + 1 < segments.size() && chosen->kind != kFolder && e.kind == kFolder)) chosen = &e;
      }
    }
    if (chosen == nullptr || chosen->kind == kOutside) break;
    path += "/" + chosen->name;
    if (i + 1 < segments.size() && chosen->kind != kFolder) {
      ++i;
      break;
    }
    real = chosen->real;
  }
  for (; i < segments.size(); ++i) path += "/" + segments[i];
  return path;
}

std::optional<SiteIndex::Found> SiteIndex::Look(const std::string& real_dir, const std::vector<std::string>& segments,
                                                size_t i) const {
  const Folder* folder = Current(real_dir);
  if (folder == nullptr) return std::nullopt;
  const Entry* exact = nullptr;
  auto at = folder->entries.find(segments[i]);
  if (at != folder->entries.end()) exact = &at->second;
  auto folded = folder->folded.find(FoldName(segments[i]));
  // The exact name first, then the others that fold alike, in byte order, as FindFrom.
  Found found;
  const size_t others = folded == folder->folded.end() ? 0 : folded->second.size();
  for (size_t k = exact ? 0 : 1; k <= others; ++k) {
    const Entry* e = exact;
    if (k > 0) {
      const std::string& name = folded->second[k - 1];
      if (exact != nullptr && name == segments[i]) continue;
      e = &folder->entries.at(name);
    }
    if (e->kind == kOutside) return Found{kOutside, {}};
    if (i + 1 == segments.size()) return Found{e->kind, e->real};
    if (e->kind != kFolder) continue;
    std::optional<Found> below = Look(e->real, segments, i + 1);
    if (!below || below->kind != kNone) return below;
    found = *below;
  }
  return found;
}

SiteIndex::Found SiteIndex::FindFrom(const std::string& real_dir, const std::vector<std::string>& segments, size_t i) {
  // Copies: reading the folders below may read this one again (a link back up into a
  // folder that is not watched).
  std::vector<Entry> candidates;
  {
    const Folder& folder = Read(real_dir);
    auto exact = folder.entries.find(segments[i]);
    if (exact != folder.entries.end()) candidates.push_back(exact->second);
    auto folded = folder.folded.find(FoldName(segments[i]));
    if (folded != folder.folded.end()) {
      for (const std::string& name : folded->second) {
        if (name != segments[i]) candidates.push_back(folder.entries.at(name));
      }
    }
  }
  Found found;
  for (const Entry& e : candidates) {
    if (e.kind == kOutside) return {kOutside, {}};
    if (i + 1 == segments.size()) return {e.kind, e.real};
    if (e.kind != kFolder) continue;
    found = FindFrom(e.real, segments, i + 1);
    if (found.kind != kNone) return found;
  }
  return found;
}

}  // namespace dorvak::host

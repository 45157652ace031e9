#include "source/file/rotated_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "common/unique_fd.h"
#include "source/file/follower.h"

namespace vigilon::source::file {

namespace {

// What compressors add to the name of a rotated file.
constexpr std::string_view kCompressedSuffixes[] = {".gz",  ".xz",   ".bz2", ".zst",
                                                    ".lz4", ".lzma", ".Z"};

// Where a name stands in a rotation: auth.log.N (logrotate's numbers, older for larger N)
// or auth.log-<date> (its dateext, older for earlier dates), perhaps compressed.
struct RotationName {
  bool numbered = false;
  unsigned long number = 0;
  std::string date;
  bool compressed = false;
};

std::optional<RotationName> ParseRotationName(std::string_view entry, std::string_view name) {
  if (entry.size() < name.size() + 2 || !entry.starts_with(name)) return std::nullopt;
  const char separator = entry[name.size()];
  std::string_view rest = entry.substr(name.size() + 1);
  RotationName parsed;
  size_t length = 0;
  if (separator == '.') {
    while (length < rest.size() && length < 9 && IsAsciiDigit(rest[length])) ++length;
    if (length == 0) return std::nullopt;
    parsed.numbered = true;
    parsed.number = std::stoul(std::string(rest.substr(0, length)));
  } else if (separator == '-') {
    // Dates of any format logrotate writes: digits, perhaps with - or _ between them.
    while (length < rest.size() &&
           (IsAsciiDigit(rest[length]) || rest[length] == '-' || rest[length] == '_')) {
      ++length;
    }
    if (length == 0 || !IsAsciiDigit(rest[0])) return std::nullopt;
    parsed.date = std::string(rest.substr(0, length));
  } else {
    return std::nullopt;
  }
  rest.remove_prefix(length);
  if (rest.empty()) return parsed;
  if (std::find(std::begin(kCompressedSuffixes), std::end(kCompressedSuffixes), rest) ==
      std::end(kCompressedSuffixes)) {
    return std::nullopt;
  }
  parsed.compressed = true;
  return parsed;
}

// One entry of the directory, looked at once.
struct Entry {
  std::string name;
  std::optional<RotationName> rotation;
  bool looked_at = false;  // stat succeeded
  struct stat status = {};

  bool Is(std::uint64_t device, std::uint64_t inode) const {
    return looked_at && static_cast<std::uint64_t>(status.st_dev) == device &&
           static_cast<std::uint64_t>(status.st_ino) == inode;
  }
};

std::vector<Entry> ListDirectory(const std::string& directory, const std::string& name) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return entries;
  while (const dirent* found = ::readdir(listing.get())) {
    Entry entry;
    entry.name = found->d_name;
    if (entry.name == "." || entry.name == ".." || entry.name == name) continue;
    entry.rotation = ParseRotationName(entry.name, name);
    // By lstat rather than the entry's inode number, which some file systems (overlays)
    // report differently. A link is looked at itself, never what it points to: whoever may
    // write to the directory could point one anywhere.
    entry.looked_at =
        ::fstatat(::dirfd(listing.get()), found->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) == 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Whether `later` came after `earlier` in their rotation.
bool CameAfter(const RotationName& later, const RotationName& earlier) {
  if (later.numbered != earlier.numbered) return false;
  return later.numbered ? later.number < earlier.number : later.date > earlier.date;
}

bool OlderFirst(const RotationName& one, const RotationName& other) {
  return one.numbered ? one.number > other.number : one.date < other.date;
}

// Opens the regular file the entry was when listed: never through a link, never blocking
// on a FIFO, and not another file put under its name since.
UniqueFd OpenListed(const std::string& path, const Entry& entry) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat opened {};
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      !entry.Is(static_cast<std::uint64_t>(opened.st_dev),
                static_cast<std::uint64_t>(opened.st_ino))) {
    return UniqueFd();
  }
  return file;
}

}  // namespace

RotatedFiles FindRotatedFiles(const std::string& path, const source::FilePosition& position,
                              const std::optional<source::FilePosition>& current) {
  const auto [directory, name] = SplitPath(path);
  const std::vector<Entry> entries = ListDirectory(directory, name);
  RotatedFiles found;

  const Entry* last_read = nullptr;
  for (const Entry& entry : entries) {
    if (!entry.Is(position.device, position.inode) || !S_ISREG(entry.status.st_mode)) continue;
    const std::string candidate = directory + "/" + entry.name;
    UniqueFd file = OpenListed(candidate, entry);
    if (!file.valid() || !HoldsPosition(file.get(), position) ||
        ::lseek(file.get(), static_cast<off_t>(position.offset), SEEK_SET) < 0) {
      continue;
    }
    found.to_read.push_back(std::make_unique<FileRemainder>(candidate, std::move(file), position));
    last_read = &entry;
    break;
  }
  if (!last_read || !last_read->rotation || last_read->rotation->compressed) return found;

  std::vector<const Entry*> later;
  for (const Entry& entry : entries) {
    if (entry.rotation && CameAfter(*entry.rotation, *last_read->rotation)) later.push_back(&entry);
  }
  std::sort(later.begin(), later.end(), [](const Entry* one, const Entry* other) {
    return OlderFirst(*one->rotation, *other->rotation);
  });
  for (const Entry* entry : later) {
    const std::string file_path = directory + "/" + entry->name;
    if (entry->rotation->compressed) {
      // Read when its number also names a file not compressed (delaycompress, or the
      // compressor not done yet), else lost to the exporter.
      const bool also_plain = std::any_of(later.begin(), later.end(), [&](const Entry* other) {
        return !other->rotation->compressed && other->rotation->number == entry->rotation->number &&
               other->rotation->date == entry->rotation->date;
      });
      if (!also_plain) found.gaps.push_back({file_path, "compressed"});
      continue;
    }
    if (current && entry->Is(current->device, current->inode)) continue;  // its follower's
    if (entry->Is(position.device, position.inode)) continue;             // a second link
    if (entry->looked_at && S_ISLNK(entry->status.st_mode)) {
      found.gaps.push_back({file_path, "a symbolic link, not followed"});
      continue;
    }
    if (!entry->looked_at || !S_ISREG(entry->status.st_mode)) {
      found.gaps.push_back({file_path, "not a regular file"});
      continue;
    }
    UniqueFd file = OpenListed(file_path, *entry);
    if (!file.valid()) {
      found.gaps.push_back({file_path, "cannot be opened"});
      continue;
    }
    const source::FilePosition start{.device = static_cast<std::uint64_t>(entry->status.st_dev),
                                     .inode = static_cast<std::uint64_t>(entry->status.st_ino),
                                     .offset = 0,
                                     .fingerprint = {}};
    found.to_read.push_back(std::make_unique<FileRemainder>(file_path, std::move(file), start));
  }
  return found;
}

}  // namespace vigilon::source::file

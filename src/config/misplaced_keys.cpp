/*
 * Finds keys that a reader passes over because they stand in the other reader's file. The
 * top-level keys of each file are listed with their lines and compared with the names that the
 * other reader describes, so a key added to a reader's binding is covered without a change here.
 * The files are read and parsed anew for this, independently of the loading itself.
 */
#include "config/misplaced_keys.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "config/collector_config.h"
#include "config/server_config.h"
#include "yaml/document.h"
#include "yaml/file.h"

namespace vigilon::config {

namespace {

struct WrittenKey {
  std::string name;
  int line;
};

// The keys of the file's top-level mapping; none when it is no regular file (a FIFO
// would hold start-up until someone writes to it) or cannot be read or parsed.
std::vector<WrittenKey> TopLevelKeys(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is read like the file itself.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return {};
  Result<std::optional<yaml::Document>> document = yaml::ParseFirstDocument(*text);
  // A successful parse may still hold no document, so the optional is tested before its root is
  // looked at.
  if (!document || !*document || (*document)->root().type != yaml::Node::Type::Mapping) return {};
  const yaml::Document& doc = **document;
  std::vector<WrittenKey> keys;
  const std::vector<std::size_t>& children = doc.root().children;
  // The children of a mapping alternate between key and value and are indices into `nodes`: keys
  // stand at 0, 2, 4.
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const yaml::Node& key = doc.nodes[children[i]];
    if (key.type == yaml::Node::Type::Scalar) keys.push_back({key.value, key.line});
  }
  return keys;
}

// The top-level names of the keys described ("log" for "log.level").
std::vector<std::string> TopLevelNames(const std::vector<yaml::KeyDescription>& keys) {
  std::vector<std::string> names;
  for (const yaml::KeyDescription& key : keys) {
    // Without a dot, find gives npos and substr keeps the whole name. "log.level" and
    // "log.max_size" both give "log", which is entered once.
    std::string name = key.key.substr(0, key.key.find('.'));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Compares device and inode, so that a link or another spelling of the path counts as the same
// file. When either stat fails, paths that differ count as different files.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Warnings for the keys of `path` that are among `names`.
void Warn(const std::string& path, const std::vector<std::string>& names, std::string_view belongs,
          std::vector<std::string>& warnings) {
  for (const WrittenKey& key : TopLevelKeys(path)) {
    if (std::find(names.begin(), names.end(), key.name) == names.end()) continue;
    warnings.push_back(
        fmt::format("Ignored key {} in {} (line {}): {}", key.name, path, key.line, belongs));
  }
}

}  // namespace

std::vector<std::string> MisplacedKeyWarnings(const std::string& fixed_path,
                                              const std::string& config_path) {
  // This has to come first: in a file that both readers use, the keys of each would be reported as
  // out of place.
  if (SameFile(fixed_path, config_path)) return {};
  std::vector<std::string> warnings;
  Warn(fixed_path, TopLevelNames(server::DescribeKeys()),
       fmt::format("it is read from the file that --config names, {}", config_path), warnings);
  Warn(config_path, TopLevelNames(collector::DescribeKeys()),
       fmt::format("it is read from {} only", fixed_path), warnings);
  return warnings;
}

}  // namespace vigilon::config

// The files that rotations moved away from a log while the exporter was down, found again
// so that none of their lines is lost: the file last read, by its identity, and every file
// of the rotation that came after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "source/file/file_remainder.h"
#include "source/line_source.h"

namespace vigilon::source::file {

// A file of the rotation after the one last read whose lines cannot be read.
struct RotationGap {
  std::string path;
  std::string reason;  // "compressed", "a symbolic link, not followed", "not a regular
                       // file" or "cannot be opened"
};

struct RotatedFiles {
  // The rest of the file last read, then each file rotated after it, whole, oldest first.
  // Empty when the file last read is not in the directory any more.
  std::vector<std::unique_ptr<FileRemainder>> to_read;
  std::vector<RotationGap> gaps;
};

// Looks in the directory of path for the file that position names, still holding its
// fingerprint, and, when its name is one a rotation gives (<name>.N, by logrotate's
// numbers, or <name>-<date>, by its dateext), for the files rotated after it: those of
// lower numbers, or of later dates. The file of identity `current` (the one under the
// path, which its follower reads) is left out.
RotatedFiles FindRotatedFiles(const std::string& path, const source::FilePosition& position,
                              const std::optional<source::FilePosition>& current);

}  // namespace vigilon::source::file

// What the exporter keeps across restarts: where its source stood and the counts of every
// family at that moment, in one versioned file with a checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "source/line_source.h"

namespace vigilon::state {

struct SavedChild {
  std::vector<std::string> label_values;
  std::uint64_t count = 0;
  bool operator==(const SavedChild&) const = default;
};

struct SavedFamily {
  std::string name;
  std::vector<std::string> label_names;
  std::vector<SavedChild> children;
  bool operator==(const SavedFamily&) const = default;
};

struct SavedState {
  std::string source_kind;      // "file"
  std::string source_identity;  // the path of the file followed
  std::optional<source::FilePosition> position;
  std::vector<SavedFamily> families;
  bool operator==(const SavedState&) const = default;
};

inline constexpr std::uint32_t kStateVersion = 1;

// The file's bytes: a magic text, the version, the state, then a CRC-32 of all before it.
std::string EncodeState(const SavedState& state);

// Reads bytes written by EncodeState. Fails, with the reason, on anything else: another
// magic text or version, a bad checksum, a truncated or overlong body.
Result<SavedState> DecodeState(std::string_view bytes);

}  // namespace vigilon::state

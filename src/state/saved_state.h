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

// The kinds of source a state is saved for.
inline constexpr std::string_view kFileSource = "file";
inline constexpr std::string_view kJournalSource = "journal";

struct SavedState {
  std::string source_kind;      // kFileSource or kJournalSource
  std::string source_identity;  // the path of the file followed; the journal directory
                                // (empty: the local journal)
  std::optional<source::SourcePosition> position;
  std::vector<SavedFamily> families;
  bool operator==(const SavedState&) const = default;
};

// 2: the position may be a journal cursor.
inline constexpr std::uint32_t kStateVersion = 2;

// The file's bytes: a magic text, the version, the state, then a CRC-32 of all before it.
std::string EncodeState(const SavedState& state);

// Reads bytes written by EncodeState. Fails, with the reason, on anything else: another
// magic text or version, a bad checksum, a truncated or overlong body.
Result<SavedState> DecodeState(std::string_view bytes);

}  // namespace vigilon::state

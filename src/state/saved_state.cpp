/*
 * Encodes a SavedState as a flat byte string and decodes it again. EncodeState and ReadBody walk
 * the same fields in the same order, since nothing in the bytes names a field: a change to one
 * needs the same change to the other and a new kStateVersion. DecodeState checks the magic text,
 * then the checksum, then the version, and only then reads the body, where the first false from
 * Reader ends the decoding.
 */
#include "state/saved_state.h"

#include <libdeflate.h>

#include <cstring>

#include <fmt/format.h>

namespace vigilon::state {

namespace {

constexpr std::string_view kMagic = "VIGSTATE";

// The byte before a position tells its kind.
constexpr std::uint8_t kNoPosition = 0;
constexpr std::uint8_t kFilePosition = 1;
constexpr std::uint8_t kJournalPosition = 2;

class Writer {
 public:
  void U8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void U32(std::uint32_t value) { Fixed(value); }
  void U64(std::uint64_t value) { Fixed(value); }
  // The length comes first as 32 bits, so even an empty text takes 4 bytes, which the minimum
  // sizes in ReadBody count on.
  void Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
  }
  void Raw(std::string_view raw) { bytes_.append(raw); }
  std::string& bytes() { return bytes_; }

 private:
  // Little-endian whatever the host, so that a file moves between machines.
  template <class T>
  void Fixed(T value) {
    // Lowest byte first: the 32-bit value 0x01020304 is appended as 04 03 02 01.
    for (std::size_t i = 0; i < sizeof value; ++i) U8(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::string bytes_;
};

// Every read checks what is left, so that no length in a damaged file reads past its end
// or makes a vector larger than the file could hold.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool U8(std::uint8_t& value) {
    if (rest_.empty()) return false;
    value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return true;
  }
  bool U32(std::uint32_t& value) { return Fixed(value); }
  bool U64(std::uint64_t& value) { return Fixed(value); }
  bool Text(std::string& text) {
    std::uint32_t size = 0;
    if (!U32(size) || size > rest_.size()) return false;
    text.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  // A count of items of at least min_item_size bytes each that the rest can hold.
  bool Count(std::uint32_t& count, std::size_t min_item_size) {
    return U32(count) && count <= rest_.size() / min_item_size;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  template <class T>
  bool Fixed(T& value) {
    if (rest_.size() < sizeof value) return false;
    value = 0;
    // Each byte goes through uint8_t first: where char is signed, 0xFF would otherwise widen to
    // all ones and spoil the higher bytes.
    for (std::size_t i = 0; i < sizeof value; ++i)
      value |= static_cast<T>(static_cast<std::uint8_t>(rest_[i])) << (8 * i);
    rest_.remove_prefix(sizeof value);
    return true;
  }
  std::string_view rest_;
};

std::uint32_t Checksum(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// kNoPosition succeeds and leaves position empty. After a false return position may be half
// filled; DecodeState then drops the whole state.
bool ReadPosition(Reader& in, std::optional<source::SourcePosition>& position) {
  std::uint8_t kind = 0;
  if (!in.U8(kind)) return false;
  switch (kind) {
    case kNoPosition:
      return true;
    case kFilePosition: {
      auto& file = position.emplace().emplace<source::FilePosition>();
      return in.U64(file.device) && in.U64(file.inode) && in.U64(file.offset) &&
             in.Text(file.fingerprint);
    }
    case kJournalPosition:
      return in.Text(position.emplace().emplace<source::JournalPosition>().cursor);
    default:
      return false;
  }
}

void WritePosition(Writer& out, const std::optional<source::SourcePosition>& position) {
  if (!position) {
    out.U8(kNoPosition);
  } else if (const auto* file = std::get_if<source::FilePosition>(&*position)) {
    out.U8(kFilePosition);
    out.U64(file->device);
    out.U64(file->inode);
    out.U64(file->offset);
    out.Text(file->fingerprint);
  } else {
    out.U8(kJournalPosition);
    out.Text(std::get<source::JournalPosition>(*position).cursor);
  }
}

bool ReadBody(Reader& in, SavedState& state) {
  if (!in.Text(state.source_kind) || !in.Text(state.source_identity) ||
      !ReadPosition(in, state.position)) {
    return false;
  }
  std::uint32_t families = 0;
  // The smallest family is three 32-bit numbers (name length, label count, child count), 12 bytes.
  // With 100 bytes left after the count, 8 families pass and 9 are refused before resize allocates
  // anything.
  if (!in.Count(families, 12)) return false;
  state.families.resize(families);
  for (SavedFamily& family : state.families) {
    std::uint32_t labels = 0, children = 0;
    if (!in.Text(family.name) || !in.Count(labels, 4)) return false;
    family.label_names.resize(labels);
    for (std::string& label : family.label_names)
      if (!in.Text(label)) return false;
    // A child takes 8 bytes for its count and at least 4 for the length of each label value: 16
    // with two labels, so 50 remaining bytes allow 3 children at most.
    if (!in.Count(children, 8 + 4 * static_cast<std::size_t>(labels))) return false;
    family.children.resize(children);
    for (SavedChild& child : family.children) {
      child.label_values.resize(labels);
      for (std::string& value : child.label_values)
        if (!in.Text(value)) return false;
      if (!in.U64(child.count)) return false;
    }
  }
  // Bytes left over after the last family make the body malformed, even under a matching checksum.
  return in.AtEnd();
}

}  // namespace

std::string EncodeState(const SavedState& state) {
  Writer out;
  out.Raw(kMagic);
  out.U32(kStateVersion);
  out.Text(state.source_kind);
  out.Text(state.source_identity);
  WritePosition(out, state.position);
  out.U32(static_cast<std::uint32_t>(state.families.size()));
  for (const SavedFamily& family : state.families) {
    out.Text(family.name);
    out.U32(static_cast<std::uint32_t>(family.label_names.size()));
    for (const std::string& label : family.label_names) out.Text(label);
    out.U32(static_cast<std::uint32_t>(family.children.size()));
    for (const SavedChild& child : family.children) {
      // The number of values is not written: ReadBody reads one per label name, so each child must
      // carry exactly as many values as its family has label names.
      for (const std::string& value : child.label_values) out.Text(value);
      out.U64(child.count);
    }
  }
  // The argument is computed before U32 appends to the same string, so the checksum covers all
  // that precedes it and not its own bytes.
  out.U32(Checksum(out.bytes()));
  return std::move(out.bytes());
}

Result<SavedState> DecodeState(std::string_view bytes) {
  constexpr std::size_t kHeader = kMagic.size() + 4;
  // Magic text (8), version (4) and checksum (4) make 16 bytes at least. Past this test the reads
  // of checksum and version below cannot run short, so their results need no check.
  if (bytes.size() < kHeader + 4 || bytes.substr(0, kMagic.size()) != kMagic)
    return Error("not a state file");
  const std::string_view covered = bytes.substr(0, bytes.size() - 4);
  Reader trailer(bytes.substr(bytes.size() - 4));
  std::uint32_t checksum = 0;
  trailer.U32(checksum);
  if (checksum != Checksum(covered)) return Error("checksum mismatch (damaged or truncated)");
  Reader in(covered.substr(kMagic.size()));
  std::uint32_t version = 0;
  in.U32(version);
  if (version != kStateVersion)
    return Error(fmt::format("version {}, expected {}", version, kStateVersion));
  SavedState state;
  if (!ReadBody(in, state)) return Error("malformed body");
  return state;
}

}  // namespace vigilon::state

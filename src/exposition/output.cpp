/*
 * Gathers encoded bytes in one reused buffer and passes them to the sink when a reservation does
 * not fit or when Finish is called; once the sink refuses a piece, later pieces are discarded.
 */
#include "exposition/output.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vigilon::exposition {
namespace {

// Big enough that handing a piece on costs little next to writing it.
constexpr std::size_t kPieceSize = 256 * 1024;

}  // namespace

Output::Output(Sink sink) : sink_(std::move(sink)) {}

Output Output::AppendingTo(std::string& text) {
  return Output([&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
}

void Output::Put(std::string_view text) {
  char* at = Reserve(text.size());
  std::memcpy(at, text.data(), text.size());
  Commit(at + text.size());
}

void Output::MakeRoom(std::size_t n) {
  // Pending bytes go out first, because replacing the buffer would lose them. Flushing alone often
  // frees enough room; otherwise the new buffer holds n bytes or kPieceSize, whichever is larger.
  Flush();
  if (static_cast<std::size_t>(end_ - at_) >= n) return;
  const std::size_t size = std::max(n, kPieceSize);
  buffer_ = std::make_unique_for_overwrite<char[]>(size);
  at_ = buffer_.get();
  end_ = at_ + size;
}

void Output::Flush() {
  if (!buffer_) return;
  const std::string_view piece(buffer_.get(), static_cast<std::size_t>(at_ - buffer_.get()));
  if (!failed_ && !piece.empty() && !sink_(piece)) failed_ = true;
  at_ = buffer_.get();
}

bool Output::Finish() {
  Flush();
  return !failed_;
}

}  // namespace vigilon::exposition

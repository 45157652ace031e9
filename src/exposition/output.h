// Encoded bytes on their way to the reply: gathered in a buffer and handed on in
// pieces, so that an encoder never holds a whole reply of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vigilon::exposition {

class Output {
 public:
  // Takes the next piece of the reply; false when the reply cannot take more, after
  // which the rest is dropped.
  using Sink = std::function<bool(std::string_view)>;

  explicit Output(Sink sink);
  // An output that appends every piece to text.
  static Output AppendingTo(std::string& text);

  // Where at least n more bytes can be written; Commit says where writing ended.
  char* Reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) MakeRoom(n);
    return at_;
  }
  void Commit(char* end) { at_ = end; }

  void Put(std::string_view text);

  // Hands on what is left; false when the sink refused any piece.
  bool Finish();

 private:
  void MakeRoom(std::size_t n);
  void Flush();

  Sink sink_;
  std::unique_ptr<char[]> buffer_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  bool failed_ = false;
};

}  // namespace vigilon::exposition

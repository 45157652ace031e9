// Room for large rendered replies, kept from one reply to the next. The allocator gives
// a block of tens of megabytes (a scrape of a few hundred thousand series) fresh pages
// every time, which the kernel must map and clear one by one: a third of such a scrape's
// time, and all of it again at the next scrape. One buffer is kept, the largest given
// back, so that a process holds at most one large reply's room beyond those in flight.
#pragma once

#include <cstddef>
#include <string>

namespace vigilon::http {

// Buffers with less room are not worth keeping: the allocator reuses their memory.
inline constexpr std::size_t kKeptReplyBufferMinimum = 1 << 20;

// An empty string with room for at least `bytes`: the kept buffer when there is one.
std::string TakeReplyBuffer(std::size_t bytes);
// Keeps the room of `buffer` (whatever it holds) for the next TakeReplyBuffer, when it
// is at least kKeptReplyBufferMinimum and more than the buffer kept already; the other
// of the two, when that large, is freed and the heap's free memory handed back to the
// kernel (at most once a second).
void GiveBackReplyBuffer(std::string&& buffer);

}  // namespace vigilon::http

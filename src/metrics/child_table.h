// The children of a counter family: one count per key (the packed label values),
// found through an open-addressing hash table.
//
// Writers (Add, Find) must be serialized by the caller. Readers need no lock at all:
// size() and at() see every child published before, children never move, and nothing
// they read but a child's count ever changes after it is published.
//
// Children are never removed one by one: their owner drops some by copying the others
// into a new table (see CounterFamily).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vigilon::metrics {

class ChildTable {
 public:
  // A child and its key, side by side in one block of memory.
  struct Child {
    std::atomic<std::uint64_t> count;
    std::int64_t last_increment;  // for the owner's writers only; 0 at creation
    std::size_t key_size;
    std::string_view key() const { return {reinterpret_cast<const char*>(this + 1), key_size}; }
  };

  ChildTable();
  ~ChildTable();
  ChildTable(const ChildTable&) = delete;
  ChildTable& operator=(const ChildTable&) = delete;

  // The hash of a key in this table, which Add and AddExisting can be given instead of
  // working it out again.
  std::uint64_t Hash(std::string_view key) const;
  // Fetches into the cache the memory that Add or AddExisting of the key with this hash
  // will read first: the first slot it probes; with `child`, the child there too, which
  // must already be in the cache then. Lets a batch of keys wait for memory all at once.
  void Prefetch(std::uint64_t hash, bool child) const;

  // Adds amount to the child with this key, and returns it; a new child starts with
  // that count before readers can see it.
  Child* Add(std::string_view key, std::uint64_t amount) { return Add(key, Hash(key), amount); }
  Child* Add(std::string_view key, std::uint64_t hash, std::uint64_t amount);
  // Adds amount to the child with this key when there is one, and returns it.
  Child* AddExisting(std::string_view key, std::uint64_t amount) {
    return AddExisting(key, Hash(key), amount);
  }
  Child* AddExisting(std::string_view key, std::uint64_t hash, std::uint64_t amount);
  const Child* Find(std::string_view key) const { return Lookup(key, Hash(key)); }

  // Children published so far; they are at(0) to at(size() - 1) in order of creation.
  std::size_t size() const { return size_.load(std::memory_order_acquire); }
  const Child& at(std::size_t i) const { return *ChildAt(i); }
  Child& at(std::size_t i) { return *ChildAt(i); }

 private:
  struct Slot {
    Child* child;  // null when the slot is free
    std::uint64_t hash;
  };
  // Zeroed memory. A big block (a big slot table) is mapped on its own and asks for
  // huge pages: probes land anywhere in it, and with small pages nearly every one
  // would also miss the TLB.
  class Block {
   public:
    explicit Block(std::size_t size);
    ~Block();
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

   private:
    std::byte* data_;
    std::size_t size_;
    bool mapped_;
  };
  class Slots {
   public:
    explicit Slots(std::size_t count) : block_(count * sizeof(Slot)) {}
    Slot& operator[](std::size_t i) const { return reinterpret_cast<Slot*>(block_.data())[i]; }
    std::size_t size() const { return block_.size() / sizeof(Slot); }

   private:
    Block block_;
  };
  // Children are listed in runs that never move: run r holds kFirstRun << r of them.
  static constexpr std::size_t kFirstRunBits = 8;
  static constexpr std::size_t kFirstRun = std::size_t{1} << kFirstRunBits;
  static constexpr std::size_t kRuns = 40;

  Child* Lookup(std::string_view key, std::uint64_t hash) const;
  Child* ChildAt(std::size_t i) const;
  Child* NewChild(std::string_view key, std::uint64_t amount);
  void Publish(Child* child);
  void Grow();
  void* Allocate(std::size_t size);

  std::array<std::uint64_t, 3> seeds_;  // random per table, so that keys cannot be
                                        // chosen to collide
  Slots slots_;
  std::size_t mask_ = 0;

  std::vector<Block> blocks_;
  std::byte* free_ = nullptr;
  std::size_t free_size_ = 0;

  std::array<std::atomic<Child**>, kRuns> runs_{};
  std::atomic<std::size_t> size_{0};
};

}  // namespace vigilon::metrics

/*
 * Maps byte-string keys to atomic counts. Slots hold a hash and a child pointer and are probed
 * linearly; children sit with their keys in carved-up blocks, and a separate list of runs keeps
 * creation order for readers. Add creates the child, fills its slot, publishes it through a
 * release store of size_, and only then may grow the slot table. Growing replaces slots alone, so
 * child pointers stay valid for the table's life.
 */
#include "metrics/child_table.h"

#include <sys/mman.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <utility>

namespace vigilon::metrics {
namespace {

constexpr std::size_t kInitialSlots = 64;
// Children and keys are carved out of blocks of this size; a key bigger than a
// quarter block gets a block of its own.
constexpr std::size_t kBlockSize = 64 * 1024;

// Copied rather than dereferenced, because key bytes may lie at any alignment.
std::uint64_t Load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The first n < 8 bytes, zero-padded.
std::uint64_t LoadPartial(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, n);
  return word;
}

__extension__ using Uint128 = unsigned __int128;

// Folded 128-bit product, the mixing step of wyhash.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// 13 becomes 16 and 16 stays 16. This keeps the next carved-out child aligned for its 64-bit
// members.
std::size_t RoundUp(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// From this size on, blocks are mapped on their own, in huge pages where the kernel
// grants them.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

ChildTable::Block::Block(std::size_t size) : size_(size), mapped_(size >= kHugePage) {
  void* memory = nullptr;
  if (mapped_) {
    // Huge pages cover only whole, aligned 2 MiB: map more, then trim to such a range.
    size_ = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = mmap(nullptr, size_ + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    // For 3 MiB, size_ is 4 MiB and 6 MiB are mapped. If the mapping starts 1 MiB past a boundary,
    // 1 MiB is cut off in front and 1 MiB behind; if it starts on one, the whole extra 2 MiB goes
    // from the tail.
    const std::uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > begin) munmap(raw, aligned - begin);
    if (const std::size_t tail = begin + kHugePage - aligned) {
      munmap(reinterpret_cast<void*>(aligned + size_), tail);
    }
    memory = reinterpret_cast<void*>(aligned);
    (void)madvise(memory, size_, MADV_HUGEPAGE);  // a hint only
  } else {
    memory = std::calloc(size, 1);
    if (!memory) throw std::bad_alloc();
  }
  data_ = static_cast<std::byte*>(memory);
}

ChildTable::Block::~Block() {
  if (!data_) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

ChildTable::Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_), mapped_(other.mapped_) {}

ChildTable::Block& ChildTable::Block::operator=(Block&& other) noexcept {
  // Takes over the present memory and releases it on return.
  Block old(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  size_ = other.size_;
  mapped_ = other.mapped_;
  return *this;
}

ChildTable::ChildTable() : slots_(kInitialSlots), mask_(kInitialSlots - 1) {
  std::random_device random;
  // Two 32-bit draws make one seed. The low bit keeps it nonzero: with seeds_[0] at zero, the
  // final Mix would give 0 for every key.
  for (auto& seed : seeds_) seed = (std::uint64_t{random()} << 32 | random()) | 1;
}

ChildTable::~ChildTable() {
  // Frees just the pointer lists; the children themselves live in blocks_.
  for (auto& run : runs_) delete[] run.load(std::memory_order_relaxed);
}

std::uint64_t ChildTable::Hash(std::string_view key) const {
  const char* p = key.data();
  std::size_t n = key.size();
  // Mixing in the length separates keys whose zero-padded tails load alike, such as "a" and "a"
  // followed by a zero byte.
  std::uint64_t h = seeds_[0] ^ Mix(n ^ seeds_[1], seeds_[2]);
  for (; n >= 16; p += 16, n -= 16) h = Mix(Load64(p) ^ seeds_[1], Load64(p + 8) ^ h);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = Load64(p);
    b = LoadPartial(p + 8, n - 8);
  } else {
    a = LoadPartial(p, n);
  }
  h = Mix(a ^ seeds_[1], b ^ h ^ seeds_[2]);
  return Mix(h, seeds_[0]);
}

ChildTable::Child* ChildTable::ChildAt(std::size_t i) const {
  const std::size_t j = i + kFirstRun;
  // Adding kFirstRun makes the top bit of j name the run. Child 300 gives j = 556, bit width 10,
  // run 1 and position 556 - 512 = 44. Readers must have seen a size() above i first, which is
  // what makes the relaxed load enough.
  const std::size_t run = static_cast<std::size_t>(std::bit_width(j)) - 1 - kFirstRunBits;
  return runs_[run].load(std::memory_order_relaxed)[j - (kFirstRun << run)];
}

void ChildTable::Prefetch(std::uint64_t hash, bool child) const {
  const Slot& slot = slots_[hash & mask_];
  if (!child) {
    __builtin_prefetch(&slot);
  } else if (slot.child && slot.hash == hash) {
    __builtin_prefetch(slot.child);
  }
}

ChildTable::Child* ChildTable::Lookup(std::string_view key, std::uint64_t hash) const {
  // The slot count is a power of two, so the mask wraps 63 to 0 in a table of 64. Free slots
  // always remain, which ends the search for an absent key.
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (!slot.child) return nullptr;
    // Comparing hashes first avoids touching the child's memory for most other keys.
    if (slot.hash == hash && slot.child->key() == key) return slot.child;
  }
}

ChildTable::Child* ChildTable::AddExisting(std::string_view key, std::uint64_t hash,
                                           std::uint64_t amount) {
  Child* child = Lookup(key, hash);
  if (child) child->count.fetch_add(amount, std::memory_order_relaxed);
  return child;
}

ChildTable::Child* ChildTable::Add(std::string_view key, std::uint64_t hash, std::uint64_t amount) {
  std::size_t i = hash & mask_;
  for (;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (!slot.child) break;
    if (slot.hash == hash && slot.child->key() == key) {
      slot.child->count.fetch_add(amount, std::memory_order_relaxed);
      return slot.child;
    }
  }
  Child* child = NewChild(key, amount);
  slots_[i] = {child, hash};
  Publish(child);
  // At most three quarters full, so that probes stay short.
  if (size_.load(std::memory_order_relaxed) * 4 > slots_.size() * 3) Grow();
  return child;
}

ChildTable::Child* ChildTable::NewChild(std::string_view key, std::uint64_t amount) {
  void* memory = Allocate(RoundUp(sizeof(Child) + key.size()));
  auto* child = new (memory) Child;
  child->count.store(amount, std::memory_order_relaxed);
  child->last_increment = 0;
  child->key_size = key.size();
  // The key follows the child directly, where key() reads it. Its length is stored, so it may
  // contain zero bytes.
  std::memcpy(reinterpret_cast<char*>(child + 1), key.data(), key.size());
  return child;
}

void ChildTable::Publish(Child* child) {
  const std::size_t i = size_.load(std::memory_order_relaxed);
  const std::size_t j = i + kFirstRun;
  const std::size_t run = static_cast<std::size_t>(std::bit_width(j)) - 1 - kFirstRunBits;
  Child** list = runs_[run].load(std::memory_order_relaxed);
  if (!list) {
    // Allocated at full capacity and never resized, so a reader's pointer into it stays good.
    list = new Child*[kFirstRun << run];
    runs_[run].store(list, std::memory_order_relaxed);
  }
  list[j - (kFirstRun << run)] = child;
  // Readers that see the new size see the child, its key and its run.
  size_.store(i + 1, std::memory_order_release);
}

void ChildTable::Grow() {
  // Doubling keeps a power of two, and rounding to huge pages does not disturb it: 131072 slots of
  // 16 bytes are exactly 2 MiB.
  Slots slots(slots_.size() * 2);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    const Slot& slot = slots_[k];
    if (!slot.child) continue;
    // The stored hash spares reading the keys, and since they are all different, the first free
    // slot will do.
    std::size_t i = slot.hash & mask;
    while (slots[i].child) i = (i + 1) & mask;
    slots[i] = slot;
  }
  slots_ = std::move(slots);
  mask_ = mask;
}

void* ChildTable::Allocate(std::size_t size) {
  if (size > kBlockSize / 4) {
    // Not worth ending the current block for.
    blocks_.emplace_back(size);
    return blocks_.back().data();
  }
  // What remains of the old block is left unused. Growing blocks_ moves the Block objects, not the
  // memory they hold, so earlier children stay put.
  if (size > free_size_) {
    blocks_.emplace_back(kBlockSize);
    free_ = blocks_.back().data();
    free_size_ = blocks_.back().size();
  }
  void* memory = free_;
  free_ += size;
  free_size_ -= size;
  return memory;
}

}  // namespace vigilon::metrics

/*
 * Stores JSON values whose long strings, arrays and objects live in blocks taken either from the
 * heap or from slabs that a BlockArena carves out while a document is read, with a flag in each
 * value telling which. A slab counts its live blocks and deletes itself when the last is returned,
 * so values built during one reading can outlive the arena and be freed in any order. Objects keep
 * members in order and add a linear-probing hash index once they pass kIndexFrom members. Copying,
 * freeing, comparing and merging walk nested values with explicit stacks, so deep nesting costs
 * heap memory, not native stack.
 */
#include "json/value.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/text_hash.h"

namespace kovi::json {

namespace detail {

// A slab: the count of its live blocks (biased while a reading still hands
// out blocks from it), then the blocks, each preceded by the slab's address.
struct Slab {
  // Starts at kHandingOut when the slab opens; each freed block subtracts one, and close removes
  // the bias minus the blocks handed out, leaving the count of blocks still live.
  std::atomic<std::size_t> live;
};

namespace {

// A new arena's first slab size is clamped to this range; each later slab doubles the previous
// size, up to kSlabMax.
constexpr std::size_t kSlabMin = 512;
constexpr std::size_t kSlabMax = 64 * 1024;
// Blocks larger than this come from the heap.
constexpr std::size_t kSlabLargest = kSlabMax / 4;
// While a reading hands out blocks, the count carries this bias so that
// blocks freed meanwhile cannot bring it to zero.
constexpr std::size_t kHandingOut = std::size_t{1} << 62;

// Reads the slab address that allocate writes into the pointer-sized word just before every slab
// block; only meaningful for blocks that came from a slab.
inline Slab* slab_of(void* block) noexcept {
  Slab* s;
  std::memcpy(&s, static_cast<char*>(block) - sizeof(Slab*), sizeof s);
  return s;
}

// fetch_sub returns the count before subtracting, so equality with blocks means this call brought
// it to zero; whichever drop comes last, from a freed value or from close, deletes the slab's
// memory.
inline void slab_drop(Slab* s, std::size_t blocks) noexcept {
  if (s->live.fetch_sub(blocks, std::memory_order_acq_rel) == blocks) ::operator delete(s);
}

// A block of n bytes from `arena` when it has one (in_slab tells), from the
// heap otherwise.
inline void* allocate_block(std::size_t n, BlockArena* arena, bool& in_slab) {
  // A null arena, or an arena that declines the size, sends the block to the heap; in_slab is set
  // on both paths so the caller can keep it in the value's flag and pass it back to free_block.
  if (arena != nullptr) {
    if (void* p = arena->allocate(n)) {
      in_slab = true;
      return p;
    }
  }
  in_slab = false;
  return ::operator new(n);
}

// in_slab must be what allocate_block reported for this block: a slab block is only counted down,
// a heap block is deleted.
inline void free_block(void* block, bool in_slab) noexcept {
  if (in_slab)
    slab_drop(slab_of(block), 1);
  else
    ::operator delete(block);
}

}  // namespace

// Example: a 100-byte text wants 300 and gets 512; a 10000-byte text gets 30000; a 40000-byte text
// is capped at 65536. No slab is opened until the first allocate.
BlockArena::BlockArena(std::size_t text_size) noexcept {
  // Values take about three times the bytes of their text.
  std::size_t want = text_size * 3;
  next_size_ = want < kSlabMin ? kSlabMin : want > kSlabMax ? kSlabMax : want;
}

// Closing hands the slab's count over to its live blocks, so blocks already given out stay valid
// after the arena is gone.
BlockArena::~BlockArena() { close(); }

// Returns nullptr when the block should come from the heap instead; otherwise a block from the
// current slab, opening a new slab when it does not fit.
void* BlockArena::allocate(std::size_t n) {
  // Rounds n up to a multiple of 8 and adds room for the slab pointer: n = 13 needs 16 + 8 = 24
  // bytes. With an 8-byte slab header and 8-byte pointers, every block stays 8-aligned.
  std::size_t need = ((n + 7) & ~std::size_t{7}) + sizeof(Slab*);
  // After close both pointers are null, so the room is zero and the next call opens a slab.
  if (static_cast<std::size_t>(end_ - next_) < need) {
    // Anything above kSlabLargest (16384 bytes, header included) always goes to the heap.
    if (need > kSlabLargest) return nullptr;
    // A block that does not fit while the slab still has room for many
    // smaller ones goes to the heap rather than waste that room.
    if (need > 2048 && static_cast<std::size_t>(end_ - next_) > 2048) return nullptr;
    // The rest of the old slab is abandoned; open closes it and starts a fresh one.
    open(need);
  }
  char* p = next_;
  next_ += need;
  // handed_ counts blocks given out from the current slab; close needs it to turn the bias into
  // the live count.
  ++handed_;
  std::memcpy(p, &slab_, sizeof(Slab*));
  return p + sizeof(Slab*);
}

// Allocates before closing the old slab, so if operator new throws, the arena keeps its current
// slab unchanged.
void BlockArena::open(std::size_t need) {
  std::size_t size = next_size_;
  // A block larger than the planned size still gets a slab sized to fit it: need 3000 with
  // next_size_ 512 gives 3000 + sizeof(Slab) bytes.
  if (size < need + sizeof(Slab)) size = need + sizeof(Slab);
  void* mem = ::operator new(size);
  close();
  // The count starts biased, so blocks freed while the slab is still handing out cannot bring it
  // to zero and delete it.
  slab_ = new (mem) Slab{kHandingOut};
  next_ = static_cast<char*>(mem) + sizeof(Slab);
  end_ = static_cast<char*>(mem) + size;
  handed_ = 0;
  // Sizes grow 512, 1024, 2048 and so on until held at kSlabMax, so a long reading uses fewer,
  // larger slabs.
  next_size_ = next_size_ * 2 > kSlabMax ? kSlabMax : next_size_ * 2;
}

// Example: 5 blocks handed out and 2 already freed leave the count at 2^62 - 2; subtracting 2^62 -
// 5 leaves 3, and the slab dies when those 3 are freed. If all were freed, the count reaches zero
// here and the slab is deleted at once.
void BlockArena::close() noexcept {
  if (slab_ == nullptr) return;
  // From here on the count is the number of live blocks.
  slab_drop(slab_, kHandingOut - handed_);
  // Clearing slab_ makes any further close do nothing.
  slab_ = nullptr;
  next_ = end_ = nullptr;
}

// Long strings: the length followed by the bytes (not terminated).
struct StringRep {
  // Only strings longer than kInline use this; the bytes follow the header directly in the same
  // block.
  std::size_t len;
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }

  // Copies s into a new block; the caller stores in_slab in the value's tag so the block is later
  // freed the right way.
  static StringRep* make(std::string_view s, BlockArena* arena, bool& in_slab) {
    auto* rep = static_cast<StringRep*>(allocate_block(sizeof(StringRep) + s.size(), arena, in_slab));
    rep->len = s.size();
    std::memcpy(rep->data(), s.data(), s.size());
    return rep;
  }
};

// Arrays: a count, a capacity and the elements, in one block.
struct ArrayRep {
  // Elements are constructed in place from items()[0] up to size; the slots from size to cap are
  // raw storage.
  std::uint32_t size;
  std::uint32_t cap;
  Value* items() noexcept { return reinterpret_cast<Value*>(this + 1); }

  static ArrayRep* make(std::size_t cap, BlockArena* arena, bool& in_slab) {
    // cap must fit the 32-bit count; beyond that length_error is thrown before anything is
    // allocated.
    if (cap > 0xFFFFFFFFu) throw std::length_error("array too large");
    auto* rep = static_cast<ArrayRep*>(allocate_block(sizeof(ArrayRep) + cap * sizeof(Value), arena, in_slab));
    rep->size = 0;
    rep->cap = static_cast<std::uint32_t>(cap);
    return rep;
  }
};
// These keep items() and members() aligned for their element type and tie the header layouts to
// kArrayHead, kObjectHead and kStringHead.
static_assert(sizeof(ArrayRep) % alignof(Value) == 0);
static_assert(sizeof(ArrayRep) == kArrayHead && offsetof(ArrayRep, size) == 0);

// Objects: members in insertion order plus, once there are more than
// kIndexFrom members, an open-addressing index. A slot holds the member's
// position + 1 in its low half and the key's hash in its high half; 0 marks
// an empty slot.
struct ObjectRep {
  // Members occupy positions 0 to size-1 in insertion order, except that erase fills a gap with
  // the last member.
  std::uint32_t size;
  std::uint32_t cap;
  // An array of index_cap slots, either a slab block (kIndexInSlab set) or a new[] array.
  std::uint64_t* index;
  std::uint32_t index_cap;  // a power of two, or 0 without index
  std::uint32_t flags;      // kIndexInSlab
  Member* members() noexcept { return reinterpret_cast<Member*>(this + 1); }

  // An object with more than 8 members gets an index; with 8 or fewer, lookups scan the members.
  static constexpr std::uint32_t kIndexFrom = 8;
  static constexpr std::uint32_t kIndexInSlab = 1;

  static ObjectRep* make(std::size_t cap, BlockArena* arena, bool& in_slab) {
    // Beyond 0x3FFFFFFF members length_error is thrown before allocating.
    if (cap > 0x3FFFFFFFu) throw std::length_error("object too large");
    auto* rep = static_cast<ObjectRep*>(allocate_block(sizeof(ObjectRep) + cap * sizeof(Member), arena, in_slab));
    rep->size = 0;
    rep->cap = static_cast<std::uint32_t>(cap);
    rep->index = nullptr;
    rep->index_cap = 0;
    rep->flags = 0;
    return rep;
  }

  // Drops the index (keeping index_cap for the caller to reset).
  void free_index() noexcept {
    // A slab index is counted back to its slab and a heap index is delete[]'d; kIndexInSlab is
    // then cleared because index_build replaces it with a new[] array.
    if (index == nullptr) return;
    if (flags & kIndexInSlab)
      slab_drop(slab_of(index), 1);
    else
      delete[] index;
    index = nullptr;
    flags &= ~kIndexInSlab;
  }
};
static_assert(sizeof(ObjectRep) % alignof(Member) == 0);
static_assert(sizeof(ObjectRep) == kObjectHead && offsetof(ObjectRep, size) == 0);
static_assert(sizeof(StringRep) == kStringHead && offsetof(StringRep, len) == 0);

}  // namespace detail

using detail::ArrayRep;
using detail::BlockArena;
using detail::ObjectRep;
using detail::Slab;
using detail::StringRep;
using detail::free_block;

namespace {

// Member names come from requests, device data and rule packs: the index
// hashes them with the process's keyed hash, so that no set of names can be
// crafted to share one probe chain.
inline std::uint64_t hash_key(std::string_view k) noexcept { return text_hash(k); }

// Sizes are compared first, so mismatched lengths never reach memcmp; two empty keys match without
// touching their data pointers.
inline bool key_is(const Member& m, std::string_view k) noexcept {
  std::string_view mk = m.key();
  return mk.size() == k.size() && (k.empty() || std::memcmp(mk.data(), k.data(), k.size()) == 0);
}

// Linear probing from the slot chosen by the hash's low bits; callers keep index_cap at least 2 *
// size + 2, so an empty slot is always found. Storing position + 1 keeps the low half non-zero
// even for member 0.
void index_insert(ObjectRep* rep, std::uint64_t h, std::uint32_t pos) noexcept {
  std::uint32_t mask = rep->index_cap - 1;
  std::uint32_t i = static_cast<std::uint32_t>(h) & mask;
  while (rep->index[i] != 0) i = (i + 1) & mask;
  rep->index[i] = (h & 0xFFFFFFFF00000000ull) | (static_cast<std::uint64_t>(pos) + 1);
}

// Example: 9 members need at least 20 slots, so want becomes 32; 15 members need 32 and fit; 16
// need 34 and get 64.
void index_build(ObjectRep* rep) {
  std::uint32_t want = 16;
  while (want < rep->size * 2u + 2u) want *= 2;
  // A table of the right size is reused and wiped; otherwise the old one is dropped and a heap
  // table allocated.
  if (rep->index_cap != want) {
    rep->free_index();
    rep->index = new std::uint64_t[want];
    rep->index_cap = want;
  }
  std::memset(rep->index, 0, sizeof(std::uint64_t) * want);
  Member* ms = rep->members();
  for (std::uint32_t i = 0; i < rep->size; ++i) index_insert(rep, hash_key(ms[i].key()), i);
}

// Position of the member or npos.
std::size_t object_find(const ObjectRep* rep, std::string_view k) noexcept {
  // An empty object may have no block at all.
  if (rep == nullptr) return Value::npos;
  Member* ms = const_cast<ObjectRep*>(rep)->members();
  // Without an index, members are scanned in order, so the first matching member wins.
  if (rep->index == nullptr) {
    for (std::uint32_t i = 0; i < rep->size; ++i)
      if (key_is(ms[i], k)) return i;
    return Value::npos;
  }
  std::uint64_t h = hash_key(k);
  // The high 32 bits kept in each slot filter out most other keys before their text is compared.
  std::uint64_t hi = h & 0xFFFFFFFF00000000ull;
  std::uint32_t mask = rep->index_cap - 1;
  // Stops at the first empty slot, which exists because the table is never more than about half
  // full.
  for (std::uint32_t i = static_cast<std::uint32_t>(h) & mask;; i = (i + 1) & mask) {
    std::uint64_t slot = rep->index[i];
    if (slot == 0) return Value::npos;
    if ((slot & 0xFFFFFFFF00000000ull) == hi) {
      std::uint32_t pos = static_cast<std::uint32_t>(slot) - 1;
      if (key_is(ms[pos], k)) return pos;
    }
  }
}

// Removes the slot at i from the index by shifting the following cluster
// back, so lookups never need tombstones.
void index_remove_slot(ObjectRep* rep, std::uint32_t i) noexcept {
  // i is the hole; each later entry in the cluster is checked, and one that may legally sit at the
  // hole is moved there, making its old slot the new hole.
  std::uint32_t mask = rep->index_cap - 1;
  std::uint32_t j = i;
  for (;;) {
    j = (j + 1) & mask;
    std::uint64_t slot = rep->index[j];
    if (slot == 0) break;
    // The home slot is recomputed from the member's key, since a slot keeps only the high half of
    // the hash.
    std::uint32_t home = static_cast<std::uint32_t>(hash_key(rep->members()[static_cast<std::uint32_t>(slot) - 1].key())) & mask;
    // The entry at j may move to i when its home does not lie in (i, j].
    bool between = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
    // Example with 16 slots: hole i = 14, entry at j = 1 after wrapping. Home 15 or 0 lies in (14,
    // 1], so the entry stays; home 5 does not, so it moves to 14 and slot 1 becomes the hole.
    if (!between) {
      rep->index[i] = slot;
      i = j;
    }
  }
  // The last hole becomes empty, closing the cluster there.
  rep->index[i] = 0;
}

// Finds the slot holding position pos by probing from k's home; it stops only at a slot holding
// pos + 1 and passes over empty ones, so the caller must pass a key and position that are in the
// index.
std::uint32_t index_slot_of(const ObjectRep* rep, std::string_view k, std::uint32_t pos) noexcept {
  std::uint32_t mask = rep->index_cap - 1;
  for (std::uint32_t i = static_cast<std::uint32_t>(hash_key(k)) & mask;; i = (i + 1) & mask)
    if (static_cast<std::uint32_t>(rep->index[i]) == pos + 1) return i;
}

// Returned by reference from get and null_value, so it lives for the whole program.
const Value kNull;

}  // namespace

const Value& null_value() noexcept { return kNull; }

// ---- construction -----------------------------------------------------------

void Value::make_long_string(std::string_view s) {
  // Always a heap block with no slab flag, unlike string_from given an arena.
  bool in_slab;
  set_payload<void*>(StringRep::make(s, nullptr, in_slab));
  tag_ = tag_of(Type::String);
}

// Stores the text as a string block whatever its length, with kRawFlag set; the copy constructor
// keeps that flag.
Value Value::raw_json(std::string_view text, BlockArena* arena) {
  Value v;
  bool in_slab;
  v.set_payload<void*>(StringRep::make(text, arena, in_slab));
  v.tag_ = static_cast<std::uint8_t>(tag_of(Type::String) | kRawFlag | (in_slab ? kSlabFlag : 0));
  return v;
}

Value Value::string_from(std::string_view s, BlockArena* arena) {
  // Strings of up to kInline bytes stay inside the value and need no block.
  if (s.size() <= kInline) return Value(s);
  Value v;
  bool in_slab;
  v.set_payload<void*>(StringRep::make(s, arena, in_slab));
  v.tag_ = static_cast<std::uint8_t>(tag_of(Type::String) | (in_slab ? kSlabFlag : 0));
  return v;
}

// Maps a string to one of 64 bits. Equal strings always get the same bit, so a clear bit proves a
// key is new; a set bit may be a collision and needs a full comparison.
std::uint64_t Value::string_bit(const Value& s) noexcept {
  std::uint64_t h;
  if (s.is_inline_string()) {
    // The sixteen bytes: the zero-padded bytes and the tag with the length.
    std::uint64_t lo, hi;
    std::memcpy(&lo, &s, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&s) + 8, 8);
    h = lo ^ (hi * 0x9E3779B97F4A7C15ull);
  } else {
    StringRep* rep = s.str();
    std::uint64_t head;
    std::memcpy(&head, rep->data(), 8);  // long strings have more than 8 bytes
    h = head ^ (rep->len * 0x9E3779B97F4A7C15ull);
  }
  // The multiply mixes h, and the top 6 bits of the product pick a bit number from 0 to 63.
  return std::uint64_t{1} << ((h * 0xBF58476D1CE4E5B9ull) >> 58);
}

bool Value::same_string(const Value& a, const Value& b) noexcept {
  // A short string lives in the value's own bytes with zero padding and its
  // length in the tag, so two short strings are equal exactly when their
  // sixteen bytes are; a short and a long string are never equal.
  if (std::memcmp(&a, &b, sizeof(Value)) == 0) return true;
  if (a.is_inline_string() || b.is_inline_string()) return false;
  // Two long strings compare by length, then by bytes.
  StringRep* x = a.str();
  StringRep* y = b.str();
  return x->len == y->len && std::memcmp(x->data(), y->data(), x->len) == 0;
}

// reserve 0 leaves a null payload: an array with no block, which the other methods treat as empty.
void Value::make_array(std::size_t reserve) {
  bool in_slab;
  set_payload<void*>(reserve ? ArrayRep::make(reserve, nullptr, in_slab) : nullptr);
  tag_ = tag_of(Type::Array);
}

void Value::make_object(std::size_t reserve) {
  bool in_slab;
  set_payload<void*>(reserve ? ObjectRep::make(reserve, nullptr, in_slab) : nullptr);
  tag_ = tag_of(Type::Object);
}

// Like the heap form, but takes the block from arena when it can, recording kSlabFlag so release
// returns it to its slab.
Value Value::array(std::size_t reserve, BlockArena* arena) {
  Value v;
  v.tag_ = tag_of(Type::Array);
  if (reserve == 0) return v;
  bool in_slab;
  v.set_payload<void*>(ArrayRep::make(reserve, arena, in_slab));
  if (in_slab) v.tag_ |= kSlabFlag;
  return v;
}

Value Value::array(std::size_t reserve) {
  Value v;
  v.make_array(reserve);
  return v;
}

Value Value::object(std::size_t reserve) {
  Value v;
  v.make_object(reserve);
  return v;
}

Value Value::array_from(std::span<Value> items) { return array_from(items, nullptr); }
Value Value::object_from(std::span<Member> members) { return object_from(members, nullptr); }

// Moves each item into the new block; the span's values are left moved-from.
Value Value::array_from(std::span<Value> items, BlockArena* arena) {
  Value v;
  v.tag_ = tag_of(Type::Array);
  if (!items.empty()) {
    bool in_slab;
    ArrayRep* rep = ArrayRep::make(items.size(), arena, in_slab);
    v.set_payload<void*>(rep);
    if (in_slab) v.tag_ |= kSlabFlag;
    Value* out = rep->items();
    for (std::size_t i = 0; i < items.size(); ++i) new (&out[i]) Value(std::move(items[i]));
    rep->size = static_cast<std::uint32_t>(items.size());
  }
  return v;
}

// A later duplicate key overwrites the earlier value at its first position: {"a":1,"b":2,"a":3}
// gives two members, a = 3 then b = 2.
Value Value::object_from(std::span<Member> members, BlockArena* arena) {
  Value v;
  v.tag_ = tag_of(Type::Object);
  if (members.empty()) return v;
  bool in_slab;
  ObjectRep* rep = ObjectRep::make(members.size(), arena, in_slab);
  v.set_payload<void*>(rep);
  if (in_slab) v.tag_ |= kSlabFlag;
  Member* out = rep->members();
  bool indexed = members.size() > ObjectRep::kIndexFrom;
  if (indexed) {
    std::uint32_t want = 16;
    while (want < members.size() * 2u + 2u) want *= 2;
    // The index itself comes from the arena when possible, marked kIndexInSlab so free_index and
    // release return it to the slab.
    void* mem = arena != nullptr ? arena->allocate(sizeof(std::uint64_t) * want) : nullptr;
    if (mem != nullptr) {
      std::memset(mem, 0, sizeof(std::uint64_t) * want);
      rep->index = static_cast<std::uint64_t*>(mem);
      rep->flags |= ObjectRep::kIndexInSlab;
    } else {
      // The () zero-fills, matching the memset on the slab path; zero means an empty slot.
      rep->index = new std::uint64_t[want]();
    }
    rep->index_cap = want;
  }
  if (!indexed) {
    // A handful of members: a key whose bit is not yet taken is new;
    // otherwise the earlier keys are compared directly.
    std::uint64_t taken = 0;
    // n counts distinct members; it ends below cap when duplicates were merged.
    std::uint32_t n = 0;
    for (Member& m : members) {
      // Example: keys a, b, a. a sets its bit, b sets another (or the same by chance, then is
      // compared and found different), and the second a finds its bit taken, is compared and
      // replaces a's value.
      std::uint64_t bit = string_bit(m.key_);
      if (taken & bit) {
        std::uint32_t at = 0;
        while (at < n && !same_string(out[at].key_, m.key_)) ++at;
        if (at < n) {
          out[at].value = std::move(m.value);
          continue;
        }
      }
      taken |= bit;
      new (&out[n]) Member{std::move(m.key_), std::move(m.value)};
      ++n;
    }
    rep->size = n;
    return v;
  }
  // The probe inserts as it searches: when it reaches an empty slot without a match, that slot i
  // is where the new member's entry goes.
  std::uint32_t mask = rep->index_cap - 1;
  for (Member& m : members) {
    std::uint64_t h = hash_key(m.key());
    std::uint64_t hi = h & 0xFFFFFFFF00000000ull;
    std::uint32_t i = static_cast<std::uint32_t>(h) & mask;
    bool found = false;
    for (;; i = (i + 1) & mask) {
      std::uint64_t slot = rep->index[i];
      if (slot == 0) break;
      if ((slot & 0xFFFFFFFF00000000ull) == hi) {
        std::uint32_t at = static_cast<std::uint32_t>(slot) - 1;
        if (same_string(out[at].key_, m.key_)) {
          out[at].value = std::move(m.value);
          found = true;
          break;
        }
      }
    }
    if (found) continue;
    std::uint32_t pos = rep->size;
    new (&out[pos]) Member{std::move(m.key_), std::move(m.value)};
    ++rep->size;
    rep->index[i] = hi | (static_cast<std::uint64_t>(pos) + 1);
  }
  return v;
}

// ---- copying ----------------------------------------------------------------

namespace {

// Initialises raw storage `dst` as a copy of `src` when src is a scalar or
// a string, or as an empty container sized for src's contents.
void copy_shell(Value* dst, const Value& src) {
  // Containers get empty heap blocks of exactly src.size() capacity for deep_copy to fill; strings
  // go through the copy constructor, so long ones get their own heap block.
  if (src.is_array()) {
    new (dst) Value(Value::array(src.size()));
  } else if (src.is_object()) {
    new (dst) Value(Value::object(src.size()));
  } else {
    new (dst) Value(src);
  }
}

}  // namespace

// Copies depth first with an explicit stack; each frame holds a source container, its copy and the
// next element to copy. dst is constructed over without being released first.
void Value::deep_copy(Value& dst, const Value& src) {
  struct Frame {
    const Value* src;
    Value* dst;
    std::uint32_t next;
  };
  std::vector<Frame> stack;
  copy_shell(&dst, src);
  // Scalars, strings and empty containers are already finished by copy_shell.
  if (src.size() == 0) return;
  stack.push_back({&src, &dst, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Value* s = f.src;
    Value* d = f.dst;
    // All elements done: an indexed object gets a verbatim copy of the source index, still valid
    // because members were copied to the same positions.
    if (f.next == s->size()) {
      if (s->is_object() && s->obj()->index != nullptr) {
        ObjectRep* so = s->obj();
        ObjectRep* dobj = d->obj();
        dobj->index = new std::uint64_t[so->index_cap];
        dobj->index_cap = so->index_cap;
        std::memcpy(dobj->index, so->index, sizeof(std::uint64_t) * so->index_cap);
      }
      stack.pop_back();
      continue;
    }
    std::uint32_t i = f.next++;
    const Value* child;
    Value* out;
    if (s->is_array()) {
      child = &s->arr()->items()[i];
      out = &d->arr()->items()[i];
      copy_shell(out, *child);
      // size is raised after each element, so a throw leaves only built elements counted and the
      // caller's release frees exactly those.
      d->arr()->size = i + 1;
    } else {
      const Member& m = s->obj()->members()[i];
      Member* om = &d->obj()->members()[i];
      new (&om->key_) Value(m.key_);
      child = &m.value;
      out = &om->value;
      // If the value's copy throws, the key already built is destroyed here because size does not
      // count this member yet.
      try {
        copy_shell(out, *child);
      } catch (...) {
        om->key_.~Value();
        throw;
      }
      d->obj()->size = i + 1;
    }
    // push_back may move the frames, which is why f is taken afresh from stack.back() on each
    // pass.
    if (child->is_container() && child->size() > 0) stack.push_back({child, out, 0});
  }
}

// Long strings and non-empty containers get new heap blocks, so the copy never shares a block or
// slab with other.
Value::Value(const Value& other) {
  if (other.type() == Type::String && !other.is_inline_string()) {
    std::memset(bytes_, 0, sizeof bytes_);
    bool in_slab;
    set_payload<void*>(StringRep::make(other.as_string(), nullptr, in_slab));
    tag_ = static_cast<std::uint8_t>(tag_of(Type::String) | (other.tag_ & kRawFlag));
  } else if (other.is_container() && other.ptr() != nullptr) {
    // Zeroing first leaves a null value, so release after a partial copy frees only what deep_copy
    // built.
    std::memset(bytes_, 0, sizeof bytes_);
    tag_ = 0;
    try {
      deep_copy(*this, other);
    } catch (...) {
      release();
      throw;
    }
  } else {
    // Scalars, inline strings and containers without a block own nothing, so their bytes are the
    // whole value.
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
  }
}

// Copy then swap: if copying throws, this value is unchanged; the old contents are freed when tmp
// is destroyed.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value tmp(other);
    swap(tmp);
  }
  return *this;
}

// ---- destruction -------------------------------------------------------------

namespace {

// Frees blocks, counting those that go back to one slab so that freeing a
// document costs one count update per slab rather than one per block.
class BlockDropper {
 public:
  // Consecutive blocks from one slab are counted and passed to slab_drop in one step when a block
  // from another slab arrives or the dropper is destroyed.
  BlockDropper() = default;
  BlockDropper(const BlockDropper&) = delete;
  BlockDropper& operator=(const BlockDropper&) = delete;
  ~BlockDropper() { flush(); }
  void drop(void* block, bool in_slab) noexcept {
    if (!in_slab) {
      ::operator delete(block);
      return;
    }
    Slab* s = detail::slab_of(block);
    if (s != slab_) {
      flush();
      slab_ = s;
    }
    ++count_;
  }
  // An index from a slab joins the batch; a heap index is delete[]'d at once.
  void drop_index(ObjectRep* rep) noexcept {
    if (rep->index == nullptr) return;
    if (rep->flags & ObjectRep::kIndexInSlab)
      drop(rep->index, true);
    else
      delete[] rep->index;
  }

 private:
  void flush() noexcept {
    if (slab_ != nullptr) detail::slab_drop(slab_, count_);
    slab_ = nullptr;
    count_ = 0;
  }
  Slab* slab_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace

// Frees the value's blocks and everything nested in them; strings are freed as the walk passes
// them, a container's own block only after all its elements.
void Value::release() noexcept {
  if (type() == Type::String) {
    free_block(str(), in_slab());
    return;
  }
  // Scalars, inline strings and containers without a block own nothing.
  if (!is_container() || ptr() == nullptr) return;
  // Containers are freed depth first from an explicit stack of blocks still
  // being emptied, so a value nested to any depth is released in constant
  // native stack. The first levels live here; deeper ones spill to the heap.
  struct Frame {
    void* rep;
    std::uint32_t next;
    bool object;
    bool in_slab;
  };
  // Up to 32 nested levels need no heap allocation; deeper frames go to spill.
  constexpr std::size_t kLocal = 32;
  Frame local[kLocal];
  std::vector<Frame> spill;
  std::size_t depth = 0;
  BlockDropper dropper;
  auto push = [&](const Value& v) {
    Frame f{v.ptr(), 0, v.is_object(), v.in_slab()};
    if (depth < kLocal)
      local[depth] = f;
    else
      spill.push_back(f);
    ++depth;
  };
  // Frees what a scalar or string holds; true for a container to descend into.
  auto settle = [&dropper](Value& v) {
    // Tags below the string tag carry no block, nor do inline strings.
    if (v.tag_ < tag_of(Type::String) || v.is_inline_string()) return false;
    if (v.type() == Type::String) {
      dropper.drop(v.ptr(), v.in_slab());
      return false;
    }
    return v.ptr() != nullptr;
  };
  // The root is pushed like any child; its frame takes over this value's block.
  push(*this);
  while (depth > 0) {
    // Frames for depths 1 to 32 are in local and deeper ones in spill, so once depth passes kLocal
    // the top is spill.back().
    Frame& f = depth <= kLocal ? local[depth - 1] : spill.back();
    Value* child = nullptr;
    if (!f.object) {
      ArrayRep* rep = static_cast<ArrayRep*>(f.rep);
      Value* it = rep->items();
      while (f.next < rep->size) {
        Value& c = it[f.next++];
        if (settle(c)) {
          child = &c;
          break;
        }
      }
      // Every element settled: the array block itself is dropped.
      if (child == nullptr) dropper.drop(rep, f.in_slab);
    } else {
      ObjectRep* rep = static_cast<ObjectRep*>(f.rep);
      Member* ms = rep->members();
      while (f.next < rep->size) {
        Member& m = ms[f.next++];
        // Keys are always strings, so settling them only frees long keys.
        settle(m.key_);
        if (settle(m.value)) {
          child = &m.value;
          break;
        }
      }
      if (child == nullptr) {
        dropper.drop_index(rep);
        dropper.drop(rep, f.in_slab);
      }
    }
    if (child != nullptr) {
      // The child's block is taken over by the stack; its slot is dead.
      push(*child);
    } else {
      // Example: at depth 33 the top frame is spill[0]; after the decrement depth is 32, which is
      // at least kLocal, so spill is popped. At depth 32 the top is local[31] and spill is
      // untouched.
      --depth;
      if (depth >= kLocal) spill.pop_back();
    }
  }
  // The value ends as null, its blocks and everything under them gone.
  tag_ = 0;
}

// ---- scalars -------------------------------------------------------------------

double Value::as_double() const noexcept {
  // Non-numeric values give 0.0; a Uint or Int above 2^53 in magnitude may round.
  switch (type()) {
    case Type::Uint: return static_cast<double>(as_uint());
    case Type::Int: return static_cast<double>(as_int());
    case Type::Float: return as_float();
    default: return 0.0;
  }
}

// ---- arrays ----------------------------------------------------------------------

void Value::reserve(std::size_t n) {
  // A null value becomes an empty array first; non-container types are left as they are.
  if (is_null()) make_array(0);
  if (is_array()) {
    ArrayRep* old = arr();
    std::size_t have = old ? old->cap : 0;
    if (n <= have) return;
    bool in_slab;
    // The grown block always comes from the heap, even if the old one was in a slab; tag_ is then
    // rewritten without kSlabFlag to match.
    ArrayRep* rep = ArrayRep::make(n, nullptr, in_slab);
    if (old) {
      for (std::uint32_t i = 0; i < old->size; ++i) new (&rep->items()[i]) Value(std::move(old->items()[i]));
      rep->size = old->size;
      // The old block goes back according to this value's flag, which still describes the old
      // block at this point.
      free_block(old, this->in_slab());
    }
    set_payload<void*>(rep);
    tag_ = tag_of(Type::Array);
  } else if (is_object()) {
    ObjectRep* old = obj();
    std::size_t have = old ? old->cap : 0;
    if (n <= have) return;
    bool in_slab;
    ObjectRep* rep = ObjectRep::make(n, nullptr, in_slab);
    if (old) {
      for (std::uint32_t i = 0; i < old->size; ++i)
        new (&rep->members()[i]) Member{std::move(old->members()[i].key_), std::move(old->members()[i].value)};
      rep->size = old->size;
      // The index refers to positions, which the move leaves unchanged, so it is carried over as
      // it is, its slab flag included.
      rep->index = old->index;
      rep->index_cap = old->index_cap;
      rep->flags = old->flags;
      free_block(old, this->in_slab());
    }
    set_payload<void*>(rep);
    tag_ = tag_of(Type::Object);
  }
}

// Grows capacity to 4, then doubles: 0, 4, 8, 16. The returned reference points into the block and
// is invalidated by the next growth.
Value& Value::push_back(Value v) {
  if (is_null()) make_array(0);
  if (!is_array()) throw std::logic_error("push_back on a non-array");
  ArrayRep* rep = arr();
  if (rep == nullptr || rep->size == rep->cap) {
    std::size_t cap = rep ? rep->cap : 0;
    reserve(cap < 4 ? 4 : cap * 2);
    rep = arr();
  }
  Value* slot = new (&rep->items()[rep->size]) Value(std::move(v));
  ++rep->size;
  return *slot;
}

// Destroys elements from the back down to from; capacity is kept, and from at or beyond size does
// nothing.
void Value::truncate(std::size_t from) noexcept {
  if (!is_array() || arr() == nullptr) return;
  ArrayRep* rep = arr();
  while (rep->size > from) {
    --rep->size;
    rep->items()[rep->size].~Value();
  }
}

// ---- objects -------------------------------------------------------------------

std::size_t Value::index_of(std::string_view key) const noexcept {
  // Non-objects have no members, so lookups on them find nothing.
  if (type() != Type::Object) return npos;
  return object_find(obj(), key);
}

const Value* Value::find(std::string_view key) const noexcept {
  std::size_t at = index_of(key);
  return at == npos ? nullptr : &obj()->members()[at].value;
}

Value* Value::find(std::string_view key) noexcept {
  std::size_t at = index_of(key);
  return at == npos ? nullptr : &obj()->members()[at].value;
}

// A missing key or a non-object yields kNull rather than a null pointer.
const Value& Value::get(std::string_view key) const noexcept {
  const Value* v = find(key);
  return v ? *v : kNull;
}

// Adds the member without checking for an existing key; set and slot look it up first.
Value& Value::append(std::string_view key, Value v) {
  if (is_null()) make_object(0);
  if (!is_object()) throw std::logic_error("member added to a non-object");
  ObjectRep* rep = obj();
  if (rep == nullptr || rep->size == rep->cap) {
    std::size_t cap = rep ? rep->cap : 0;
    reserve(cap < 4 ? 4 : cap * 2);
    rep = obj();
  }
  Value k(key);
  std::uint32_t pos = rep->size;
  Member* m = new (&rep->members()[pos]) Member{std::move(k), std::move(v)};
  ++rep->size;
  // While the table stays at most about half full the new entry is just inserted; past that, or
  // when the ninth member arrives, the whole index is rebuilt at the next size. With 32 slots,
  // members up to the 15th are inserted; the 16th needs 34 and rebuilds to 64.
  if (rep->index != nullptr && rep->size * 2u + 2u <= rep->index_cap) {
    index_insert(rep, hash_key(m->key()), pos);
  } else if (rep->size > ObjectRep::kIndexFrom) {
    index_build(rep);
  }
  return m->value;
}

// An existing member keeps its position and only gets the new value.
Value& Value::set(std::string_view key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  return append(key, std::move(v));
}

// Returns the existing value or a new null member added at the end.
Value& Value::slot(std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  return append(key, Value());
}

// Fills the gap with the last member, so erasing changes the order of the remaining members.
bool Value::erase(std::string_view key) {
  std::size_t at = index_of(key);
  if (at == npos) return false;
  ObjectRep* rep = obj();
  Member* ms = rep->members();
  std::uint32_t pos = static_cast<std::uint32_t>(at);
  std::uint32_t last = rep->size - 1;
  if (rep->index != nullptr) {
    // The erased member's slot is removed first, found through its own key and position.
    index_remove_slot(rep, index_slot_of(rep, key, pos));
    if (pos != last) {
      // The last member's slot then gets the new position, keeping its hash half.
      std::uint32_t s = index_slot_of(rep, ms[last].key(), last);
      rep->index[s] = (rep->index[s] & 0xFFFFFFFF00000000ull) | (static_cast<std::uint64_t>(pos) + 1);
    }
  }
  if (pos != last) {
    ms[pos].key_ = std::move(ms[last].key_);
    ms[pos].value = std::move(ms[last].value);
  }
  // Whether moved from or not, the last member is destroyed and size shrinks by one.
  ms[last].key_.~Value();
  ms[last].value.~Value();
  rep->size = last;
  return true;
}

// ---- equality -------------------------------------------------------------------

bool same(const Value& a, const Value& b) {
  // Compares iteratively with a work list of pairs still to compare, returning false at the first
  // difference.
  struct Pair {
    const Value* a;
    const Value* b;
  };
  std::vector<Pair> work;
  const Value* x = &a;
  const Value* y = &b;
  for (;;) {
    // Types must match exactly, so a Uint 1 and an Int 1 differ.
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Type::Null: break;
      case Type::Bool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Type::Uint:
        if (x->as_uint() != y->as_uint()) return false;
        break;
      case Type::Int:
        if (x->as_int() != y->as_int()) return false;
        break;
      case Type::Float:
        // Written as !(a == b), so NaN never equals NaN, while 0.0 equals -0.0.
        if (!(x->as_float() == y->as_float())) return false;
        break;
      case Type::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Type::Array: {
        auto xs = x->items();
        auto ys = y->items();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) work.push_back({&xs[i], &ys[i]});
        break;
      }
      case Type::Object: {
        // Objects of equal size match when every key of x is found in y, so member order does not
        // matter.
        if (x->size() != y->size()) return false;
        for (const Member& m : x->members()) {
          const Value* other = y->find(m.key());
          if (other == nullptr) return false;
          work.push_back({&m.value, other});
        }
        break;
      }
    }
    if (work.empty()) return true;
    x = work.back().a;
    y = work.back().b;
    work.pop_back();
  }
}

// ---- deep merge -----------------------------------------------------------------

namespace {

// Merges src's members into dst: where both sides hold objects it descends into them, otherwise
// src's value replaces dst's; a const Src is copied from, a non-const one moved from.
template <typename Src>
void merge_impl(Value& dst, Src& src) {
  // A non-object dst is replaced by an empty object, even when src turns out not to be an object.
  if (!dst.is_object()) dst = Value::object();
  if (!src.is_object()) return;
  using SrcPtr = std::conditional_t<std::is_const_v<Src>, const Value*, Value*>;
  struct Frame {
    Value* dst;
    SrcPtr src;
    std::size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&dst, &src, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.src->size()) {
      stack.pop_back();
      continue;
    }
    auto& m = f.src->members()[f.next++];
    Value* into = f.dst;
    // slot creates a null member for a key dst lacks, and a null never takes the descend branch,
    // so the assignment below fills it.
    Value& target = into->slot(m.key());
    if (target.is_object() && m.value.is_object()) {
      stack.push_back({&target, &m.value, 0});
    } else if constexpr (std::is_const_v<Src>) {
      target = m.value;
    } else {
      target = std::move(m.value);
    }
  }
}

}  // namespace

void deep_merge(Value& dst, const Value& src) { merge_impl<const Value>(dst, src); }
// This form moves values out of src, leaving its members moved-from.
void deep_merge(Value& dst, Value&& src) { merge_impl<Value>(dst, src); }

std::string_view type_name(Type t) noexcept {
  switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    // Uint and Int share one name.
    case Type::Uint:
    case Type::Int: return "integer";
    case Type::Float: return "float";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "null";
}

}  // namespace kovi::json

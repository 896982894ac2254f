#pragma once

// Per-element extra data of the planar graph: a data mask holds one value per
// slot, and every graph point or line owns one slot (its MaskIndex) in every
// mask registered for its element type. Slots are handed out in runs of 128;
// values live in pages of 1024 entries, so growing never moves a whole array.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vorpex {

class IDataMask {
 public:
  virtual ~IDataMask() = default;
};

class IDataMaskOwner {
 public:
  virtual ~IDataMaskOwner() = default;
  // true when the mask serves an element type this owner knows (it is then
  // registered and sized to the owner's capacity); false registers nothing.
  virtual bool AddMask(IDataMask* mask) = 0;
  virtual void RemoveMask(IDataMask* mask) = 0;
};

// A mask over elements of type T. The destructor unregisters the mask from its
// owner; an owner that dies first detaches its masks (Owner becomes null).
template <class T>
class MDataMaskBase : public IDataMask {
 public:
  explicit MDataMaskBase(IDataMaskOwner* owner) : Owner(owner) {}
  ~MDataMaskBase() override {
    if (Owner != nullptr) Owner->RemoveMask(this);
  }
  MDataMaskBase(const MDataMaskBase&) = delete;
  MDataMaskBase& operator=(const MDataMaskBase&) = delete;

  virtual void Copy(uint64_t from, uint64_t to) = 0;
  virtual void Swap(uint64_t a, uint64_t b) = 0;
  virtual void Resize(uint64_t capacity) = 0;
  virtual void Reset(uint64_t index) = 0;

  uint8_t CopyOnSplit = 0;  // values pass from a line to its pieces
  IDataMaskOwner* Owner;
};

// Value storage: slot i holds its own D. Pages are 32-byte aligned.
template <class T, class D>
class MDataMask : public MDataMaskBase<T> {
 public:
  static constexpr uint64_t kPageSize = 1024;

  explicit MDataMask(IDataMaskOwner* owner, D defaultValue = D{})
      : MDataMaskBase<T>(owner), Default(std::move(defaultValue)) {
    if (owner != nullptr && !owner->AddMask(this)) this->Owner = nullptr;
  }

  D& operator[](uint64_t index) { return Pages[index / kPageSize]->Values[index % kPageSize]; }
  const D& operator[](uint64_t index) const {
    return Pages[index / kPageSize]->Values[index % kPageSize];
  }
  uint64_t Count() const { return EntryCount; }
  const D& DefaultValue() const { return Default; }

  void Copy(uint64_t from, uint64_t to) override {
    if (from != to) (*this)[to] = (*this)[from];
  }
  void Swap(uint64_t a, uint64_t b) override { std::swap((*this)[a], (*this)[b]); }
  void Reset(uint64_t index) override { (*this)[index] = Default; }

  void Resize(uint64_t capacity) override {
    for (uint64_t i = capacity; i < EntryCount; ++i) (*this)[i] = Default;
    const uint64_t pages = (capacity + kPageSize - 1) / kPageSize;
    while (Pages.size() > pages) Pages.pop_back();
    while (Pages.size() < pages) Pages.push_back(std::make_unique<Page>());
    for (uint64_t i = EntryCount; i < capacity; ++i) (*this)[i] = Default;
    EntryCount = capacity;
  }

  // Takes copies of the other mask's values and its default value.
  void Assign(const MDataMask& other) {
    if (&other == this) return;
    Default = other.Default;
    Resize(0);
    Resize(other.EntryCount);
    for (uint64_t i = 0; i < other.EntryCount; ++i) (*this)[i] = other[i];
  }

 private:
  struct alignas(32) Page {
    D Values[kPageSize];
  };
  std::vector<std::unique_ptr<Page>> Pages;
  uint64_t EntryCount = 0;
  D Default;
};

// The masks registered for element type T (not owned) and the slot allocator.
template <class T>
class MDataMaskContainer {
 public:
  static constexpr uint64_t kSlotRun = 128;

  virtual ~MDataMaskContainer() = default;
  virtual void OnMasksChanged() {}

  // Lowest free slot; every registered mask resets it to its default value.
  uint64_t AllocateIndex() {
    if (FreeSlots.empty()) {
      for (uint64_t i = kSlotRun; i > 0; --i) FreeSlots.push_back(Capacity + i - 1);
      Capacity += kSlotRun;
      for (MDataMaskBase<T>* mask : Masks) mask->Resize(Capacity);
    }
    const uint64_t index = FreeSlots.back();
    FreeSlots.pop_back();
    for (MDataMaskBase<T>* mask : Masks) mask->Reset(index);
    return index;
  }
  // The slot's values stay until the slot is handed out again.
  void FreeIndex(uint64_t index) { FreeSlots.push_back(index); }
  void CopyData(uint64_t from, uint64_t to) {
    for (MDataMaskBase<T>* mask : Masks)
      if (mask->CopyOnSplit) mask->Copy(from, to);
  }
  void Register(MDataMaskBase<T>* mask) {
    mask->Resize(Capacity);
    Masks.push_back(mask);
    OnMasksChanged();
  }
  bool Unregister(IDataMask* mask) {
    auto it = std::find_if(Masks.begin(), Masks.end(),
                           [mask](MDataMaskBase<T>* m) { return static_cast<IDataMask*>(m) == mask; });
    if (it == Masks.end()) return false;
    Masks.erase(it);
    OnMasksChanged();
    return true;
  }
  void DetachAll() {
    for (MDataMaskBase<T>* mask : Masks) mask->Owner = nullptr;
    Masks.clear();
  }

  std::vector<MDataMaskBase<T>*> Masks;
  uint64_t Capacity = 0;
  std::vector<uint64_t> FreeSlots;
};

}  // namespace Vorpex

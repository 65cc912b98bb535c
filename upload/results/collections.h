// Files, an ordered keyed list of File items, and Forms, the fields of a body kept as
// places in the body's bytes, with a Form made only for a field that a script reaches.
// Both answer Item, Count and for-each alike and write their own operation texts.
#ifndef DORVAK_UPLOAD_RESULTS_COLLECTIONS_H_
#define DORVAK_UPLOAD_RESULTS_COLLECTIONS_H_

#include <memory>
#include <string_view>
#include <vector>

#include "platform/automation/byte_string.h"
#include "platform/collection/keyed_list.h"
#include "upload/frame/err_record.h"
#include "upload/results/items.h"

namespace dorvak::upload {

template <class Derived, class Interface, class ItemInterface, class ItemClass>
class KeyedCollection : public ComponentObject<Derived, Interface> {
 public:
  Ref<ItemInterface> get_Item(Variant* vntIndexKey) override {
    Ref<ItemInterface> result;
    CarryOn way(Derived::kItemText);
    way.Step([&] { result = list_.Item(*vntIndexKey); });
    way.Describe();
    return result;
  }

  Long get_Count() override { return list_.Count(); }

  Ref<Unknown> get_NewEnum() override {
    Ref<Unknown> result;
    CarryOn way(TextView{});
    way.Step([&] { result = list_.Enumerate(Ref<Unknown>(static_cast<Interface*>(this))); });
    return result;
  }

 protected:
  // The common steps of Add: make the item, let `fill` set its fields, and put it into the
  // list. An item whose key the list already holds goes in without a key, so that it is
  // reached by position and by for-each while the key keeps reaching the first item.
  template <class Fill>
  Ref<ItemClass> AddItem(Text key, Fill&& fill) {
    Ref<ItemClass> item;
    CarryOn way(Derived::kAddText);
    way.Step([&] {
      item = MakeRef<ItemClass>();
      fill(*item);
    });
    way.Step([&] {
      list_.AddFirstKeyWins(item, std::move(key));
    });
    way.Describe();
    return item;
  }

 private:
  KeyedList<Ref<ItemClass>, Module> list_;
};

// A list that grows a block at a time: what it holds never moves, so growing copies
// nothing and a long list costs its own size in fresh memory, not the sum of its doublings.
// Used sparsely (by Slot alone), a block is made only when one of its slots is asked for.
template <class T>
class BlockList {
 public:
  static constexpr size_t kBlock = 1024;

  size_t size() const { return size_; }
  const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  void push_back(const T& item) {
    T& slot = Slot(size_);
    slot = item;
    ++size_;
  }
  // The slot at `i`, a default value until set, its block made when first asked for;
  // size() counts only what push_back added.
  T& Slot(size_t i) {
    const size_t block = i / kBlock;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique<T[]>(kBlock);
    return blocks_[block][i % kBlock];
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

// The fields of a parsed body as places in it: each name and value is a stretch of the
// body (a name decoded from the code page is kept as text), in blocks that never move.
// The store keeps the bodies alive; Forms and the Forms made from it share it.
class FieldStore {
 public:
  // How a value's bytes become its text (the last byte, the CR before the next
  // delimiter, is never converted by itself).
  using Decoder = Text (*)(std::string_view bytes);

  size_t size() const { return entries_.size(); }

  // The fields that follow lie in `body` and decode with `decode`.
  void Hold(ByteString body, Decoder decode);
  // A field whose name is ASCII and, like its value, a stretch of the held body.
  void AddField(std::string_view name, std::string_view value);
  // A field whose name was decoded from the code page; the value lies in the held body.
  void AddField(TextView name, std::string_view value);
  // A key alone, for a field whose Form holds its own texts.
  void AddKey(TextView key);

  // The key of the field at `position`, in `scratch` where it is the body's bytes; a
  // field's name is its key.
  TextView KeyOf(size_t position, Text& scratch) const;
  Text Name(size_t position) const;
  Text Value(size_t position) const;

 private:
  static constexpr uint32_t kInTexts = 0x80000000u;  // in a key's size: the key is in texts_
  static constexpr uint32_t kNoValue = 0xFFFFFFFFu;  // as a value's size: a key alone
  struct Entry {
    uint32_t key_at;  // in the body of the field's run, or in texts_
    uint32_t key_size;
    uint32_t value_at;  // in the body of the field's run
    uint32_t value_size;
  };
  // The fields from `first` on, up to the next run, lie in `body`.
  struct Run {
    size_t first;
    ByteString body;
    Decoder decode;
  };

  const Run& RunOf(size_t position) const;
  uint32_t BodyOffset(std::string_view bytes) const;
  uint32_t AppendText(TextView text);

  BlockList<Entry> entries_;
  std::vector<Run> runs_;
  Text texts_;  // keys that are not the body's ASCII bytes, one after another
};

// The fields of a form. The parser adds each field to the store as the places of its name
// and value; a Form is made when a script first reaches the field by key, position or
// for-each, and the same Form answers every later time, reading its texts from the store.
// Keys ignore letter case and are indexed in one pass when the list is next searched; the
// first field of a name keeps the key, later ones are reached by position and for-each.
class Forms final : public ComponentObject<Forms, _Forms> {
 public:
  static constexpr TextView kAddText = u"Forms.Add: Err ";
  static constexpr TextView kItemText = u"Forms.Item: Err ";

  Ref<_Form> get_Item(Variant* vntIndexKey) override;
  Long get_Count() override { return static_cast<Long>(fields_->size()); }
  Ref<Unknown> get_NewEnum() override;

  // Adds a field with these texts under `key` (the first of a key wins), and its Form.
  Ref<Form> Add(Text sName, Text Value, Text key);

  // Where the parser adds fields.
  FieldStore& Fields() { return *fields_; }

  // The Form of the field at `position` (0-based, below the count), made at first call.
  Ref<Form> FormAt(size_t position);

 private:
  class Enumerator;

  size_t Find(TextView key) const;
  void IndexKeys() const;

  std::shared_ptr<FieldStore> fields_ = std::make_shared<FieldStore>();
  BlockList<Ref<Form>> made_;
  // The index catches up with the keys on the first search after a run of adds, which is
  // why it changes in const members (a list is used by one thread at a time).
  mutable KeyIndex index_;
  mutable size_t keyed_ = 0;
  mutable size_t indexed_ = 0;  // the fields before this one are in the index or have no key
  mutable Text scratch_[2];
};

class Files final : public KeyedCollection<Files, _Files, _File, File> {
 public:
  static constexpr TextView kAddText = u"Files.Add: Err ";
  static constexpr TextView kItemText = u"Files.Item: Err ";

  Ref<File> Add(const Text& key, const Text& FileName, const Text& ExtName, const Variant& Data);
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_RESULTS_COLLECTIONS_H_

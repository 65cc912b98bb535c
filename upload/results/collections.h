// Forms and Files: one template over an ordered keyed list. They differ only in the item
// class, in the parameters of Add and in the operation texts they write on failure.
#ifndef DORVAK_UPLOAD_RESULTS_COLLECTIONS_H_
#define DORVAK_UPLOAD_RESULTS_COLLECTIONS_H_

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

class Forms final : public KeyedCollection<Forms, _Forms, _Form, Form> {
 public:
  static constexpr TextView kAddText = u"Forms.Add: Err ";
  static constexpr TextView kItemText = u"Forms.Item: Err ";

  Ref<Form> Add(Text sName, Text Value, Text key);
};

class Files final : public KeyedCollection<Files, _Files, _File, File> {
 public:
  static constexpr TextView kAddText = u"Files.Add: Err ";
  static constexpr TextView kItemText = u"Files.Item: Err ";

  Ref<File> Add(const Text& key, const Text& FileName, const Text& ExtName, const Variant& Data);
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_RESULTS_COLLECTIONS_H_

// The two Add routines: which fields each sets on its new item, in order.
#include "upload/results/collections.h"

namespace dorvak::upload {

Ref<Form> Forms::Add(const Text& sName, Text Value, const Text& key) {
  return AddItem(key, [&](Form& item) {
    item.SetSName(sName);
    item.SetValue(std::move(Value));
  });
}

Ref<File> Files::Add(const Text& key, const Text& FileName, const Text& ExtName, const Variant& Data) {
  return AddItem(key, [&](File& item) {
    item.SetFileName(FileName);
    item.SetExtName(ExtName);
    if (Data.Deref().IsObject()) {
      item.SetDataObject(Data);
    } else {
      item.SetData(Data);
    }
  });
}

}  // namespace dorvak::upload

// The two Add routines: which fields each sets on its new item, in order.
#include "upload/results/collections.h"

namespace dorvak::upload {

Ref<Form> Forms::Add(Text sName, Text Value, Text key) {
  return AddItem(std::move(key), [&](Form& item) {
    item.SetSName(std::move(sName));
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

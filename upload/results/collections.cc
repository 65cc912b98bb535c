// The two Add routines (which fields each sets on its new item, in order); the store of a
// body's fields and the Forms that read from it; Forms' index of keys and its for-each.
#include "upload/results/collections.h"

#include <algorithm>
#include <limits>

namespace dorvak::upload {

Text Form::get_sName() { return store_ ? store_->Name(position_) : sName_; }
Text Form::get_Value() { return store_ ? store_->Value(position_) : Value_; }

void FieldStore::Hold(ByteString body, Decoder decode) {
  if (body.size() > std::numeric_limits<uint32_t>::max() / 2) Raise(failures::kOverflow);
  runs_.push_back(Run{entries_.size(), std::move(body), decode});
}

void FieldStore::AddField(std::string_view name, std::string_view value) {
  entries_.push_back(Entry{BodyOffset(name), static_cast<uint32_t>(name.size()), BodyOffset(value),
                           static_cast<uint32_t>(value.size())});
}

void FieldStore::AddField(TextView name, std::string_view value) {
  const uint32_t value_at = BodyOffset(value);
  entries_.push_back(
      Entry{AppendText(name), static_cast<uint32_t>(name.size()) | kInTexts, value_at, static_cast<uint32_t>(value.size())});
}

void FieldStore::AddKey(TextView key) {
  entries_.push_back(Entry{AppendText(key), static_cast<uint32_t>(key.size()) | kInTexts, 0, kNoValue});
}

uint32_t FieldStore::BodyOffset(std::string_view bytes) const {
  if (runs_.empty()) Raise(failures::kInvalidCall);
  const ByteString& body = runs_.back().body;
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
  if (at < body.data() || at + bytes.size() > body.data() + body.size()) Raise(failures::kInvalidCall);
  return static_cast<uint32_t>(at - body.data());
}

uint32_t FieldStore::AppendText(TextView text) {
  if (texts_.size() + text.size() > std::numeric_limits<uint32_t>::max() / 2) Raise(failures::kOverflow);
  const auto at = static_cast<uint32_t>(texts_.size());
  texts_.append(text);
  return at;
}

const FieldStore::Run& FieldStore::RunOf(size_t position) const {
  // The last run that begins at or before the field. A key added alone before any run is
  // in texts_, and its Form holds its own texts, so it never asks.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), position,
                                [](size_t p, const Run& run) { return p < run.first; });
  return *(after - 1);
}

TextView FieldStore::KeyOf(size_t position, Text& scratch) const {
  const Entry& e = entries_[position];
  if (e.key_size & kInTexts) return TextView(texts_).substr(e.key_at, e.key_size & ~kInTexts);
  const uint8_t* bytes = RunOf(position).body.data() + e.key_at;
  scratch.assign(bytes, bytes + e.key_size);
  return scratch;
}

Text FieldStore::Name(size_t position) const {
  const Entry& e = entries_[position];
  if (e.key_size & kInTexts) return Text(TextView(texts_).substr(e.key_at, e.key_size & ~kInTexts));
  const uint8_t* bytes = RunOf(position).body.data() + e.key_at;
  return Text(bytes, bytes + e.key_size);
}

Text FieldStore::Value(size_t position) const {
  const Entry& e = entries_[position];
  if (e.value_size == kNoValue) return Text();
  const Run& run = RunOf(position);
  return run.decode(run.body.view().substr(e.value_at, e.value_size));
}

Ref<Form> Forms::Add(Text sName, Text Value, Text key) {
  Ref<Form> item;
  CarryOn way(kAddText);
  way.Step([&] {
    item = MakeRef<Form>();
    item->SetSName(std::move(sName));
    item->SetValue(std::move(Value));
  });
  way.Step([&] {
    // The slot first: a failure there leaves the list as it was.
    Ref<Form>& made = made_.Slot(fields_->size());
    fields_->AddKey(key);
    made = item;
  });
  way.Describe();
  return item;
}

Ref<Form> Forms::FormAt(size_t position) {
  Ref<Form>& made = made_.Slot(position);
  if (!made) {
    Ref<Form> form = MakeRef<Form>();
    form->SetField(fields_, position);
    made = std::move(form);
  }
  return made;
}

size_t Forms::Find(TextView key) const {
  IndexKeys();
  return index_.Find(key, CaseFoldHash{}(key), [this](size_t p) { return fields_->KeyOf(p, scratch_[1]); });
}

// Indexes the keys added since the last search, in order; a key that an earlier field
// holds stays out, and so does an empty one. The table is sized once for them all, and
// each probe's slot is fetched a few keys ahead: a probe per key would wait on memory for
// each once the table outgrows the processor's caches. Where the table cannot grow,
// nothing changes.
void Forms::IndexKeys() const {
  const FieldStore& fields = *fields_;
  const size_t end = fields.size();
  if (indexed_ == end) return;
  index_.Reserve(keyed_ + (end - indexed_));
  constexpr size_t kAhead = 8;
  size_t hashes[kAhead];
  auto look_ahead = [&](size_t i) {
    hashes[i % kAhead] = CaseFoldHash{}(fields.KeyOf(i, scratch_[0]));
    index_.Prefetch(hashes[i % kAhead]);
  };
  for (size_t i = indexed_; i < std::min(end, indexed_ + kAhead); ++i) look_ahead(i);
  for (size_t i = indexed_; i < end; ++i) {
    const size_t hash = hashes[i % kAhead];
    if (i + kAhead < end) look_ahead(i + kAhead);
    const TextView key = fields.KeyOf(i, scratch_[0]);
    if (key.empty()) continue;
    if (index_.Find(key, hash, [&](size_t p) { return fields.KeyOf(p, scratch_[1]); }) == KeyIndex::npos) {
      index_.Insert(hash, i);
      ++keyed_;
    }
  }
  indexed_ = end;
}

// A for-each over the fields, making each one's Form as it reaches it; it holds the list.
class Forms::Enumerator final : public ObjectImpl<Forms::Enumerator, EnumVariant, Module> {
 public:
  Enumerator(Ref<Forms> forms, size_t next) : forms_(std::move(forms)), next_(next) {}

  HResult Next(uint32_t count, Variant* out, uint32_t* fetched) noexcept override {
    uint32_t done = 0;
    try {
      while (done < count && next_ < forms_->fields_->size()) {
        out[done] = Variant(Ref<Dispatch>(forms_->FormAt(next_)));
        ++done;
        ++next_;
      }
    } catch (...) {
      if (fetched) *fetched = done;
      return hresult::kOutOfMemory;
    }
    if (fetched) *fetched = done;
    return done == count ? hresult::kOk : hresult::kFalse;
  }
  HResult Skip(uint32_t count) noexcept override {
    const size_t left = forms_->fields_->size() - next_;
    if (count > left) {
      next_ = forms_->fields_->size();
      return hresult::kFalse;
    }
    next_ += count;
    return hresult::kOk;
  }
  HResult Reset() noexcept override {
    next_ = 0;
    return hresult::kOk;
  }
  HResult Clone(EnumVariant** out) noexcept override {
    if (out == nullptr) return hresult::kPointer;
    try {
      *out = MakeRef<Enumerator>(forms_, next_).Detach();
      return hresult::kOk;
    } catch (...) {
      *out = nullptr;
      return hresult::kOutOfMemory;
    }
  }

 private:
  Ref<Forms> forms_;
  size_t next_;
};

Ref<_Form> Forms::get_Item(Variant* vntIndexKey) {
  Ref<_Form> result;
  CarryOn way(kItemText);
  way.Step([&] {
    const ListIndex at = ListIndex::From(*vntIndexKey);
    size_t position;
    if (at.by_key) {
      position = Find(at.key);
      if (position == KeyIndex::npos) Raise(failures::kInvalidCall);
    } else {
      if (at.position < 1 || at.position > get_Count()) Raise(failures::kSubscript);
      position = static_cast<size_t>(at.position) - 1;
    }
    result = FormAt(position);
  });
  way.Describe();
  return result;
}

Ref<Unknown> Forms::get_NewEnum() {
  Ref<Unknown> result;
  CarryOn way(TextView{});
  way.Step([&] { result = MakeRef<Enumerator>(Ref<Forms>(this), 0); });
  return result;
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

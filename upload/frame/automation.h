// The six default interfaces of the component, their members as virtual functions in
// exactly the documented slot order after the seven base slots, and their type tables.
// Each class implements its interface in its own subsystem folder.
#ifndef DORVAK_UPLOAD_FRAME_AUTOMATION_H_
#define DORVAK_UPLOAD_FRAME_AUTOMATION_H_

#include "platform/automation/dispatch.h"

namespace dorvak::upload {

// Abstract dispatch interfaces that fix what a client can call on the component. A page works with
// _UpLoad, which hands out _Forms and _Files; those collections give out _Form and _File objects
// through get_Item or an enumerator. _Progress stands apart and is pointed at an upload by its ID.
// Each interface pairs an identifier with a type table, and the order of its virtual functions is
// part of the contract, because compiled clients call by slot.
class _Form;
class _File;

class _UpLoad : public Dispatch {
 public:
  // Clients ask for the interface by this identifier and then rely on its slots, so the identifier
  // and the member order belong together.
  static constexpr Guid kIid = {0xcfa9bc43, 0xd460, 0x44a9, {0x94, 0x62, 0xce, 0x51, 0x19, 0x27, 0xd4, 0x8e}};
  static const TypeInfo& Type();

  virtual void OnStartPage(Variant* PassedScriptingContext) = 0;
  virtual void OnEndPage() = 0;
  virtual Text get_ErrDescription() = 0;
  virtual Long get_ProgressPercent() = 0;
  virtual Long get_Progress() = 0;
  virtual Ref<class _Forms> get_Forms() = 0;
  virtual Ref<class _Files> get_Files() = 0;
  virtual Text get_AllowExtName() = 0;
  virtual void put_AllowExtName(const Text& value) = 0;
  virtual Long get_FileMaxSize() = 0;
  virtual void put_FileMaxSize(Long value) = 0;
  virtual Boolean ReadDatas() = 0;
  virtual void put_ID(const Text& value) = 0;

 protected:
  // Protected and not virtual: holders of an interface pointer cannot delete the object, whose
  // life is counted by references, and the destructor takes no slot in the function table.
  ~_UpLoad() = default;
};

class _Files : public Dispatch {
 public:
  static constexpr Guid kIid = {0x2ecac09a, 0xb4dc, 0x42fe, {0xa5, 0x8e, 0xba, 0x7f, 0x05, 0x8f, 0xfd, 0x58}};
  static const TypeInfo& Type();

  virtual Ref<_File> get_Item(Variant* vntIndexKey) = 0;
  virtual Long get_Count() = 0;
  virtual Ref<Unknown> get_NewEnum() = 0;

 protected:
  ~_Files() = default;
};

class _File : public Dispatch {
 public:
  static constexpr Guid kIid = {0xc13dd6e8, 0x6c21, 0x4506, {0x81, 0x03, 0xa3, 0x95, 0x12, 0x5c, 0x1e, 0xe6}};
  static const TypeInfo& Type();

  virtual Boolean SaveAs(Boolean OverWrite, const Text& Path, const Text& NewFileName) = 0;
  virtual Long get_FileSize() = 0;
  virtual Text get_ExtName() = 0;
  virtual Text get_FileName() = 0;

 protected:
  ~_File() = default;
};

class _Forms : public Dispatch {
 public:
  static constexpr Guid kIid = {0xe3d516b9, 0x33a1, 0x4235, {0xbd, 0xbc, 0x10, 0x7e, 0x34, 0xeb, 0xe0, 0xb6}};
  static const TypeInfo& Type();

  // Forms counts positions from 1, so 1 reaches its field 0. A position outside 1 to the count, or
  // an unknown key, goes into the error record and gives an empty reference.
  virtual Ref<_Form> get_Item(Variant* vntIndexKey) = 0;
  virtual Long get_Count() = 0;
  virtual Ref<Unknown> get_NewEnum() = 0;

 protected:
  ~_Forms() = default;
};

class _Form : public Dispatch {
 public:
  static constexpr Guid kIid = {0x79ab5aef, 0x6817, 0x446b, {0x86, 0x9a, 0x43, 0x75, 0xc0, 0x32, 0x5e, 0x48}};
  static const TypeInfo& Type();

  virtual Text get_sName() = 0;
  virtual Text get_Value() = 0;

 protected:
  ~_Form() = default;
};

class _Progress : public Dispatch {
 public:
  static constexpr Guid kIid = {0x3ce80b08, 0x0b94, 0x4c90, {0xaf, 0x70, 0xd9, 0xd4, 0x17, 0xba, 0x76, 0x18}};
  static const TypeInfo& Type();

  virtual void OnStartPage(Variant* PassedScriptingContext) = 0;
  virtual void OnEndPage() = 0;
  virtual Long get_Percent() = 0;
  virtual Long get_ReadByte() = 0;
  virtual Long get_CountByte() = 0;
  virtual void put_ID(const Text& value) = 0;

 protected:
  ~_Progress() = default;
};

// The interfaces in the library's order, for the printed type library and the tests.
std::span<const TypeInfo* const> AllInterfaces();

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_FRAME_AUTOMATION_H_

// The component library's count of live objects and factory locks, which tells the host
// whether the library may be unloaded.
#ifndef DORVAK_UPLOAD_FRAME_MODULE_H_
#define DORVAK_UPLOAD_FRAME_MODULE_H_

namespace dorvak::upload {

struct Module {
  static void Lock() noexcept;
  static void Unlock() noexcept;
  static long Count() noexcept;
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_FRAME_MODULE_H_

// The host's intrinsic objects as a component sees them: ScriptingContext, Request,
// Session and their dictionaries. Abstract only; a page host implements them as Dispatch
// objects. Every call crosses from the component into the host, so every slot is noexcept
// and reports a failure as a Status with the host's number and text.
#ifndef DORVAK_PLATFORM_ASP_INTRINSICS_H_
#define DORVAK_PLATFORM_ASP_INTRINSICS_H_

#include "platform/automation/dispatch.h"

namespace dorvak::asp {

class RequestDictionary : public Dispatch {
 public:
  static constexpr Guid kIid = {0xe8e68b24, 0xe24d, 0x4ff8, {0xa6, 0x5c, 0xa8, 0x51, 0x7f, 0xa0, 0xb0, 0x4b}};
  // The value under `key`; an absent key gives Empty.
  virtual Status get_Item(const Variant& key, Variant* out) noexcept = 0;

 protected:
  ~RequestDictionary() = default;
};

class Request : public Dispatch {
 public:
  static constexpr Guid kIid = {0x8d91bac0, 0x2201, 0x4e11, {0x8b, 0x5b, 0xb7, 0x36, 0xbe, 0x8c, 0xb4, 0x5a}};
  virtual Status get_TotalBytes(Long* out) noexcept = 0;
  // `count` (by reference) asks for that many bytes and afterwards holds how many were
  // delivered; `out` receives them as a byte array.
  virtual Status BinaryRead(Variant* count, Variant* out) noexcept = 0;
  virtual Status get_ServerVariables(Ref<RequestDictionary>* out) noexcept = 0;

 protected:
  ~Request() = default;
};

// What a host's Request may offer besides (found by asking the Request for it): BinaryRead
// with the bytes written into the caller's memory instead of into a new byte array, so
// that a body reaches its buffer with no copy on the way.
class RequestReadInto : public Unknown {
 public:
  static constexpr Guid kIid = {0x6a3e91d2, 0x0c47, 0x4e8b, {0x9f, 0x15, 0x72, 0xd8, 0x3b, 0x40, 0xa6, 0xc1}};
  // `count` as BinaryRead's; the bytes go to `out`, at most `room` of them.
  virtual Status BinaryReadInto(Variant* count, uint8_t* out, size_t room) noexcept = 0;
  // The body's next `size` bytes go to `window`, in order, the next one to its start
  // (null: no window). While a window is set the host may put bytes there before a read
  // asks for them, taking them from the connection in large pieces rather than a chunk at
  // a time through a buffer of its own; a BinaryReadInto into the window's next place
  // then finds its bytes there. The caller sets a window only where it puts each byte of
  // the body where the window says, leaves the window's bytes past those it has read as
  // they are, and ends the window before its memory goes. A host may ignore it.
  virtual Status SetReadWindow(uint8_t* window, size_t size) noexcept {
    (void)window;
    (void)size;
    return Status::Ok();
  }

 protected:
  ~RequestReadInto() = default;
};

class SessionContents : public Dispatch {
 public:
  static constexpr Guid kIid = {0xb736be8c, 0x80ea, 0x422b, {0xa4, 0x81, 0xc1, 0xb5, 0x3d, 0x3f, 0xc8, 0xdc}};
  virtual Status Remove(const Variant& key) noexcept = 0;

 protected:
  ~SessionContents() = default;
};

class Session : public Dispatch {
 public:
  static constexpr Guid kIid = {0x2ceaf646, 0x7ad5, 0x444a, {0x9a, 0xd1, 0x14, 0x8c, 0x0d, 0xcf, 0xb2, 0x25}};
  // The value stored under `key`, Empty when there is none. One whole value per call.
  virtual Status get_Value(const Text& key, Variant* out) noexcept = 0;
  // Replaces what is stored under `key`.
  virtual Status put_Value(const Text& key, const Variant& value) noexcept = 0;
  virtual Status get_Contents(Ref<SessionContents>* out) noexcept = 0;

 protected:
  ~Session() = default;
};

class ScriptingContext : public Dispatch {
 public:
  static constexpr Guid kIid = {0x593913bb, 0x77f0, 0x44b2, {0xaa, 0x65, 0xce, 0x51, 0x19, 0x27, 0xd4, 0x8f}};
  virtual Status get_Request(Ref<Request>* out) noexcept = 0;
  virtual Status get_Session(Ref<Session>* out) noexcept = 0;

 protected:
  ~ScriptingContext() = default;
};

// The platform's yield: lets the host process events pending for the calling thread.
// This host has no per-thread event queue, so it does nothing unless a hook is set.
using YieldHook = void (*)();
void Yield();
void SetYieldHook(YieldHook hook);

// How a save ended, for a host that counts them: one of SaveAs's outcome codes 0 to 5,
// or a failure. Nothing happens unless the host sets a hook.
enum class SaveOutcome : uint8_t {
  kSaved = 0,
  kNoDirectory = 1,
  kExists = 2,
  kExtensionRefused = 3,
  kTooLarge = 4,
  kNoContent = 5,
  kFailed = 6,
};
using SaveHook = void (*)(SaveOutcome outcome);
void NoteSave(SaveOutcome outcome);
void SetSaveHook(SaveHook hook);

}  // namespace dorvak::asp

#endif  // DORVAK_PLATFORM_ASP_INTRINSICS_H_

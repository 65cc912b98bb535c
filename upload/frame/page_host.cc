// Calls on the intrinsics, with the failures the component expects of them.
#include "upload/frame/page_host.h"

namespace dorvak::upload::page_host {

namespace {

// Wraps calls on the page's request and session so that callers get plain values or an exception,
// never a status to check. A page first turns the passed Variant into a context, takes the request
// or session from it, and hands those to the other functions. Held guards both the object called
// on and the objects the host returns.
template <class T>
T* Held(T* p) {
  if (p == nullptr) Raise(failures::kObjectNotSet);
  return p;
}

}  // namespace

Ref<asp::ScriptingContext> Context(const Variant* passed) {
  if (passed == nullptr) Raise(failures::kObjectNotSet);
  Ref<Dispatch> object = passed->ToDispatch();
  // A Variant may convert to a null object, which fails as not set; a real object that lacks the
  // context interface fails below as a type mismatch.
  Held(object.get());
  Ref<asp::ScriptingContext> context = object.As<asp::ScriptingContext>();
  if (!context) Raise(failures::kTypeMismatch);
  return context;
}

Ref<asp::Request> RequestOf(asp::ScriptingContext* context) {
  Ref<asp::Request> request;
  Held(context)->get_Request(&request).ThrowIfFailed();
  // The host can report success and still give no object, so the result is checked apart from the
  // status.
  Held(request.get());
  return request;
}

Ref<asp::Session> SessionOf(asp::ScriptingContext* context) {
  Ref<asp::Session> session;
  Held(context)->get_Session(&session).ThrowIfFailed();
  Held(session.get());
  return session;
}

Variant ServerVariable(asp::Request* request, TextView name) {
  Ref<asp::RequestDictionary> variables;
  Held(request)->get_ServerVariables(&variables).ThrowIfFailed();
  Variant value;
  Held(variables.get())->get_Item(Variant(Text(name)), &value).ThrowIfFailed();
  return value;
}

Long TotalBytes(asp::Request* request) {
  Long total = 0;
  Held(request)->get_TotalBytes(&total).ThrowIfFailed();
  return total;
}

ByteString BinaryRead(asp::Request* request, Variant* count) {
  Variant bytes;
  Held(request)->BinaryRead(count, &bytes).ThrowIfFailed();
  // An empty Variant means no bytes were delivered and skips the conversion.
  return bytes.IsEmpty() ? ByteString() : bytes.ToBytes();
}

Ref<asp::RequestReadInto> ReaderInto(const Ref<asp::Request>& request) {
  // Null is a normal answer here, so it is not passed through Held.
  return request.As<asp::RequestReadInto>();
}

void BinaryReadInto(asp::RequestReadInto* reader, Variant* count, uint8_t* out, size_t room) {
  Held(reader)->BinaryReadInto(count, out, room).ThrowIfFailed();
}

void StoreValue(asp::Session* session, const Text& key, const Text& value) {
  Held(session)->put_Value(key, Variant(value)).ThrowIfFailed();
}

Variant ReadValue(asp::Session* session, const Text& key) {
  Variant value;
  Held(session)->get_Value(key, &value).ThrowIfFailed();
  return value;
}

void RemoveValue(asp::Session* session, const Text& key) {
  Ref<asp::SessionContents> contents;
  Held(session)->get_Contents(&contents).ThrowIfFailed();
  Held(contents.get())->Remove(Variant(key)).ThrowIfFailed();
}

}  // namespace dorvak::upload::page_host

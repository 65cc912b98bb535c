// The component's calls on the page host's intrinsics. Each turns the host's Status into
// a failure with the host's number and text, and a call through a reference that was
// never taken fails as an operation on an object that is not set.
#ifndef DORVAK_UPLOAD_FRAME_PAGE_HOST_H_
#define DORVAK_UPLOAD_FRAME_PAGE_HOST_H_

#include "platform/asp/intrinsics.h"

namespace dorvak::upload::page_host {

// The ScriptingContext that the host passed to a page-start hook (which may pass none).
Ref<asp::ScriptingContext> Context(const Variant* passed);
Ref<asp::Request> RequestOf(asp::ScriptingContext* context);
Ref<asp::Session> SessionOf(asp::ScriptingContext* context);

Variant ServerVariable(asp::Request* request, TextView name);
Long TotalBytes(asp::Request* request);
// `count` asks and afterwards holds what the host says it delivered.
ByteString BinaryRead(asp::Request* request, Variant* count);
// The host's read straight into memory, where it offers one (else null).
Ref<asp::RequestReadInto> ReaderInto(const Ref<asp::Request>& request);
void BinaryReadInto(asp::RequestReadInto* reader, Variant* count, uint8_t* out, size_t room);

void StoreValue(asp::Session* session, const Text& key, const Text& value);
Variant ReadValue(asp::Session* session, const Text& key);
void RemoveValue(asp::Session* session, const Text& key);

}  // namespace dorvak::upload::page_host

#endif  // DORVAK_UPLOAD_FRAME_PAGE_HOST_H_

// The handler that makes Dispatch objects script objects, and __let for assignments to a
// call (X("k") = v), which the call-assignment rewriter produces.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_DISPATCH_PROXY_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_DISPATCH_PROXY_H_

#include "duktape.h"

namespace dorvak::host::jscript {

// Into the global stash (once per heap) and the global environment (__let).
void InstallDispatchHandler(duk_context* ctx);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_DISPATCH_PROXY_H_

// A record of the objects a fresh global environment starts with (every built-in, its
// prototype and functions, the globals the host adds and the environment's stash), and the
// test that none of them has changed since: what lets one environment serve request after
// request while each still starts from the same state. The functions live inside the
// engine's own translation unit, where its objects' layout is known.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_BUILTIN_SNAPSHOT_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_BUILTIN_SNAPSHOT_H_

#include "duktape.h"

extern "C" {

struct dorvak_duk_snapshot;

// Records every object reachable from the built-ins of env (a thread with its own global
// environment); null when an object there keeps state the record cannot see (a buffer, a
// thread, an open scope), so that the environment is never taken for pristine.
dorvak_duk_snapshot* dorvak_duk_snapshot_take(duk_context* env);
// Whether every recorded object still has its properties (keys, values, attributes, array
// items and length), prototype and flags as recorded.
int dorvak_duk_snapshot_intact(duk_context* env, const dorvak_duk_snapshot* snapshot);
// How many objects the record holds.
size_t dorvak_duk_snapshot_objects(const dorvak_duk_snapshot* snapshot);
void dorvak_duk_snapshot_free(dorvak_duk_snapshot* snapshot);

}

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_BUILTIN_SNAPSHOT_H_

# Copies Duktape's single-file source into the build tree with an edited duk_config.h:
# C++ exceptions (so that destructors run when a script error unwinds native code) and the
# execution-timeout check, which needs the interrupt counter.
set(DUK_SRC /usr/share/duktape)
set(DUK_OUT ${CMAKE_BINARY_DIR}/duktape)
file(MAKE_DIRECTORY ${DUK_OUT})
file(READ ${DUK_SRC}/duk_config.h config)
string(REPLACE "#undef DUK_USE_CPP_EXCEPTIONS" "#define DUK_USE_CPP_EXCEPTIONS" config "${config}")
string(REPLACE "#undef DUK_USE_INTERRUPT_COUNTER" "#define DUK_USE_INTERRUPT_COUNTER" config "${config}")
# Integers as integers (loop counters, indexes, %): the engine's arithmetic on doubles took
# a fmod for every i % n.
string(REPLACE "#undef DUK_USE_FASTINT" "#define DUK_USE_FASTINT" config "${config}")
string(REPLACE "#undef DUK_USE_EXEC_TIMEOUT_CHECK"
  "int dorvak_duk_exec_timeout_check(void *udata);\nint dorvak_duk_stop_retrying(void *udata);\n#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) dorvak_duk_exec_timeout_check((udata))"
  config "${config}")
file(WRITE ${DUK_OUT}/duk_config.h.new "${config}")
file(COPY_FILE ${DUK_OUT}/duk_config.h.new ${DUK_OUT}/duk_config.h ONLY_IF_DIFFERENT)
file(COPY_FILE ${DUK_SRC}/duktape.h ${DUK_OUT}/duktape.h ONLY_IF_DIFFERENT)
# typeof of a Variant's Date is "date", as in classic JScript: such a value is an object of
# the Pointer class (which pages cannot make: the Duktape object is withheld), typed as
# "pointer" by the engine's table and spelled "date" where the typeof operator answers.
file(READ ${DUK_SRC}/duktape.c source)
set(patched "${source}")
string(REPLACE "\t\tDUK_ASSERT(obj != NULL);\n\t\tif (DUK_HOBJECT_IS_CALLABLE(obj)) {\n\t\t\tstridx = DUK_STRIDX_LC_FUNCTION;"
  "\t\tDUK_ASSERT(obj != NULL);\n\t\tif (DUK_HOBJECT_GET_CLASS_NUMBER(obj) == DUK_HOBJECT_CLASS_POINTER) {\n\t\t\tstridx = DUK_STRIDX_LC_POINTER;\n\t\t} else if (DUK_HOBJECT_IS_CALLABLE(obj)) {\n\t\t\tstridx = DUK_STRIDX_LC_FUNCTION;"
  patched "${patched}")
string(REPLACE "h_str = DUK_HTHREAD_GET_STRING(thr, stridx);"
  "h_str = stridx == DUK_STRIDX_LC_POINTER ? duk_heap_strtable_intern_checked(thr, (const duk_uint8_t *) \"date\", 4) : DUK_HTHREAD_GET_STRING(thr, stridx);"
  patched "${patched}")
string(REGEX MATCHALL "\"date\", 4" typeof_sites "${patched}")
list(LENGTH typeof_sites typeof_count)
if(NOT patched MATCHES "DUK_HOBJECT_CLASS_POINTER\\) {\n\t\t\tstridx = DUK_STRIDX_LC_POINTER" OR NOT typeof_count EQUAL 2)
  message(FATAL_ERROR "duktape.c does not read as expected: typeof \"date\" cannot be patched in")
endif()
# The record of a fresh environment's objects needs their layout (builtin_snapshot.h).
string(APPEND patched "\n#include \"${CMAKE_CURRENT_LIST_DIR}/builtin_snapshot.inc\"\n")
# A page that must stop (its time is up, its memory budget spent) gets no more memory from
# a failed allocation's garbage collections, each of which walks the whole heap: the
# allocation fails at once and the page unwinds.
string(REPLACE "for (i = 0; i < DUK_HEAP_ALLOC_FAIL_MARKANDSWEEP_LIMIT; i++) {"
  "for (i = 0; i < DUK_HEAP_ALLOC_FAIL_MARKANDSWEEP_LIMIT && !dorvak_duk_stop_retrying(heap->heap_udata); i++) {"
  patched "${patched}")
string(REGEX MATCHALL "dorvak_duk_stop_retrying\\(heap" retry_sites "${patched}")
list(LENGTH retry_sites retry_count)
# A regular expression's matcher, which can backtrack for minutes inside one call, asks
# for the page's timeout every 65536 steps too.
string(REPLACE "\t\tre_ctx->steps_count++;\n"
  "\t\tre_ctx->steps_count++;\n\t\tif ((re_ctx->steps_count & 0xffffUL) == 0 && DUK_USE_EXEC_TIMEOUT_CHECK(re_ctx->thr->heap->heap_udata)) {\n\t\t\tDUK_ERROR_RANGE(re_ctx->thr, \"execution timeout\");\n\t\t\tDUK_WO_NORETURN(return NULL;);\n\t\t}\n"
  patched "${patched}")
if(NOT retry_count EQUAL 3 OR NOT patched MATCHES "steps_count & 0xffffUL")
  message(FATAL_ERROR "duktape.c does not read as expected: the allocation retries or the matcher's steps cannot be patched")
endif()
# Whether a call runs on the heap (a native's allocation may then fail: the error it
# raises is caught by that call), for the allocator.
string(APPEND patched "\nint dorvak_duk_running(duk_context *ctx) { return ((duk_hthread *) ctx)->heap->curr_thread != NULL; }\n")
file(WRITE ${DUK_OUT}/duktape.cc.new "${patched}")
file(COPY_FILE ${DUK_OUT}/duktape.cc.new ${DUK_OUT}/duktape.cc ONLY_IF_DIFFERENT)

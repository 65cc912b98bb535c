# Copies Duktape's single-file source into the build tree with an edited duk_config.h:
# C++ exceptions (so that destructors run when a script error unwinds native code) and the
# execution-timeout check, which needs the interrupt counter.
set(DUK_SRC /usr/share/duktape)
set(DUK_OUT ${CMAKE_BINARY_DIR}/duktape)
file(MAKE_DIRECTORY ${DUK_OUT})
file(READ ${DUK_SRC}/duk_config.h config)
string(REPLACE "#undef DUK_USE_CPP_EXCEPTIONS" "#define DUK_USE_CPP_EXCEPTIONS" config "${config}")
string(REPLACE "#undef DUK_USE_INTERRUPT_COUNTER" "#define DUK_USE_INTERRUPT_COUNTER" config "${config}")
string(REPLACE "#undef DUK_USE_EXEC_TIMEOUT_CHECK"
  "int dorvak_duk_exec_timeout_check(void *udata);\n#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) dorvak_duk_exec_timeout_check((udata))"
  config "${config}")
file(WRITE ${DUK_OUT}/duk_config.h.new "${config}")
file(COPY_FILE ${DUK_OUT}/duk_config.h.new ${DUK_OUT}/duk_config.h ONLY_IF_DIFFERENT)
file(COPY_FILE ${DUK_SRC}/duktape.h ${DUK_OUT}/duktape.h ONLY_IF_DIFFERENT)
file(COPY_FILE ${DUK_SRC}/duktape.c ${DUK_OUT}/duktape.cc ONLY_IF_DIFFERENT)

// An environment serves the next run only when the run left every object it started with
// exactly as it was: each way a script can change one (a global, a built-in's property, a
// prototype, an attribute, an array item, the host's own globals) sends the next run to a
// new environment, and what only reads or makes objects of its own keeps it.
#include "host/engines/jscript/environment_pool.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvak::host::jscript {
namespace {

duk_ret_t HostFunction(duk_context*) { return 0; }

// As the engine does: a global of the host's and an entry in the environment's stash.
void Prepare(duk_context* env) {
  duk_push_global_object(env);
  duk_push_c_function(env, HostFunction, 0);
  duk_put_prop_string(env, -2, "hostFunction");
  duk_pop(env);
  duk_push_global_stash(env);
  duk_push_object(env);
  duk_put_prop_string(env, -2, "handler");
  duk_pop(env);
}

class EnvironmentPoolTest : public ::testing::Test {
 protected:
  EnvironmentPoolTest() : heap_(duk_create_heap_default()), pool_(heap_, Prepare) {}
  ~EnvironmentPoolTest() override { duk_destroy_heap(heap_); }

  // Runs code in a taken environment as a page's function, gives it back, and tells
  // whether the next run got the same one: tested while the thread has a moment between
  // the runs, or by the next run itself when none came.
  bool NextRunGetsTheSame(const std::string& code, bool moment_between) {
    EnvironmentPool::Lease lease = pool_.Take();
    const std::string function = "function () {" + code + "\n}";
    EXPECT_EQ(duk_pcompile_string(lease.env, DUK_COMPILE_FUNCTION, function.c_str()), 0) << code;
    duk_pcall(lease.env, 0);
    pool_.GiveBack(lease);
    const size_t made = pool_.made();
    if (moment_between) pool_.MakeReady();
    EnvironmentPool::Lease next = pool_.Take();
    const bool same = next.env == lease.env && pool_.made() == made;
    pool_.GiveBack(next);
    return same;
  }

  duk_context* heap_;
  EnvironmentPool pool_;
};

TEST_F(EnvironmentPoolTest, ARunThatChangesAnythingItStartedWithIsNotReused) {
  const char* const changes[] = {
      "leftBehind = 'secret';",
      "this.leftBehind = 'secret';",
      "(0, eval)('var declared = 1');",
      "Function('made = 1')();",
      "Object.prototype.leftBehind = 'secret';",
      "String.prototype.trim = null;",
      "Array.prototype.push('secret');",
      "Array.prototype.length = 2;",
      "Array.prototype[3] = 'secret';",
      "Math.random = function () { return 4; };",
      "Math.max.leftBehind = 'secret';",
      "JSON.parse.prototype = {};",
      "delete JSON.parse;",
      "delete Error.prototype.message;",
      "Error.prototype.message = 'secret';",
      "(function () {}).constructor.prototype.leftBehind = 'secret';",
      "Object.getPrototypeOf(Object.getPrototypeOf(new Uint8Array(1))).leftBehind = 'secret';",
      "Object.defineProperty(Object.prototype, 'spy', { get: function () { return 'secret'; } });",
      "Object.defineProperty(Math, 'max', { enumerable: true });",
      "Object.freeze(Math);",
      "Object.preventExtensions(JSON);",
      "Object.seal(Array.prototype);",
      "Object.setPrototypeOf(Math, null);",
      "Reflect.set(Date.prototype, 'leftBehind', 1);",
      "Date.prototype.setTime(5);",
      "performance.leftBehind = performance.now();",
      "hostFunction.leftBehind = 'secret';",
      "var t = hostFunction; t.prototype = 1;",
      "leftBehind = 1; delete this.leftBehind;",
      "try { Object.prototype.leftBehind = 1; throw new Error('x'); } catch (e) {}",
      "Object.prototype.leftBehind = 1; throw new Error('the run fails');",
  };
  for (bool moment_between : {false, true}) {
    for (const char* code : changes) EXPECT_FALSE(NextRunGetsTheSame(code, moment_between)) << code;
  }
}

TEST_F(EnvironmentPoolTest, ARunThatOnlyReadsOrMakesItsOwnObjectsIsReused) {
  const char* const harmless[] = {
      "",
      "var a = [1, 2]; a.push(3); a.length = 1;",
      "var o = { x: 1 }; o.y = Object.keys(Math).length; delete o.x;",
      "function f(n) { return n < 2 ? n : f(n - 1) + f(n - 2); } f(10);",
      "var s = 'a-b-c'.replace(/-/g, '+').split('+').join(); JSON.stringify({ s: s });",
      "var d = new Date(); d.setFullYear(2000); d.getTime();",
      "try { null.x; } catch (e) { e.message = 'mine'; }",
      "throw new Error('the run fails');",
      "var p = Object.create(Array.prototype); p.leftBehind = 1;",
      "var closures = []; for (var i = 0; i < 3; i++) closures.push(function () { return i; });",
  };
  for (bool moment_between : {false, true}) {
    for (const char* code : harmless) EXPECT_TRUE(NextRunGetsTheSame(code, moment_between)) << code;
  }
}

TEST_F(EnvironmentPoolTest, ANewEnvironmentDoesNotSeeWhatTheLastOneWasLeftWith) {
  EnvironmentPool::Lease lease = pool_.Take();
  duk_peval_string_noresult(lease.env, "Object.prototype.leftBehind = 'secret'; leftGlobal = 1;");
  pool_.GiveBack(lease);
  EnvironmentPool::Lease next = pool_.Take();
  duk_peval_string(next.env, "({}).leftBehind === undefined && typeof leftGlobal == 'undefined'");
  EXPECT_TRUE(duk_get_boolean(next.env, -1));
  pool_.GiveBack(next);
}

TEST_F(EnvironmentPoolTest, RunsInsideARunTakeEnvironmentsOfTheirOwn) {
  EnvironmentPool::Lease outer = pool_.Take();
  EnvironmentPool::Lease inner = pool_.Take();
  EXPECT_NE(outer.env, inner.env);
  pool_.GiveBack(inner);
  pool_.GiveBack(outer);
  EnvironmentPool::Lease again = pool_.Take();
  EXPECT_TRUE(again.env == outer.env || again.env == inner.env);
  pool_.GiveBack(again);
  EXPECT_EQ(pool_.made(), 2u);
}

}  // namespace
}  // namespace dorvak::host::jscript

// The classes the host offers by itself, before it looks in the registry: the objects that
// classic pages expect to find on any system (Scripting, streams, XML, HTTP, mail, lists,
// data access). Each family folder contributes one table of program identifiers and makers.
#ifndef DORVAK_RUNTIME_CLASSES_H_
#define DORVAK_RUNTIME_CLASSES_H_

#include <span>
#include <string_view>

#include "platform/automation/dispatch.h"

namespace dorvak::runtime {

// One class: a program identifier as pages write it (letter case is ignored when looking
// it up) and the function that makes a fresh object of it. A maker may throw Failure.
struct BuiltinClass {
  std::u16string_view prog_id;
  Ref<Dispatch> (*make)();
};

// Makes an object of the built-in class named `prog_id`, or answers null when no family
// offers that name (the caller then asks the registry).
Ref<Dispatch> CreateBuiltin(std::u16string_view prog_id);

// Every built-in class, in the order the families are listed; for documentation and tests.
std::span<const BuiltinClass> BuiltinClasses();

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_CLASSES_H_

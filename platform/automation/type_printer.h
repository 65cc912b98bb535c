// Type information as text, one member per line in slot order, so that a person can read
// the contract a library offers:
//   interface _File {IID} : Dispatch
//     1: [id(0x60030007)] Boolean SaveAs([in] Boolean OverWrite, [in] String Path, ...)
#ifndef DORVAK_PLATFORM_AUTOMATION_TYPE_PRINTER_H_
#define DORVAK_PLATFORM_AUTOMATION_TYPE_PRINTER_H_

#include <string>

#include "platform/automation/dispatch.h"

namespace dorvak {

std::string PrintTypeInfo(const TypeInfo& info);

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_TYPE_PRINTER_H_

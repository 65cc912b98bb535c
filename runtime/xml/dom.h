// The XML document object of classic pages (MSXML2.DOMDocument and its other names) over
// libxml2: the document, its nodes, node lists, attribute maps and the parse error. What
// the HTTP request object needs of it (a document from an answer's bytes, the bytes of a
// document it sends) is here too.
#ifndef DORVAK_RUNTIME_XML_DOM_H_
#define DORVAK_RUNTIME_XML_DOM_H_

#include <span>
#include <string>
#include <string_view>

#include "runtime/classes.h"

namespace dorvak::runtime {

std::span<const BuiltinClass> XmlClasses();

// A new document holding what `bytes` parse to; a document that does not parse is empty
// and says why in its parseError, as load leaves it.
Ref<Dispatch> DomDocumentFromBytes(std::string_view bytes);
// The UTF-8 bytes of `object` when it is a document of this family, as save writes them.
bool DomDocumentBytes(Dispatch* object, std::string* bytes);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_XML_DOM_H_

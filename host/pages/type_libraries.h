// <!--METADATA TYPE="typelib" ...--> in a page or its includes: a directive that names
// ADO's type library gives the page ADO's ad... constants, as the classic host did.
#ifndef DORVAK_HOST_PAGES_TYPE_LIBRARIES_H_
#define DORVAK_HOST_PAGES_TYPE_LIBRARIES_H_

#include "host/pages/page_template.h"

namespace dorvak::host {

// The page with the constants of the type libraries it names declared in its own language.
// A page that includes its own adovbs.inc keeps its own declarations instead.
PageTemplate ImportTypeLibraries(PageTemplate page);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_PAGES_TYPE_LIBRARIES_H_

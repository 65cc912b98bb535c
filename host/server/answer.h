// The whole answer to one exchange without the server: a page run on this thread, a file
// read into memory (for --run).
#ifndef DORVAK_HOST_SERVER_ANSWER_H_
#define DORVAK_HOST_SERVER_ANSWER_H_

#include "host/executor/page_run.h"
#include "host/http/exchange.h"
#include "host/pages/route.h"

namespace dorvak::host {

HttpResponse Answer(const PageEnvironment& env, Exchange& exchange, const Route& route);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SERVER_ANSWER_H_

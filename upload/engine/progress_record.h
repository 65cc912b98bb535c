// The progress record: the text of three decimal numbers (total, read, percent) joined by
// "," that an upload keeps in the user's session under its ID, and its two placeholders.
#ifndef DORVAK_UPLOAD_ENGINE_PROGRESS_RECORD_H_
#define DORVAK_UPLOAD_ENGINE_PROGRESS_RECORD_H_

#include <vector>

#include "platform/automation/text.h"

namespace dorvak::upload {

// Stored by an upload when its ID is assigned.
inline constexpr TextView kUploaderPlaceholder = u"100,1,1";
// Never stored: a reader takes it in place of a missing or blank value.
inline constexpr TextView kReaderPlaceholder = u"100,1,2";

Text ProgressRecord(Long total, Long read, Long percent);

// Splits at every ","; empty pieces count.
std::vector<Text> SplitRecord(TextView record);

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_ENGINE_PROGRESS_RECORD_H_

// What the fuzz targets share: the check of an invariant, which names the line that
// failed before it aborts; a scratch folder, made once per process, mapped as drive C:
// and removed at exit, with a listing of everything under it; cutting an input into texts.
#ifndef DORVAK_FUZZ_SCRATCH_H_
#define DORVAK_FUZZ_SCRATCH_H_

#include <string>
#include <vector>

namespace dorvak::fuzzing {

// (The defaults are the caller's file and line.)
void Check(bool holds, const char* file = __builtin_FILE(), int line = __builtin_LINE());

const std::string& Scratch();
// Paths relative to the scratch folder, of files and folders alike, sorted.
std::vector<std::string> Listing();
// Empties the scratch folder.
void Clear();
// The text up to the next NUL of `rest`, taken off it: how targets cut their input into
// several texts.
std::string NextPiece(std::string& rest);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace dorvak::fuzzing

#endif  // DORVAK_FUZZ_SCRATCH_H_

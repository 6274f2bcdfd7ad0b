// NZB files of stored messages: the parts of binary postings, grouped into
// files by name and numbered by their yEnc parts. The window's "Save as NZB"
// and the companion's `nzb --from` both write them this way.
#pragma once
#include <string>
#include <vector>

#include "message/nzb_file.h"

namespace PostingNzb {

// The NZB of the message files at `paths`, in any order. A file that is no
// part of a binary posting (no yEnc data, no "(i/N)" in its subject) or has
// no Message-ID is left out, with a line in *problems; so are the gaps and
// repeats NzbFile::check finds. False when nothing was left to write.
bool build(const std::vector<std::string> &paths, NzbFile *out, std::vector<std::string> *problems);

} // namespace PostingNzb

// SPDX-License-Identifier: MIT
// Taking the background marker and the output redirections off the end of a
// tokenised command line.
#pragma once

#include "process/arg_vector.h"

#include "ririzodizi.h"

namespace rzd {

// Looks at the last arguments only: a trailing "&", then at most two
// redirection clauses, the last one on the line first (it wins over the
// other). Taken arguments are dropped from args; file names in sym point
// into the arguments' text. Returns true when a "2>&1", "1>&2" (last clause)
// or "1>&1", "2>&2" asks to merge the two streams once both are known.
bool TakeLineEnd(ArgVector &args, UtilSymbols &sym);

} // namespace rzd

// Runs work over the rows of a grid or image on several threads when there
// is enough of it. Each row is computed alone, so results do not depend on
// the number of threads; the caller waits for all rows.
#pragma once

#include <cstdint>
#include <functional>

namespace marovane {

// Calls rows(begin, end) over chunks covering [0, count); on the caller
// alone when count * rowCost is below about 64k units or one thread is all
// there is (MAROVANE_THREADS caps it).
void ForRows(int count, int64_t rowCost, const std::function<void(int, int)>& rows);

}  // namespace marovane

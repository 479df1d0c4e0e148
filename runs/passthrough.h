// The pass-through of the first records (/O), ahead of every sorted record.
#pragma once

// Pass the first skipcount records (/O) straight through to the output,
// unsorted: they skip the sort, not the output (none is dropped).
void skiprecords();

// The pass-through of the first records (/O), ahead of every sorted record.
#pragma once

// Pass the first skipcount records straight through to the output.
void skiprecords();

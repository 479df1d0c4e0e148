// The merge of the runs and the last batch into the output.
#pragma once

// Close the input, merge the runs and the last batch into the output and
// delete each run once it is used up; the driver then finishes the sort.
void mergeruns();

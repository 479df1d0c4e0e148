// The merge of the runs and the last batch into the output.
#pragma once

// Merge, finish the output, report and end the program with exit code 0.
[[noreturn]] void mergeruns();

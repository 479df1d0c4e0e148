// The summary of the settings, printed before sorting.
#pragma once

// Print the file names, the options in force, the keys and their widths
// and the record width on standard output.
void showsettings();

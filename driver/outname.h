// The input's name checked and the output's default name.
#pragma once

// Refuse a .BAK input, derive the output name when none was given, then
// make the 64 work-file names. False when the derived output name is too
// long to hold.
bool makenames();

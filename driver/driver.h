// The program's entry and the order of its phases.
#pragma once

// Run the whole program; never returns.
[[noreturn]] int zephramain(int argc, char **argv);

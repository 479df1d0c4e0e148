/*
 * Passes the arguments to zephramain, which ends the process itself.
 */
#include "driver/driver.h"

int main(int argc, char **argv) { zephramain(argc, argv); }

/*
 * The process's exit status is whatever run() returns for the arguments.
 */
#include "run.h"

int main(int argc, char* argv[]) { return paklist::run(argc, argv); }

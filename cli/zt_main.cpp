// The zt program: everything is in zt::run (main.cpp).
#include "commands.h"

int main(int argc, char** argv) { return zt::run(argc, argv); }

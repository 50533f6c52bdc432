// "Vestrane Launcher.exe".

#include "Launcher.h"

int main(int argc, char** argv) { return Corvana::runApplication(argc, argv); }


#include "cmd/program/GeneratorMain.h"

int main(int argc, char** argv) { return Vorpex::RunGenerator(argc, argv); }

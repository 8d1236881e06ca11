/*
 * Hands argc and argv unchanged to startC2E as the program's entry point.
 */
#include "cli/c2e.hpp"

int main(int argc, char** argv) { pagelark::c2e::startC2E(argc, argv); }

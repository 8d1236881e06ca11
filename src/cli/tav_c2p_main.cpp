/*
 * Hands argc and argv unchanged to startC2P as the program's entry point.
 */
#include "cli/c2p.hpp"

int main(int argc, char** argv) { pagelark::c2p::startC2P(argc, argv); }

// The program's own options, --help and --version, answered before the run.
#pragma once

// With --help (-h) or --version (-V) as the only first argument, answers on
// standard output and ends the program (DosAnswer's exit rule); with any
// other first argument, or none, returns: that argument is the node text.
void DoorAnswerOptions(int argc, char** argv);

/*
 * Hands the command line to process_main, whose result becomes the exit status.
 */
#include "app/process_entry.h"

int main(int argc, char** argv) { return ql::app::process_main(argc, argv); }

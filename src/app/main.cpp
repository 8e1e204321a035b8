/*
 * Starts the program by handing the command line to principal, whose result becomes the exit
 * status.
 */
#include "app/principal.h"

int main(int argc, char** argv) {
    return velk::app::principal(argc, argv);
}

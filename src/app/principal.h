// The program's start: command line, second-start check, logging, the
// application, the browser, serving until Ctrl+C.
#pragma once

#include <string>

#include "commun/environnement.h"

namespace velk::app {

// Runs the program with the process's environment; returns its exit status.
int principal(int argc, char** argv);
// The same with the given environment.
int principal(int argc, char** argv, Environnement env);

// True when something accepts a TCP connection on 127.0.0.1 at that port within 0.5 s.
bool _port_occupe(int port);

// Opens the address in the default browser. False when none could be opened
// (no desktop, no browser): the caller tells the user where to go instead.
bool ouvrir_navigateur(const std::string& adresse);

}  // namespace velk::app

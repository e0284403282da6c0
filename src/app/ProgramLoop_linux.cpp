/*
 * Runs and ends Qt's core event loop through QCoreApplication's static calls.
 */
#include "app/ProgramLoop.h"

#include <QCoreApplication>

int RunProgramLoop() { return QCoreApplication::exec(); }

void QuitProgramLoop() { QCoreApplication::exit(0); }

#ifndef STARTUP_H
#define STARTUP_H

#include <QString>

namespace Startup {

// The scene the app loads: the installed one when it exists, else the one
// in "qml" beside the program.
QString scenePath();

// Builds the app's objects, shows the scene and runs the event loop;
// returns the loop's result.
int run(int argc, char **argv);

}

#endif

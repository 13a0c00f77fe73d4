// The viewer program's body: the Qt application, the test hooks the
// environment asks for, the close request on a termination signal, and the
// viewer's start.
#pragma once

namespace kiso::tvapp {

int ViewerMain(int argc, char** argv);

}  // namespace kiso::tvapp

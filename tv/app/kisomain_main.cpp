// kisomain: the television viewer.
#include "tv/app/viewer_main.h"

int main(int argc, char** argv) { return kiso::tvapp::ViewerMain(argc, argv); }

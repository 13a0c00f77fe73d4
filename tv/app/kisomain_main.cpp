// kisomain: the television viewer.
#include "platform/dynlib/library_lifetime.h"
#include "tv/app/preview_libraries.h"
#include "tv/app/viewer_main.h"

int main(int argc, char** argv) {
    // The tiled preview from its library beside the program; the viewer's
    // tests keep the default that fails every call. Kept loaded through
    // exit, when a preview's worker may still run.
    static kiso::dynlib::Immortal<kiso::tvapp::TileWallLibrary> tile_wall;
    kiso::tvapp::SetTileWall(tile_wall.Get());
    return kiso::tvapp::ViewerMain(argc, argv);
}

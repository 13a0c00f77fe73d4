// kisomain on the fake engine and the in-memory mixer, for the tests that
// run the viewer as a process while the real engines are not built. With
// KISO_TEST_ENGINE_LOG set, the engine's calls are written to that file,
// one a line, when the viewer ends.
#include "platform/mixer/fake_mixer.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/app/viewer_main.h"

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    kiso::mixer::FakeMixer mixer;
    kiso::tvapi::testing::FakeEngineScript script;
    kiso::tvapi::testing::ScopedFakeEngines engines(script);
    const int rc = kiso::tvapp::ViewerMain(argc, argv);
    if (const char* log = std::getenv("KISO_TEST_ENGINE_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app);
        for (const std::string& line : script.Log()) out << line << '\n';
    }
    return rc;
}

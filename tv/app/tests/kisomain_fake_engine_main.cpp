// kisomain on the fake engine and the in-memory mixer, for the tests that
// run the viewer as a process while the real engines are not built.
#include "platform/mixer/fake_mixer.h"
#include "tv/api/tests/fake_engine.h"
#include "tv/app/viewer_main.h"

int main(int argc, char** argv) {
    kiso::mixer::FakeMixer mixer;
    kiso::tvapi::testing::FakeEngineScript script;
    kiso::tvapi::testing::ScopedFakeEngines engines(script);
    return kiso::tvapp::ViewerMain(argc, argv);
}

/*
 * Drives GraphHelper on a real filter graph filled with small test filters: running and stopping,
 * adding filters by class or name, finding and connecting pins, and removing part of a chain. A
 * test builds an empty graph through TestGraph, adds filters under names, connects them, then
 * checks result codes and what the graph holds. Before Build there is no graph, and running or
 * asking for the state gives E_FAIL. One test also enters a transform in the filter and class
 * registries and takes it out after its graph is gone.
 */
#include "dvdvr/decoder/graph_helper.h"

#include <gtest/gtest.h>

#include "platform/com/factory.h"
#include "platform/media/kiso_media.h"
#include "platform/media/tests/test_filters.h"

namespace kiso::playback {
namespace {

using namespace com;
using namespace media;
using namespace media::testing;

// Build makes an empty graph and adds no filters, so a test decides what goes in. The using
// declarations lift the helper's building steps into the public part, where the test bodies can
// call them.
class TestGraph final : public GraphHelper {
public:
    HRESULT Build() override { return CreateGraph(); }
    HRESULT Teardown() override {
        ReleaseGraph();
        return S_OK;
    }
    using GraphHelper::AddFilterByClass;
    using GraphHelper::AddFilterOnce;
    using GraphHelper::ConnectFilters;
    using GraphHelper::ConnectPinsDirect;
    using GraphHelper::ConnectPinsThroughGraph;
    using GraphHelper::HasFilterOfClass;
    using GraphHelper::RemoveFilterTree;
};

// A filter whose pause fails, so that the graph cannot run.
class Unwilling final : public BaseFilter {
public:
    // With no pins it can join a graph without being connected; its part is to fail when the graph
    // pauses its filters on the way to running.
    Unwilling() : BaseFilter(MakeGuid("5A000000-0000-0000-0000-0000000000B1")) {}
    HRESULT Pause() override { return E_UNEXPECTED; }

protected:
    int Pins() override { return 0; }
    BasePin* PinAt(int) override { return nullptr; }
};

// Compares interface pointers, so another object of the same class does not count. The ComPtr is
// declared inside the loop, so the reference from GetFilter is dropped before the next pass.
bool InGraph(IFilterGraph* graph, IBaseFilter* filter) {
    for (int i = 0; i < graph->FilterCount(); ++i) {
        ComPtr<IBaseFilter> f;
        graph->GetFilter(i, f.put());
        if (f.get() == filter) return true;
    }
    return false;
}

TEST(GraphHelperGraph, RunsStopsAndReportsAFailingRun) {
    TestGraph g;
    EXPECT_EQ(g.RunGraph(), E_FAIL);  // no graph manager yet
    EXPECT_EQ(g.GetGraphState(), E_FAIL);
    EXPECT_FALSE(g.IsGraphRunning());
    ASSERT_EQ(g.Build(), S_OK);
    // Without a clock the run does not wait for presentation times.
    QueryAs<IMediaFilter>(g.graph())->SetSyncSource(nullptr);
    auto source = MakeObject<TestSource>(3);
    auto renderer = MakeObject<TestRenderer>();
    ASSERT_EQ(g.graph()->AddFilter(source.get(), "source"), S_OK);
    ASSERT_EQ(g.graph()->AddFilter(renderer.get(), "renderer"), S_OK);
    ASSERT_EQ(g.ConnectFilters(source.get(), renderer.get(), GUID_NULL, GUID_NULL), S_OK);
    ASSERT_EQ(g.RunGraph(), S_OK);
    EXPECT_TRUE(g.IsGraphRunning());
    // S_FALSE would pass here too, since a pause may still be completing when the call returns;
    // run and stop must give exactly S_OK.
    EXPECT_TRUE(Succeeded(g.PauseGraph()));
    EXPECT_EQ(g.GetGraphState(), 1);
    EXPECT_EQ(g.StopGraph(), S_OK);
    EXPECT_EQ(g.GetGraphState(), 0);

    // The source and renderer still work, so the failure below comes from this one filter. It is
    // enough to fail the whole run and to leave the graph reported as not running.
    auto unwilling = MakeObject<Unwilling>();
    ASSERT_EQ(g.graph()->AddFilter(unwilling.get(), "unwilling"), S_OK);
    EXPECT_TRUE(Failed(g.RunGraph()));
    EXPECT_FALSE(g.IsGraphRunning());
    g.Teardown();
}

TEST(GraphHelperGraph, AddsFiltersByClassAndOnce) {
    TestGraph g;
    ASSERT_EQ(g.Build(), S_OK);
    // No factory knows this class, so a call that succeeds with it cannot have created a filter.
    const Guid unregistered = MakeGuid("5A000000-0000-0000-0000-0000000000B2");
    auto renderer = MakeObject<TestRenderer>();
    ASSERT_EQ(g.graph()->AddFilter(renderer.get(), "renderer"), S_OK);

    // Found by name: handed back, nothing created.
    ComPtr<IBaseFilter> slot;
    EXPECT_EQ(g.AddFilterByClass(unregistered, "renderer", &slot), S_OK);
    EXPECT_EQ(slot.get(), static_cast<IBaseFilter*>(renderer.get()));
    // The slot now holds the very filter found under that name, which is accepted as S_OK; a slot
    // holding a different filter gives S_FALSE below.
    EXPECT_EQ(g.AddFilterByClass(unregistered, "renderer", &slot), S_OK);
    ComPtr<IBaseFilter> other(MakeObject<TestRenderer>().get());
    EXPECT_EQ(g.AddFilterByClass(unregistered, "renderer", &other), S_FALSE);

    // Not found: made through the class factories, or the caller's filter.
    ComPtr<IBaseFilter> made;
    // An empty slot under a new name forces creation, so the missing factory shows as the error
    // and the slot stays empty.
    EXPECT_EQ(g.AddFilterByClass(unregistered, "made", &made), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(made);
    // A filled slot under a new name is added as it is, and the class id is not looked up.
    EXPECT_EQ(g.AddFilterByClass(unregistered, "other", &other), S_OK);
    EXPECT_TRUE(InGraph(g.graph(), other.get()));
    // A failed add is reported: the filter is in the graph already.
    EXPECT_TRUE(Failed(g.AddFilterByClass(unregistered, "again", &other)));

    EXPECT_EQ(g.HasFilterOfClass(TestRenderer::kClsid), S_OK);
    EXPECT_EQ(g.HasFilterOfClass(TestSource::kClsid), VFW_E_NOT_FOUND);
    const int count = g.graph()->FilterCount();
    // Both the object and the name are new, yet the call succeeds without adding: a filter of the
    // same class is already in the graph.
    EXPECT_EQ(g.AddFilterOnce(MakeObject<TestRenderer>().get(), "third"), S_OK);
    EXPECT_EQ(g.graph()->FilterCount(), count);
    g.Teardown();
}

TEST(GraphHelperGraph, FindsPinsAndConnectsThroughARegisteredTransform) {
    const KisoRegPinType in_a{MEDIATYPE_Video, kSubA}, out_b{MEDIATYPE_Video, kSubB};
    const KisoRegPin pins[] = {{0, 1, &in_a}, {1, 1, &out_b}};
    // The filter registration describes the transform by its pin types, kSubA in and kSubB out, so
    // the graph can pick it; the class registration below lets the graph create it. Both are
    // needed for the connection.
    const KisoRegFilter reg{CopyTransform<7>::kClsid, "converter", nullptr, KISO_MERIT_NORMAL, 2, pins};
    ASSERT_EQ(KisoMedia_RegisterFilter(nullptr, &reg), S_OK);
    ASSERT_EQ(KisoCom_RegisterClass(&reg.clsid, CreateOf<CopyTransform<7>>), S_OK);
    {
        // This scope releases the graph, filters and pins before the class is unregistered.
        TestGraph g;
        ASSERT_EQ(g.Build(), S_OK);
        auto source = MakeObject<TestSource>(3);
        // The renderer is set up for kSubB while the source offers kSubA, so the converter has to
        // go between them.
        auto renderer = MakeObject<TestRenderer>(kSubB);
        ASSERT_EQ(g.graph()->AddFilter(source.get(), "source"), S_OK);
        ASSERT_EQ(g.graph()->AddFilter(renderer.get(), "renderer"), S_OK);
        ComPtr<IPin> out = FindFreePin(source.get(), PinDirection::Output, MEDIATYPE_Video, kSubA);
        ComPtr<IPin> in = FindPinByName(renderer.get(), "In", PinDirection::Input);
        ASSERT_TRUE(out && in);
        EXPECT_FALSE(FindFreePin(source.get(), PinDirection::Output, MEDIATYPE_Audio, GUID_NULL));
        EXPECT_FALSE(FindPinByName(renderer.get(), "In", PinDirection::Output));
        // Pin names must match in full; a beginning such as "I" for "In" finds nothing.
        EXPECT_FALSE(FindPinByName(renderer.get(), "I", PinDirection::Input));

        EXPECT_EQ(g.ConnectPinsThroughGraph(in.get(), out.get()), E_FAIL);  // directions swapped
        ASSERT_EQ(g.ConnectPinsThroughGraph(out.get(), in.get()), S_OK);
        // Source, renderer and the converter that the connection put in.
        EXPECT_EQ(g.graph()->FilterCount(), 3);
        EXPECT_EQ(g.HasFilterOfClass(reg.clsid), S_OK);
        EXPECT_EQ(g.ConnectPinsThroughGraph(out.get(), in.get()), E_FAIL);  // connected
        // FindFreePin passes over connected pins and FindAnyPin does not; GUID_NULL leaves the
        // type open in both.
        EXPECT_FALSE(FindFreePin(source.get(), PinDirection::Output, GUID_NULL, GUID_NULL));
        EXPECT_TRUE(FindAnyPin(source.get(), PinDirection::Output, GUID_NULL, GUID_NULL));
        g.Teardown();
    }
    KisoCom_UnregisterClass(&reg.clsid, CreateOf<CopyTransform<7>>);
    KisoMedia_UnregisterFilter(nullptr, &reg.clsid);
}

TEST(GraphHelperGraph, RemovesWhatLiesDownstreamOfAFedDecoder) {
    TestGraph g;
    ASSERT_EQ(g.Build(), S_OK);
    auto source = MakeObject<TestSource>(3);
    auto decoder = MakeObject<CopyTransform<0>>();
    auto renderer = MakeObject<TestRenderer>(kSubB);
    ASSERT_EQ(g.graph()->AddFilter(source.get(), "source"), S_OK);
    ASSERT_EQ(g.graph()->AddFilter(decoder.get(), "decoder"), S_OK);
    ASSERT_EQ(g.graph()->AddFilter(renderer.get(), "renderer"), S_OK);
    ASSERT_EQ(g.ConnectFilters(source.get(), decoder.get(), MEDIATYPE_Video, kSubA), S_OK);
    ASSERT_EQ(g.ConnectFilters(decoder.get(), renderer.get(), MEDIATYPE_Video, kSubB), S_OK);

    // Two pins connected to each other: nothing to do; to another pin: refused.
    ComPtr<IPin> out = FindAnyPin(source.get(), PinDirection::Output, GUID_NULL, GUID_NULL);
    ComPtr<IPin> decoder_in = FindAnyPin(decoder.get(), PinDirection::Input, GUID_NULL, GUID_NULL);
    ComPtr<IPin> renderer_in = FindAnyPin(renderer.get(), PinDirection::Input, GUID_NULL, GUID_NULL);
    EXPECT_EQ(g.ConnectPinsDirect(out.get(), decoder_in.get(), nullptr), S_OK);
    EXPECT_EQ(g.ConnectPinsDirect(out.get(), renderer_in.get(), nullptr), E_FAIL);

    // The decoder's input is connected, so it counts as fed and stays. Its output is freed because
    // the renderer behind it goes, while the link from the source is kept.
    ASSERT_EQ(g.RemoveFilterTree(decoder.get()), S_OK);
    EXPECT_TRUE(InGraph(g.graph(), decoder.get()));
    EXPECT_FALSE(InGraph(g.graph(), renderer.get()));
    EXPECT_TRUE(InGraph(g.graph(), source.get()));
    EXPECT_FALSE(FindFreePin(decoder.get(), PinDirection::Input, GUID_NULL, GUID_NULL));
    EXPECT_TRUE(FindFreePin(decoder.get(), PinDirection::Output, GUID_NULL, GUID_NULL));

    // From the source on, the whole chain goes.
    ASSERT_EQ(g.RemoveFilterTree(source.get()), S_OK);
    // The source has no input that feeds it, so it is removed together with the decoder behind it.
    EXPECT_EQ(g.graph()->FilterCount(), 0);
    g.Teardown();
}

}  // namespace
}  // namespace kiso::playback

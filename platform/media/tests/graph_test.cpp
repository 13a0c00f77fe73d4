/*
 * These tests build small filter graphs from a test source, a test renderer and now and then a
 * transform, then drive them through the interfaces of the graph object. Filters are added and
 * connected while stopped, the graph is paused or run, the source sends numbered frames, and the
 * renderer keeps the numbers it showed, which the tests compare with a range. Playback runs on
 * other threads, so results are awaited through events, GetState or polling. Without a clock
 * frames are shown as they come; with a FakeClock the test decides when each is due. The filter
 * registry is shared by the process, so tests that register filters also remove them.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <thread>

#include "platform/com/factory.h"
#include "platform/media/devices.h"
#include "platform/media/filter_graph.h"
#include "platform/media/kiso_media.h"
#include "platform/media/tests/test_filters.h"

namespace kiso::media {
namespace {

using namespace com;
using namespace testing;

// One graph object seen through several of its interfaces. `builder` must stay the first member,
// because members are initialised in order and the others are queried from it. `clock` is the
// interface on which the graph's clock is set and read, not a clock itself.
struct Graph {
    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    ComPtr<IMediaEvent> events = builder.As<IMediaEvent>();
    ComPtr<IMediaSeeking> seeking = builder.As<IMediaSeeking>();
    ComPtr<IMediaFilter> clock = builder.As<IMediaFilter>();

    // The next event that is not one of `skip`.
    int32_t NextEvent(uint32_t timeout_ms = 5000) {
        int32_t code = 0;
        intptr_t p1 = 0, p2 = 0;
        // A timeout and any other failure both come back as -1, which WaitFor takes as the end of
        // the events.
        if (events->GetEvent(&code, &p1, &p2, timeout_ms) != S_OK) return -1;
        return code;
    }
    // Waits for an event with this code, dropping others.
    bool WaitFor(int32_t code) {
        // Bounded to 50 events, so a stream of other events cannot keep a test going. What is
        // dropped here is gone for later waits, so the order in which a test waits for codes
        // matters.
        for (int i = 0; i < 50; ++i) {
            const int32_t got = NextEvent();
            if (got == code) return true;
            if (got < 0) return false;
        }
        return false;
    }
};

// A source and a renderer of the same type, connected, without a clock.
struct Chain : Graph {
    ComPtr<TestSource> source;
    ComPtr<TestRenderer> renderer;
    // With `use_clock` false the sync source is set to null, and frames are rendered without
    // waiting for their times. With true the graph keeps its own choice of clock, or the test sets
    // one before Run.
    explicit Chain(int frames, bool use_clock = false) {
        source = MakeObject<TestSource>(frames);
        renderer = MakeObject<TestRenderer>();
        EXPECT_EQ(S_OK, builder->AddFilter(source.get(), "source"));
        EXPECT_EQ(S_OK, builder->AddFilter(renderer.get(), "renderer"));
        if (!use_clock) {
            EXPECT_EQ(S_OK, clock->SetSyncSource(nullptr));
        }
        EXPECT_EQ(S_OK, builder->ConnectDirect(source->out(), renderer->in(), nullptr));
    }
};

// Polls for about five seconds (1000 rounds of 5 ms), with one last look after the final sleep.
// `done` runs on the test's thread while the graph is working, so it may only read what can be
// read during playback.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The end is not included: Range(0, 3) is 0, 1, 2, which are the frames of a source made with
// three.
std::vector<int32_t> Range(int from, int to) {
    std::vector<int32_t> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(Graph, AddsFindsEnumeratesAndRemovesFilters) {
    Graph g;
    auto a = MakeObject<TestRenderer>(), b = MakeObject<TestRenderer>();
    EXPECT_EQ(S_OK, g.builder->AddFilter(a.get(), "out"));
    // A taken name is no failure: the filter is added under a changed name, "out 0001", and the
    // success code says so. Adding the same filter object twice is refused, whatever the name.
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.builder->AddFilter(b.get(), "out"));
    EXPECT_EQ(E_INVALIDARG, g.builder->AddFilter(a.get(), "again"));
    FilterInfo info;
    b->QueryFilterInfo(&info);
    EXPECT_EQ("out 0001", info.name);
    EXPECT_EQ(static_cast<IFilterGraph*>(g.builder.get()), info.graph);
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(S_OK, g.builder->FindFilterByName("out 0001", found.put()));
    EXPECT_EQ(static_cast<IBaseFilter*>(b.get()), found.get());
    EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->FindFilterByName("none", found.put()));
    ASSERT_EQ(2, g.builder->FilterCount());
    ComPtr<IBaseFilter> first;
    EXPECT_EQ(S_OK, g.builder->GetFilter(0, first.put()));
    // Index 2 is one past the last of two filters. The end is told by a success code, so a loop
    // over the filters has to compare with S_OK instead of testing for failure.
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, g.builder->GetFilter(2, first.put()));
    EXPECT_EQ(S_OK, g.builder->RemoveFilter(a.get()));
    EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->RemoveFilter(a.get()));
    a->QueryFilterInfo(&info);
    // Removal also clears the filter's own link to the graph.
    EXPECT_EQ(nullptr, info.graph);
    EXPECT_EQ(1, g.builder->FilterCount());
}

TEST(Graph, ConnectsDirectlyAndRefusesWithCodes) {
    Chain c(1);
    MediaType mt;
    // ConnectDirect was given no type, so this is the one that the two pins agreed on.
    ASSERT_EQ(S_OK, c.renderer->in()->ConnectionMediaType(&mt));
    EXPECT_EQ(kSubA, mt.subtype);
    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, c.source->out()->ConnectedTo(peer.put()));
    EXPECT_EQ(c.renderer->in(), peer.get());
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, c.builder->ConnectDirect(c.source->out(), c.renderer->in(), nullptr));

    auto other_source = MakeObject<TestSource>(1);
    auto b_renderer = MakeObject<TestRenderer>(kSubB);
    auto outside = MakeObject<TestRenderer>();
    c.builder->AddFilter(other_source.get(), "a");
    c.builder->AddFilter(b_renderer.get(), "b");
    // The code depends on who chose the type. With null the pins look for a common one and find
    // none; with a complete type, as in the next attempt, that type itself is turned down.
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, c.builder->ConnectDirect(other_source->out(), b_renderer->in(), nullptr));
    MediaType wrong = TypeOf(kSubB);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, c.builder->ConnectDirect(other_source->out(), b_renderer->in(), &wrong));
    // The output pin comes first, and swapped arguments are not put right.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, c.builder->ConnectDirect(b_renderer->in(), other_source->out(), nullptr));
    EXPECT_EQ(VFW_E_NOT_IN_GRAPH, c.builder->ConnectDirect(other_source->out(), outside->in(), nullptr));
    // The refused attempts have left the pin unconnected. The same holds for the output of
    // `other_source`, which connects below after taking part in several of them.
    EXPECT_FALSE(b_renderer->in()->ConnectedTo(peer.put()) == S_OK);
    // A partial type picks among the pins' own types.
    auto a_renderer = MakeObject<TestRenderer>();
    c.builder->AddFilter(a_renderer.get(), "c");
    MediaType partial;
    partial.majortype = MEDIATYPE_Video;
    EXPECT_EQ(S_OK, c.builder->ConnectDirect(other_source->out(), a_renderer->in(), &partial));

    ASSERT_TRUE(Succeeded(c.control->Pause()));
    // Connections are fixed while the graph is paused or running, even when the pin is asked
    // directly.
    EXPECT_EQ(VFW_E_NOT_STOPPED, c.source->out()->Disconnect());
    c.control->Stop();
    // Disconnect frees just the pin it is given. The renderer's end is still connected afterwards
    // and needs its own call, and a repeated call on a free pin answers S_FALSE.
    EXPECT_EQ(S_OK, c.builder->Disconnect(c.source->out()));
    EXPECT_EQ(S_OK, c.builder->Disconnect(c.renderer->in()));
    EXPECT_EQ(S_FALSE, c.builder->Disconnect(c.renderer->in()));
}

TEST(Graph, ConnectGoesThroughTheBestRegisteredTransformThatWorks) {
    // 1 refuses, 2 works with a lower merit than 1, 3 works with less, 4 is
    // not to be used at all.
    const KisoRegPinType in_a{MEDIATYPE_Video, kSubA}, out_b{MEDIATYPE_Video, kSubB};
    // Each pin entry gives the direction (0 for input, 1 for output), the number of types and the
    // types. All four filters claim to turn A into B, so merit alone decides the order in which
    // they are tried.
    const KisoRegPin pins[] = {{0, 1, &in_a}, {1, 1, &out_b}};
    const KisoRegFilter regs[] = {
        {CopyTransform<1>::kClsid, "refusing", nullptr, KISO_MERIT_PREFERRED, 2, pins},
        {CopyTransform<2>::kClsid, "good", nullptr, KISO_MERIT_NORMAL, 2, pins},
        {CopyTransform<3>::kClsid, "lesser", nullptr, KISO_MERIT_UNLIKELY, 2, pins},
        {CopyTransform<4>::kClsid, "unused", nullptr, KISO_MERIT_DO_NOT_USE, 2, pins},
    };
    const KisoCreateFn creators[] = {CreateOf<CopyTransform<1>>, CreateOf<CopyTransform<2>>,
                                     CreateOf<CopyTransform<3>>, CreateOf<CopyTransform<4>>};
    // Two registrations are needed: the filter entry tells Connect what the filter takes and
    // gives, and the class entry tells how to create it.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(nullptr, &regs[i]));
        ASSERT_EQ(S_OK, KisoCom_RegisterClass(&regs[i].clsid, creators[i]));
    }
    {
        // The scope ends the graph and its filters before their classes are unregistered below.
        Graph g;
        g.clock->SetSyncSource(nullptr);
        auto source = MakeObject<TestSource>(3);
        auto renderer = MakeObject<TestRenderer>(kSubB);
        g.builder->AddFilter(source.get(), "source");
        g.builder->AddFilter(renderer.get(), "renderer");
        ASSERT_EQ(S_OK, g.builder->Connect(source->out(), renderer->in()));
        ASSERT_EQ(3, g.builder->FilterCount());  // the refusing one was taken out again
        ComPtr<IBaseFilter> mid;
        // Filters are numbered in the order they were added, so the one that Connect put in comes
        // after the source and the renderer.
        ASSERT_EQ(S_OK, g.builder->GetFilter(2, mid.put()));
        Guid clsid;
        mid->GetClassID(&clsid);
        EXPECT_EQ(CopyTransform<2>::kClsid, clsid);
        // Samples flow through it.
        ASSERT_EQ(S_OK, g.control->Run());
        int32_t code = 0;
        ASSERT_EQ(S_OK, g.events->WaitForCompletion(5000, &code));
        EXPECT_EQ(EC_COMPLETE, code);
        EXPECT_EQ(Range(0, 3), renderer->rendered());
        g.control->Stop();

        // Nothing registered turns B into A.
        auto source_b = MakeObject<TestSource>(1, kSubB);
        auto renderer_a = MakeObject<TestRenderer>();
        g.builder->AddFilter(source_b.get(), "b");
        g.builder->AddFilter(renderer_a.get(), "a");
        EXPECT_EQ(VFW_E_CANNOT_CONNECT, g.builder->Connect(source_b->out(), renderer_a->in()));
        // The three from before plus the two just added: a failed Connect leaves no filter of its
        // own behind.
        EXPECT_EQ(5, g.builder->FilterCount());
    }
    // The entries would otherwise stay for the whole process and change the results of other
    // tests, such as the one that counts the registered filters.
    for (int i = 0; i < 4; ++i) {
        KisoMedia_UnregisterFilter(nullptr, &regs[i].clsid);
        KisoCom_UnregisterClass(&regs[i].clsid, creators[i]);
    }
}

// A renderer that serves several devices.
class DeviceFilter final : public BaseRenderer, public IDeviceInstance {
public:
    DeviceFilter() : BaseRenderer(TestRenderer::kClsid) {}
    // Both bases declare these three methods. Forwarding them to BaseRenderer gives the object one
    // reference count, whichever interface a caller holds.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseRenderer::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseRenderer::AddRef(); }
    uint32_t Release() override { return BaseRenderer::Release(); }
    // Keeps the instance string, so that the test can see which device entry the filter was bound
    // to.
    HRESULT Load(const std::string&, const std::string& inst) override {
        instance = inst;
        return S_OK;
    }
    std::string instance;

protected:
    // Without this offer, a caller that holds the filter as IBaseFilter could not get at Load.
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseRenderer::QueryExtra(iid, out) || Offer<IDeviceInstance>(iid, this, out);
    }
    HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

TEST(Registry, FindsByTypeAndLeastMeritInMeritOrderAndListsCategories) {
    const Guid c1 = MakeGuid("7E570000-0000-0000-0000-0000000000E1"), c2 = MakeGuid("7E570000-0000-0000-0000-0000000000E2"),
               c3 = MakeGuid("7E570000-0000-0000-0000-0000000000E3");
    const Guid sub_x = MakeGuid("7E570000-0000-0000-0000-0000000000F1");
    // GUID_NULL as subtype stands for any subtype, so `any_video` also matches a search for `x`.
    const KisoRegPinType any_video{MEDIATYPE_Video, GUID_NULL}, x{MEDIATYPE_Video, sub_x},
        audio{MEDIATYPE_Audio, GUID_NULL};
    const KisoRegPin video_in[] = {{0, 1, &any_video}}, x_in[] = {{0, 1, &x}}, audio_out[] = {{1, 1, &audio}};
    // The merits are chosen out of order with respect to registration: 0x300000, 0x700000,
    // 0x500000. A result in merit order thus cannot be mistaken for one in registration order.
    const KisoRegFilter f1{c1, "low", nullptr, 0x300000, 1, video_in};
    const KisoRegFilter f2{c2, "high", nullptr, 0x700000, 1, x_in};
    const KisoRegFilter f3{c3, "audio", nullptr, 0x500000, 1, audio_out};
    ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(nullptr, &f1));
    ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(nullptr, &f2));
    ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(nullptr, &f3));
    EXPECT_EQ(S_FALSE, KisoMedia_RegisterFilter(nullptr, &f3));  // replaces

    Guid found[4];
    uint32_t n = 0;
    // The arguments are the least merit, the input types, the output types, and the array with its
    // capacity. f3 has no input for `x` and stays out; of the others f2 comes first, as 0x700000
    // is above 0x300000.
    ASSERT_EQ(S_OK, KisoMedia_FindFilters(0, &x, 1, nullptr, 0, found, 4, &n));
    ASSERT_EQ(2u, n);  // the wildcard pin takes it too
    EXPECT_EQ(c2, found[0]);
    EXPECT_EQ(c1, found[1]);
    // The limit of 0x400000 lies between the two merits and cuts off f1.
    ASSERT_EQ(S_OK, KisoMedia_FindFilters(0x400000, &x, 1, nullptr, 0, found, 4, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(c2, found[0]);
    ASSERT_EQ(S_OK, KisoMedia_FindFilters(0, nullptr, 0, &audio, 1, found, 1, &n));
    ASSERT_EQ(1u, n);
    EXPECT_EQ(c3, found[0]);
    // With no limits every entry matches. The count may exceed the capacity, here 3 against 1, so
    // a caller must not read `n` entries without comparing the two.
    ASSERT_EQ(S_OK, KisoMedia_FindFilters(0, nullptr, 0, nullptr, 0, found, 1, &n));
    EXPECT_EQ(3u, n);  // the count of all, though one fitted

    // Devices: entries with a friendly name that bind to a filter class.
    const KisoRegFilter cam0{TestRenderer::kClsid, "Tuner Card A", "/dev/video0", KISO_MERIT_NORMAL, 0, nullptr};
    const KisoRegFilter cam1{TestRenderer::kClsid, "Tuner Card B", "/dev/video1", KISO_MERIT_NORMAL, 0, nullptr};
    ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(&CLSID_VideoInputDeviceCategory, &cam0));
    ASSERT_EQ(S_OK, KisoMedia_RegisterFilter(&CLSID_VideoInputDeviceCategory, &cam1));
    // Eight bytes hold seven characters and the terminating zero, which is why the name ends at
    // "Tuner C". The text stays a valid string even when it is cut.
    char name[8], instance[32];
    Guid clsid;
    uint32_t merit = 0;
    ASSERT_EQ(S_OK, KisoMedia_EnumCategory(&CLSID_VideoInputDeviceCategory, 1, &clsid, &merit, name, sizeof name,
                                           instance, sizeof instance));
    EXPECT_STREQ("Tuner C", name);  // cut to the buffer
    EXPECT_STREQ("/dev/video1", instance);
    EXPECT_EQ(TestRenderer::kClsid, clsid);
    EXPECT_EQ(S_FALSE, KisoMedia_EnumCategory(&CLSID_VideoInputDeviceCategory, 2, &clsid, &merit, name, sizeof name,
                                              instance, sizeof instance));
    // `clsid` was filled by the enumeration and is the class id of TestRenderer. Registering
    // DeviceFilter under it makes BindDevice create a DeviceFilter.
    ASSERT_EQ(S_OK, KisoCom_RegisterClass(&clsid, CreateOf<DeviceFilter>));
    const auto devices = EnumDevices(CLSID_VideoInputDeviceCategory);
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("Tuner Card A", devices[0].friendly_name);
    ComPtr<IBaseFilter> bound = BindDevice(devices[1]);
    ASSERT_TRUE(bound);
    // The cast goes down in two steps from IBaseFilter. It is unchecked and holds only because the
    // class registered above creates DeviceFilter objects.
    EXPECT_EQ("/dev/video1", static_cast<DeviceFilter*>(static_cast<BaseRenderer*>(bound.get()))->instance);
    KisoCom_UnregisterClass(&clsid, CreateOf<DeviceFilter>);

    // Unregistering goes by class id, so one call removes both devices, and the category is then
    // empty from index 0 on.
    EXPECT_EQ(S_OK, KisoMedia_UnregisterFilter(&CLSID_VideoInputDeviceCategory, &TestRenderer::kClsid));
    EXPECT_EQ(S_FALSE, KisoMedia_EnumCategory(&CLSID_VideoInputDeviceCategory, 0, &clsid, &merit, name, sizeof name,
                                              instance, sizeof instance));
    for (const Guid* c : {&c1, &c2, &c3}) EXPECT_EQ(S_OK, KisoMedia_UnregisterFilter(nullptr, c));
    EXPECT_EQ(S_FALSE, KisoMedia_UnregisterFilter(nullptr, &c1));
}

TEST(Graph, RunsToCompletionWithEventsOnAPollableDescriptor) {
    Chain c(5);
    int fd = -1;
    ASSERT_EQ(S_OK, c.events->GetEventHandle(&fd));
    ASSERT_EQ(S_OK, c.control->Run());
    pollfd p{fd, POLLIN, 0};
    // The descriptor becomes readable when an event is queued, so a program can wait for the graph
    // in its own poll loop.
    ASSERT_EQ(1, poll(&p, 1, 5000));
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(Range(0, 5), c.renderer->rendered());
    EXPECT_EQ(0, poll(&p, 1, 0));  // drained
    intptr_t p1, p2;
    // E_ABORT is the answer when no event came within the time given, here none at all.
    EXPECT_EQ(E_ABORT, c.events->GetEvent(&code, &p1, &p2, 0));
    FilterState s;
    EXPECT_EQ(S_OK, c.control->GetState(0, &s));
    // Reaching the end does not stop the graph. It stays running until Stop is called.
    EXPECT_EQ(FilterState::Running, s);
    EXPECT_EQ(S_OK, c.control->Stop());
}

TEST(Graph, CompletesOnlyWhenEveryRendererEnded) {
    Graph g;
    g.clock->SetSyncSource(nullptr);
    auto s1 = MakeObject<TestSource>(2), s2 = MakeObject<TestSource>(2);
    auto r1 = MakeObject<TestRenderer>(), r2 = MakeObject<TestRenderer>();
    // All four ask for the name "f", which is allowed, since the graph renames duplicates. The
    // list spells out its element type because sources and renderers have different pointer types.
    for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{s1.get(), s2.get(), r1.get(), r2.get()})
        g.builder->AddFilter(f, "f");
    g.builder->ConnectDirect(s1->out(), r1->in(), nullptr);
    g.builder->ConnectDirect(s2->out(), r2->in(), nullptr);
    // The gate is closed before Run, so no frame of the second source can slip through first.
    s2->gate.Reset();  // the second holds back
    ASSERT_EQ(S_OK, g.control->Run());
    ASSERT_TRUE(Eventually([&] { return r1->rendered().size() == 2; }));
    int32_t code = 0;
    // The first renderer has shown both of its frames, yet the graph reports nothing while the
    // second stream is open.
    EXPECT_EQ(E_ABORT, g.events->WaitForCompletion(50, &code));
    s2->gate.Set();
    ASSERT_EQ(S_OK, g.events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(E_ABORT, g.events->WaitForCompletion(50, &code));  // once
    g.control->Stop();
}

TEST(Graph, PauseIsTransitionalUntilTheRendererHoldsASample) {
    Chain c(3);
    // The gate must be closed before Pause, or a first sample could arrive at once and the
    // transition would be over before it is looked at.
    c.source->gate.Reset();
    EXPECT_EQ(S_FALSE, c.control->Pause());
    FilterState s;
    // GetState reports the state being entered, and its return code tells whether the graph has
    // got there. Code that reads only `s` would take the graph for paused already.
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, c.control->GetState(20, &s));
    EXPECT_EQ(FilterState::Paused, s);
    c.source->gate.Set();
    EXPECT_EQ(S_OK, c.control->GetState(5000, &s));
    EXPECT_TRUE(c.WaitFor(EC_PAUSED));
    EXPECT_TRUE(c.renderer->rendered().empty());  // held, not shown
    ASSERT_EQ(S_OK, c.control->Run());
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    // Frame 0, held since the pause, is shown first on Run, so pausing loses nothing.
    EXPECT_EQ(Range(0, 3), c.renderer->rendered());
    c.control->Stop();
    EXPECT_EQ(S_OK, c.control->GetState(0, &s));
    EXPECT_EQ(FilterState::Stopped, s);
}

TEST(Graph, SamplesWaitForTheirTimeOnTheClock) {
    Chain c(3, true);
    auto clock = MakeObject<FakeClock>();
    clock->Set(1000);
    // Set before Run, because the sync source cannot be changed while the graph is not stopped.
    // Frame n is then due at 1000 + n * kFrame.
    ASSERT_EQ(S_OK, c.clock->SetSyncSource(clock.get()));
    ASSERT_EQ(S_OK, c.control->Run());  // stream time 0 is clock time 1000
    ASSERT_TRUE(Eventually([&] { return c.renderer->rendered().size() == 1; }));
    // That nothing happens cannot be polled for, so the test gives a frame shown too early some
    // time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1u, c.renderer->rendered().size());  // frame 1 is not due yet
    REFERENCE_TIME pos = 0;
    // The position follows the clock and not the frames: halfway between two frames it is kFrame /
    // 2, although only frame 0 has been shown.
    clock->Set(1000 + kFrame / 2);
    c.seeking->GetCurrentPosition(&pos);
    EXPECT_EQ(kFrame / 2, pos);
    clock->Set(1000 + kFrame);
    ASSERT_TRUE(Eventually([&] { return c.renderer->rendered().size() == 2; }));
    // Paused, the clock runs on but stream time does not.
    ASSERT_TRUE(Succeeded(c.control->Pause()));
    // The clock moves nine frames during the pause while the position stays at kFrame. After the
    // resume each due time lies nine frames later, so frame 2 is due at 1000 + 11 * kFrame instead
    // of 1000 + 2 * kFrame.
    clock->Set(1000 + 10 * kFrame);
    c.seeking->GetCurrentPosition(&pos);
    EXPECT_EQ(kFrame, pos);
    ASSERT_EQ(S_OK, c.control->Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(2u, c.renderer->rendered().size());  // frame 2 is due a frame after the resume
    clock->Set(1000 + 11 * kFrame);
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    EXPECT_EQ(Range(0, 3), c.renderer->rendered());
    c.control->Stop();
}

TEST(Graph, DefaultClockIsTheSharedSystemClock) {
    Chain c(2, true);
    ASSERT_EQ(S_OK, c.control->Run());
    ComPtr<IReferenceClock> used, shared;
    // No sync source was set, so the running graph uses its default, which the next lines compare
    // with the shared one.
    ASSERT_EQ(S_OK, c.clock->GetSyncSource(used.put()));
    ASSERT_EQ(S_OK, KisoMedia_GetSystemClock(shared.put_void()));
    EXPECT_EQ(used, shared);
    // Creating the class does not make a second clock: it returns the same object, so graphs on
    // the default clock share one time.
    ComPtr<IReferenceClock> by_class = CreateInstance<IReferenceClock>(CLSID_SystemClock);
    EXPECT_EQ(used, by_class);
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    c.control->Stop();
}

// A renderer that is also the clock.
class ClockRenderer final : public BaseRenderer {
public:
    ClockRenderer() : BaseRenderer(TestRenderer::kClsid), clock_(MakeObject<FakeClock>()) {}

protected:
    bool QueryExtra(const Guid& iid, void** out) override {
        // The clock interface is answered by the inner object and not by the renderer. References
        // taken through it count on `clock_`, so the clock can outlive the renderer while someone
        // holds it.
        if (iid == IReferenceClock::kIid) return Succeeded(clock_->QueryInterface(iid, out));
        return BaseRenderer::QueryExtra(iid, out);
    }
    HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }

private:
    ComPtr<FakeClock> clock_;
};

TEST(Graph, AFilterThatIsAClockBecomesTheGraphClock) {
    Graph g;
    auto renderer = MakeObject<ClockRenderer>();
    g.builder->AddFilter(renderer.get(), "r");
    // No clock was set, and the renderer needs no connection to be chosen: being in the graph and
    // answering for IReferenceClock is enough.
    ASSERT_EQ(S_OK, g.control->Run());
    ComPtr<IReferenceClock> used;
    ASSERT_EQ(S_OK, g.clock->GetSyncSource(used.put()));
    EXPECT_EQ(QueryAs<IReferenceClock>(static_cast<IBaseFilter*>(renderer.get())), used);
    // The clock is fixed until Stop, since due times are reckoned on it.
    EXPECT_EQ(VFW_E_NOT_STOPPED, g.clock->SetSyncSource(nullptr));
    g.control->Stop();
}

TEST(Graph, AFailingSourceAbortsThePlayback) {
    Chain c(5);
    // Frames 0 and 1 are sent before the failure and are still shown.
    c.source->fail_at = 2;
    ASSERT_EQ(S_OK, c.control->Run());
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    // WaitForCompletion returns S_OK for an aborted playback too. Only `code` tells it from a
    // normal end.
    EXPECT_EQ(EC_ERRORABORT, code);
    EXPECT_EQ(Range(0, 2), c.renderer->rendered());
    c.control->Stop();
}

TEST(Graph, SeekingFlushesAndRestartsFromTheNewPosition) {
    Chain c(100);
    REFERENCE_TIME duration = 0;
    ASSERT_EQ(S_OK, c.seeking->GetDuration(&duration));
    EXPECT_EQ(100 * kFrame, duration);
    ASSERT_TRUE(Succeeded(c.control->Pause()));
    FilterState s;
    // The seek has to find frame 0 already held in the renderer, since the test checks below that
    // the flush discards it.
    ASSERT_EQ(S_OK, c.control->GetState(5000, &s));  // frame 0 is held
    REFERENCE_TIME to = 90 * kFrame;
    // AM_SEEKING_ReturnTime has the position written back into `to`. The stop position is left
    // alone by its own flag, which is why its pointer may be null.
    ASSERT_EQ(S_OK, c.seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr,
                                            AM_SEEKING_NoPositioning));
    EXPECT_EQ(90 * kFrame, to);
    EXPECT_EQ(1, c.source->seeks());
    // The flush took away the held sample, so the pause is complete again only when the first
    // frame from the new position has arrived.
    ASSERT_EQ(S_OK, c.control->GetState(5000, &s));
    ASSERT_EQ(S_OK, c.control->Run());
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    EXPECT_EQ(Range(90, 100), c.renderer->rendered());
    EXPECT_GE(c.renderer->discarded(), 1);  // the held frame 0

    REFERENCE_TIME back = -5;
    // A position before the start, a missing pointer for a position to be set and a rate of zero
    // are each refused.
    EXPECT_EQ(E_INVALIDARG, c.seeking->SetPositions(&back, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(E_POINTER, c.seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, c.seeking->SetRate(0));
    EXPECT_EQ(S_OK, c.seeking->SetRate(2.0));
    double rate = 0;
    c.seeking->GetRate(&rate);
    EXPECT_EQ(2.0, rate);
    c.control->Stop();
}

// On a clock the test moves: the position kept by Stop, a relative seek
// from there, and a seek while running that keeps the graph running.
TEST(Graph, PositionAfterStopRelativeSeeksAndSeeksWhileRunning) {
    Chain c(100, true);
    auto clock = MakeObject<FakeClock>();
    clock->Set(1000);
    ASSERT_EQ(S_OK, c.clock->SetSyncSource(clock.get()));
    ASSERT_EQ(S_OK, c.control->Run());
    clock->Set(1000 + 10 * kFrame);
    // With the clock ten frames on, frames 0 to 10 are due, which makes eleven.
    ASSERT_TRUE(Eventually([&] { return c.renderer->rendered().size() == 11; }));
    ASSERT_EQ(S_OK, c.control->Stop());
    REFERENCE_TIME pos = 0;
    ASSERT_EQ(S_OK, c.seeking->GetCurrentPosition(&pos));
    EXPECT_EQ(10 * kFrame, pos) << "where playback stopped";

    REFERENCE_TIME by = 20 * kFrame;
    // The offset counts from the position that Stop kept: 10 + 20 = 30 frames. `by` goes in as a
    // distance and comes back as an absolute position.
    ASSERT_EQ(S_OK, c.seeking->SetPositions(&by, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, nullptr,
                                            AM_SEEKING_NoPositioning));
    EXPECT_EQ(30 * kFrame, by);
    ASSERT_EQ(S_OK, c.seeking->GetCurrentPosition(&pos));
    EXPECT_EQ(30 * kFrame, pos);

    // The renderer's list still holds the frames from before the seeks, so the test looks for
    // single frames instead of comparing a whole range.
    auto shown = [&](int32_t frame) {
        const std::vector<int32_t> r = c.renderer->rendered();
        return std::find(r.begin(), r.end(), frame) != r.end();
    };
    ASSERT_EQ(S_OK, c.control->Run());
    // The clock has not moved since the stop: the new run starts stream time afresh, so frame 30
    // is due at once.
    EXPECT_TRUE(Eventually([&] { return shown(30); })) << "playback goes on from the relative seek";
    REFERENCE_TIME to = 60 * kFrame;
    ASSERT_EQ(S_OK, c.seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    FilterState s{};
    // The seek has to bring the graph back to running by itself, as there is no call to Run after
    // it.
    EXPECT_EQ(S_OK, c.control->GetState(5000, &s));
    EXPECT_EQ(FilterState::Running, s);
    ASSERT_EQ(S_OK, c.seeking->GetCurrentPosition(&pos));
    EXPECT_EQ(60 * kFrame, pos);
    EXPECT_TRUE(Eventually([&] { return shown(60); })) << "the new position is presented";
    // One frame further on the clock is enough for frame 61, so time after the seek is counted
    // from frame 60.
    clock->Set(1000 + 11 * kFrame);
    EXPECT_TRUE(Eventually([&] { return shown(61); })) << "and playback runs on from it";
    c.control->Stop();
}

TEST(Graph, StepShowsTheAskedFramesThenPauses) {
    Chain c(10);
    ASSERT_TRUE(Succeeded(c.control->Pause()));
    FilterState s;
    // Stepping starts from a complete pause, with frame 0 held.
    ASSERT_EQ(S_OK, c.control->GetState(5000, &s));
    auto step = c.builder.As<IVideoFrameStep>();
    ASSERT_EQ(S_OK, step->CanStep(0, nullptr));
    // The held frame counts as the first step, so three steps show 0, 1 and 2. The next two go on
    // with 3 and 4.
    ASSERT_EQ(S_OK, step->Step(3, nullptr));
    ASSERT_TRUE(c.WaitFor(EC_STEP_COMPLETE));
    EXPECT_EQ(Range(0, 3), c.renderer->rendered());
    EXPECT_EQ(S_OK, c.control->GetState(5000, &s));
    EXPECT_EQ(FilterState::Paused, s);
    ASSERT_EQ(S_OK, step->Step(2, nullptr));
    ASSERT_TRUE(c.WaitFor(EC_STEP_COMPLETE));
    EXPECT_EQ(Range(0, 5), c.renderer->rendered());
    ASSERT_EQ(S_OK, c.control->Run());
    int32_t code = 0;
    ASSERT_EQ(S_OK, c.events->WaitForCompletion(5000, &code));
    // Run takes up after the last step, with no frame left out or shown twice.
    EXPECT_EQ(Range(0, 10), c.renderer->rendered());
    c.control->Stop();
}

TEST(Graph, VolumeAndRectanglesGoToTheRenderers) {
    Chain c(1);
    auto audio = c.builder.As<IBasicAudio>();
    auto video = c.builder.As<IBasicVideo>();
    // The graph passes the value on to its renderer. Volume goes up to 0, so 1 is out of range.
    EXPECT_EQ(S_OK, audio->put_Volume(-2500));
    int32_t v = 0;
    EXPECT_EQ(S_OK, audio->get_Volume(&v));
    EXPECT_EQ(-2500, v);
    EXPECT_EQ(E_INVALIDARG, audio->put_Volume(1));
    const Rect src{0, 0, 720, 480}, dst{10, 20, 360, 240};
    EXPECT_EQ(S_OK, video->SetSourcePosition(src));
    EXPECT_EQ(S_OK, video->SetDestinationPosition(dst));
    // Read from the renderer and not from the graph, to show that the rectangles really got there.
    Rect got;
    c.renderer->GetDestinationPosition(&got);
    EXPECT_EQ(dst, got);
    c.renderer->GetSourcePosition(&got);
    EXPECT_EQ(src, got);
    // Without any filter there is nothing to take the volume, and the call says so instead of
    // succeeding without effect.
    Graph empty;
    EXPECT_EQ(E_NOTIMPL, empty.builder.As<IBasicAudio>()->put_Volume(0));
}

TEST(Pins, AnswerTheirCategoryThroughThePropertySet) {
    auto source = MakeObject<TestSource>(1);
    // The category can be set on a lone pin: neither a graph nor a connection is needed.
    static_cast<BasePin*>(source->out())->SetCategory(PIN_CATEGORY_CAPTURE);
    auto props = QueryAs<IKsPropertySet>(source->out());
    ASSERT_TRUE(props);
    Guid category;
    uint32_t returned = 0, support = 0;
    ASSERT_EQ(S_OK, props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                               &returned));
    EXPECT_EQ(PIN_CATEGORY_CAPTURE, category);
    EXPECT_EQ(sizeof(Guid), returned);
    EXPECT_EQ(S_OK, props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support));
    // The category can only be read through this interface, and the Set below is refused
    // accordingly.
    EXPECT_EQ(KSPROPERTY_SUPPORT_GET, support);
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, props->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16));
}

TEST(Pins, InputRefusesSamplesWhileStoppedOrFlushing) {
    // The renderer is driven by hand without a graph, so the test decides when it pauses and
    // flushes.
    auto renderer = MakeObject<TestRenderer>();
    auto in = QueryAs<IMemInputPin>(renderer->in());
    ASSERT_TRUE(in);
    ComPtr<MemAllocator> a = MemAllocator::Create();
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
    a->SetProperties(&want, &got);
    a->Commit();
    ComPtr<IMediaSample> s;
    ASSERT_EQ(S_OK, a->GetBuffer(s.put(), nullptr, nullptr, 0));
    // While stopped the refusal is an error; during a flush it is S_FALSE, a success code that
    // tells the sender to stop sending without reporting a failure.
    EXPECT_EQ(VFW_E_WRONG_STATE, in->Receive(s.get()));
    ASSERT_TRUE(Succeeded(renderer->Pause()));
    // The flush begins only after Pause, since a stopped renderer would give the other answer. It
    // also comes before Receive, so the sample is turned away and not held for showing.
    ASSERT_EQ(S_OK, renderer->in()->BeginFlush());
    EXPECT_EQ(S_FALSE, in->Receive(s.get()));
    renderer->in()->EndFlush();
    renderer->Stop();
    EXPECT_TRUE(renderer->rendered().empty());
}

// Adds 1000 to each frame number where it lies.
class AddInPlace final : public TransInPlaceFilter {
public:
    AddInPlace() : TransInPlaceFilter(MakeGuid("5A000000-0000-0000-0000-0000000000AB")) {}

protected:
    HRESULT CheckInputType(const MediaType& t) override { return t.subtype == kSubA ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    // Reads the number and writes it back into the same buffer, so no second sample is needed.
    // memcpy keeps the write independent of the buffer's alignment.
    HRESULT TransformInPlace(IMediaSample* s) override {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const int32_t v = SerialOf(s) + 1000;
        memcpy(p, &v, 4);
        return S_OK;
    }
};

TEST(Graph, AnInPlaceTransformChangesSamplesOnTheirWay) {
    Graph g;
    g.clock->SetSyncSource(nullptr);
    auto source = MakeObject<TestSource>(3);
    auto mid = MakeObject<AddInPlace>();
    auto renderer = MakeObject<TestRenderer>();
    g.builder->AddFilter(source.get(), "s");
    g.builder->AddFilter(mid.get(), "m");
    g.builder->AddFilter(renderer.get(), "r");
    ComPtr<IPin> mid_in, mid_out;
    mid->GetPin(0, mid_in.put());
    mid->GetPin(1, mid_out.put());
    // An in-place filter gives out the type it takes in, so its output has none to offer until the
    // input is connected. The connections have to be made from the source downwards.
    ASSERT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, g.builder->ConnectDirect(mid_out.get(), renderer->in(), nullptr));
    ASSERT_EQ(S_OK, g.builder->ConnectDirect(source->out(), mid_in.get(), nullptr));
    ASSERT_EQ(S_OK, g.builder->ConnectDirect(mid_out.get(), renderer->in(), nullptr));
    ASSERT_EQ(S_OK, g.control->Run());
    int32_t code = 0;
    ASSERT_EQ(S_OK, g.events->WaitForCompletion(5000, &code));
    EXPECT_EQ(Range(1000, 1003), renderer->rendered());
    g.control->Stop();
}

// A filter that shows the pin of an inner renderer as its own.
class Wrapper final : public BaseFilter {
public:
    // `inner_` must be declared before `pin_`, because the pin's constructor takes the inner
    // renderer's pin, and members are built in the order of their declaration.
    Wrapper() : BaseFilter(MakeGuid("5A000000-0000-0000-0000-0000000000AA")), inner_(MakeObject<TestRenderer>()),
                pin_(this, inner_->in()) {}
    // The base class is told of no pins of its own. PinCount and GetPin are overridden instead,
    // and they show the forwarding pin as the only one.
    int Pins() override { return 0; }
    BasePin* PinAt(int) override { return nullptr; }
    int PinCount() override { return 1; }
    HRESULT GetPin(int i, IPin** p) override {
        if (i != 0) return VFW_S_NO_MORE_ITEMS;
        // The caller gets a reference of its own and has to release it, as the ComPtr in the test
        // below does.
        pin_.AddRef();
        *p = &pin_;
        return S_OK;
    }
    ComPtr<TestRenderer> inner_;
    ForwardingPin pin_;
};

TEST(Pins, AForwardingPinStandsForItsTarget) {
    Graph g;
    auto source = MakeObject<TestSource>(1);
    auto wrapper = MakeObject<Wrapper>();
    g.builder->AddFilter(source.get(), "s");
    g.builder->AddFilter(wrapper.get(), "w");
    ComPtr<IPin> outer;
    ASSERT_EQ(S_OK, wrapper->GetPin(0, outer.put()));
    ASSERT_EQ(S_OK, g.builder->ConnectDirect(source->out(), outer.get(), nullptr));
    ComPtr<IPin> peer;
    // The connection was made through the outer pin, but it is the inner renderer's pin that holds
    // it.
    EXPECT_EQ(S_OK, wrapper->inner_->in()->ConnectedTo(peer.put()));
    PinInfo info;
    ASSERT_EQ(S_OK, outer->QueryPinInfo(&info));
    // Asked for its filter, the pin names the wrapper and not the inner renderer, so the graph
    // finds a filter that it knows.
    EXPECT_EQ(static_cast<IBaseFilter*>(wrapper.get()), info.filter);
    // QueryPinInfo hands out the filter with a reference, and PinInfo holds a plain pointer, so it
    // has to be released by hand.
    info.filter->Release();
    // The outer pin also answers for the sample interface, which a source needs to deliver through
    // it.
    EXPECT_TRUE(QueryAs<IMemInputPin>(outer.get()));
    g.builder->RemoveFilter(source.get());
}

}  // namespace
}  // namespace kiso::media
